// SHA-256 through OpenSSL's libcrypto (EVP), for the host programs.
#include "base/sha256.h"

#include <openssl/evp.h>

namespace orvex {

Sha256::Sha256() { Start(); }

void Sha256::Start() {
    if (!state_) state_ = EVP_MD_CTX_new();
    ok_ = state_ && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr) == 1;
}

void Sha256::Reset() { Start(); }

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void Sha256::Update(const void* data, std::size_t size) {
    if (ok_ && size > 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) != 1) ok_ = false;
}

bool Sha256::Final(Sha256Digest* digest) {
    unsigned int written = 0;
    if (ok_ && (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest->bytes, &written) != 1 ||
                written != kSha256Size)) {
        ok_ = false;
    }
    bool done = ok_;
    ok_ = false;
    return done;
}

}  // namespace orvex
