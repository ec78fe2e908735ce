// SHA-256 through the system's cryptography: Windows CNG (bcrypt) in the
// Windows programs, OpenSSL's libcrypto on the host. Both give the same
// digests; the hash itself is never computed here.
//
//   orvex::Sha256 hash;              // check Ok() where the caller can act on it
//   hash.Update(data, size);         // any number of times
//   orvex::Sha256Digest digest;
//   if (!hash.Final(&digest)) ...    // false when any step of the system failed
//
// Final ends the hash; a second Final, or Update after Final, fails until
// Reset starts a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvex {

constexpr std::size_t kSha256Size = 32;
constexpr std::size_t kSha256HexLength = 2 * kSha256Size;

struct Sha256Digest {
    std::uint8_t bytes[kSha256Size];
};

inline bool operator==(const Sha256Digest& a, const Sha256Digest& b) {
    return std::memcmp(a.bytes, b.bytes, kSha256Size) == 0;
}
inline bool operator!=(const Sha256Digest& a, const Sha256Digest& b) { return !(a == b); }

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False once the system refused a step: the digest would not be true.
    bool Ok() const { return ok_; }
    void Update(const void* data, std::size_t size);
    bool Final(Sha256Digest* digest);
    // Starts a new hash in the same object; Ok() tells whether it could.
    void Reset();

private:
    void Start();

    void* state_ = nullptr;   // the system's hash object
    bool ok_ = false;
#ifdef _WIN32
    // CNG's hash object lives here, so that hashing allocates nothing.
    alignas(8) std::uint8_t object_[640];
#endif
};

// The digest of size bytes at data in one call; false when the system failed.
inline bool Sha256Of(const void* data, std::size_t size, Sha256Digest* digest) {
    Sha256 hash;
    hash.Update(data, size);
    return hash.Final(digest);
}

// The digest as 64 lower-case hex digits and a NUL.
inline void Sha256ToHex(const Sha256Digest& digest, char (&hex)[kSha256HexLength + 1]) {
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kSha256Size; ++i) {
        hex[2 * i] = kDigits[digest.bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[digest.bytes[i] & 0xF];
    }
    hex[kSha256HexLength] = '\0';
}

// Reads exactly 64 hex digits (either case); false for anything else.
inline bool Sha256FromHex(const char* hex, std::size_t length, Sha256Digest* digest) {
    if (length != kSha256HexLength) return false;
    for (std::size_t i = 0; i < kSha256HexLength; ++i) {
        char c = hex[i];
        int v = c >= '0' && c <= '9' ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) return false;
        if (i % 2 == 0) digest->bytes[i / 2] = static_cast<std::uint8_t>(v << 4);
        else digest->bytes[i / 2] = static_cast<std::uint8_t>(digest->bytes[i / 2] | v);
    }
    return true;
}

}  // namespace orvex
