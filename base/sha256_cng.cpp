// SHA-256 through Windows CNG. bcrypt.dll is not a known system DLL, so it is
// loaded after start by its full path in the system folder (never through
// the import table, which the loader resolves beside the program on systems
// that ignore the image's load flags). The algorithm provider is opened once
// per process and kept; each hash object lives in the Sha256 object itself.
#include "base/sha256.h"

#include <windows.h>
#include <bcrypt.h>

namespace orvex {
namespace {

struct CngCalls {
    decltype(&::BCryptOpenAlgorithmProvider) open;
    decltype(&::BCryptGetProperty) getProperty;
    decltype(&::BCryptCreateHash) createHash;
    decltype(&::BCryptHashData) hashData;
    decltype(&::BCryptFinishHash) finishHash;
    decltype(&::BCryptDestroyHash) destroyHash;
};

template <typename Call>
bool Find(HMODULE module, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *call != nullptr;
}

// bcrypt.dll from the system folder and its calls; null when it cannot be had.
const CngCalls* Cng() {
    static CngCalls calls;
    static bool loaded = false;
    if (loaded) return &calls;
    wchar_t path[MAX_PATH];
    constexpr wchar_t kName[] = L"\\bcrypt.dll";
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + sizeof kName / sizeof kName[0] > MAX_PATH) return nullptr;
    for (UINT i = 0; i < sizeof kName / sizeof kName[0]; ++i) path[length + i] = kName[i];
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return nullptr;
    if (!Find(module, "BCryptOpenAlgorithmProvider", &calls.open) ||
        !Find(module, "BCryptGetProperty", &calls.getProperty) ||
        !Find(module, "BCryptCreateHash", &calls.createHash) ||
        !Find(module, "BCryptHashData", &calls.hashData) ||
        !Find(module, "BCryptFinishHash", &calls.finishHash) ||
        !Find(module, "BCryptDestroyHash", &calls.destroyHash)) {
        return nullptr;  // the module stays loaded; it is the system's own
    }
    loaded = true;
    return &calls;
}

BCRYPT_ALG_HANDLE Provider() {
    static BCRYPT_ALG_HANDLE provider = nullptr;
    const CngCalls* cng = Cng();
    if (!provider && cng) {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (cng->open(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return nullptr;
        provider = opened;
    }
    return provider;
}

}  // namespace

Sha256::Sha256() { Start(); }

void Sha256::Reset() {
    if (state_) Cng()->destroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
    state_ = nullptr;
    ok_ = false;
    Start();
}

void Sha256::Start() {
    BCRYPT_ALG_HANDLE provider = Provider();
    if (!provider) return;
    DWORD objectSize = 0;
    ULONG written = 0;
    if (Cng()->getProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                          sizeof objectSize, &written, 0) < 0 ||
        objectSize > sizeof object_) {
        return;
    }
    BCRYPT_HASH_HANDLE handle = nullptr;
    if (Cng()->createHash(provider, &handle, object_, objectSize, nullptr, 0, 0) < 0) return;
    state_ = handle;
    ok_ = true;
}

Sha256::~Sha256() {
    if (state_) Cng()->destroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Sha256::Update(const void* data, std::size_t size) {
    const UCHAR* bytes = static_cast<const UCHAR*>(data);
    while (ok_ && size > 0) {
        ULONG n = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (Cng()->hashData(static_cast<BCRYPT_HASH_HANDLE>(state_), const_cast<PUCHAR>(bytes), n, 0) < 0) {
            ok_ = false;
        }
        bytes += n;
        size -= n;
    }
}

bool Sha256::Final(Sha256Digest* digest) {
    if (ok_ && Cng()->finishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest->bytes, kSha256Size, 0) < 0) {
        ok_ = false;
    }
    bool done = ok_;
    ok_ = false;  // the hash is finished: nothing more goes into it
    return done;
}

}  // namespace orvex
