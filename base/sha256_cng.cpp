// SHA-256 through Windows CNG. The algorithm provider is opened once per
// process and kept; each hash object lives in the Sha256 object itself.
#include "base/sha256.h"

#include <windows.h>
#include <bcrypt.h>

namespace orvex {
namespace {

BCRYPT_ALG_HANDLE Provider() {
    static BCRYPT_ALG_HANDLE provider = nullptr;
    if (!provider) {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return nullptr;
        provider = opened;
    }
    return provider;
}

}  // namespace

Sha256::Sha256() { Start(); }

void Sha256::Reset() {
    if (state_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
    state_ = nullptr;
    ok_ = false;
    Start();
}

void Sha256::Start() {
    BCRYPT_ALG_HANDLE provider = Provider();
    if (!provider) return;
    DWORD objectSize = 0;
    ULONG written = 0;
    if (BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                          sizeof objectSize, &written, 0) < 0 ||
        objectSize > sizeof object_) {
        return;
    }
    BCRYPT_HASH_HANDLE handle = nullptr;
    if (BCryptCreateHash(provider, &handle, object_, objectSize, nullptr, 0, 0) < 0) return;
    state_ = handle;
    ok_ = true;
}

Sha256::~Sha256() {
    if (state_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Sha256::Update(const void* data, std::size_t size) {
    const UCHAR* bytes = static_cast<const UCHAR*>(data);
    while (ok_ && size > 0) {
        ULONG n = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), const_cast<PUCHAR>(bytes), n, 0) < 0) {
            ok_ = false;
        }
        bytes += n;
        size -= n;
    }
}

bool Sha256::Final(Sha256Digest* digest) {
    if (ok_ && BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest->bytes, kSha256Size, 0) < 0) {
        ok_ = false;
    }
    bool done = ok_;
    ok_ = false;  // the hash is finished: nothing more goes into it
    return done;
}

}  // namespace orvex
