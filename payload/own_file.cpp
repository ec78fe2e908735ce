#include "payload/own_file.h"

namespace {

// The longest path the wide-character calls take, and its NUL.
constexpr DWORD kLongPathSize = 32768;
// One ReadFile call asks for at most this much.
constexpr std::size_t kLargestRead = 1u << 30;

wchar_t OwnName[kLongPathSize];

// n bytes at offset: the call says where to read, so no file pointer is
// shared between reads. A short read is a failure, as is a call that
// delivers nothing.
bool ReadAt(void* context, std::uint64_t offset, void* buffer, std::size_t n) {
    HANDLE handle = static_cast<OwnFile*>(context)->handle;
    auto* at = static_cast<std::uint8_t*>(buffer);
    while (n > 0) {
        DWORD ask = static_cast<DWORD>(n < kLargestRead ? n : kLargestRead);
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(handle, at, ask, &got, &where) || got == 0) return false;
        at += got;
        offset += got;
        n -= got;
    }
    return true;
}

}  // namespace

bool OpenOwnFile(OwnFile* file) {
    file->handle = INVALID_HANDLE_VALUE;
    DWORD length = GetModuleFileNameW(nullptr, OwnName, kLongPathSize);
    if (length == 0 || length >= kLongPathSize) return false;  // none, or cut
    return OpenProgramFile(OwnName, file);
}

bool OpenProgramFile(const wchar_t* path, OwnFile* file) {
    file->handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file->handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->handle, &size)) {
        CloseOwnFile(file);
        return false;
    }
    file->source.context = file;
    file->source.read = ReadAt;
    file->source.fileSize = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

void CloseOwnFile(OwnFile* file) {
    if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
    file->handle = INVALID_HANDLE_VALUE;
}
