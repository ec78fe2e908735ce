#include "xfile/file_io.h"

#include "base/status.h"

#include <io.h>

namespace {

const FileCallTable kRealFileCalls = {
    ::CreateFileA,      ::ReadFile,    ::WriteFile,          ::SetFilePointer,
    ::GetFileSize,      ::CloseHandle, ::DeleteFileA,        ::MoveFileA,
    ::MoveFileExA,      ::FlushFileBuffers, ::GetFileTime,   ::GetFileAttributesA,
    ::OpenFile,         ::SetFileAttributesA, ::SetEndOfFile, ::CreateDirectoryA,
    ::RemoveDirectoryA, ::GetTickCount, ::GlobalAlloc,
};

// Elapsed time rather than a deadline, so that the tick count wrapping
// around (every 49.7 days) neither ends a retry early nor makes it endless.
bool StillWithin(DWORD begin, DWORD limitMs) {
    // Unsigned subtraction gives the right span across the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    return FileCalls.GetTickCount() - begin < limitMs;
}

}  // namespace

FileCallTable FileCalls = kRealFileCalls;

void RestoreFileCalls() { FileCalls = kRealFileCalls; }

HANDLE OpenFileRetry(LPCSTR path, DWORD desiredAccess, DWORD shareMode,
                     LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) {
    DWORD begin = FileCalls.GetTickCount();
    HANDLE file;
    // Tries at least once and retries after any kind of error, so opening a missing file returns
    // only after kOpenRetryMs.
    do {
        file = FileCalls.CreateFileA(path, desiredAccess, shareMode, security,
                                     creationDisposition, flagsAndAttributes, templateFile);
    } while (file == INVALID_HANDLE_VALUE && StillWithin(begin, kOpenRetryMs));
    return file;
}

BOOL ReadFileRetry(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                   LPOVERLAPPED overlapped) {
    DWORD begin = FileCalls.GetTickCount();
    // Moving by 0 from the current position only asks where the handle stands.
    DWORD position = FileCalls.SetFilePointer(file, 0, nullptr, FILE_CURRENT);
    BOOL ok = FileCalls.ReadFile(file, buffer, toRead, read, overlapped);
    while (!ok && StillWithin(begin, kReadRetryMs)) {
        // A failed read may have moved the handle: start again where the
        // first attempt started.
        if (position != INVALID_SET_FILE_POINTER) {
            FileCalls.SetFilePointer(file, static_cast<LONG>(position), nullptr, FILE_BEGIN);
        }
        ok = FileCalls.ReadFile(file, buffer, toRead, read, overlapped);
    }
    // A read that succeeds with fewer bytes than asked is no error here, so callers must compare
    // *read themselves.
    if (!ok) ShowErrorBox(" ", "File Read error:");
    return ok;
}

bool FileSizeOf(HANDLE file, std::uint64_t* size) {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = FileCalls.GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    *size = (std::uint64_t{high} << 32) | low;
    return true;
}

// Mode 0 tests existence only; a folder counts as well.
std::int32_t FileExists(const char* path) { return _access(path, 0) == 0 ? 1 : 0; }

namespace {

// False only when path exists and keeps its read-only attribute.
bool ClearReadOnly(const char* path) {
    DWORD attributes = FileCalls.GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
    return FileCalls.SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

bool Absent(const char* path) {
    if (FileCalls.GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return false;
    DWORD error = GetLastError();
    // Any other error, such as denied access, leaves open whether the file is there, so it does
    // not count as absent.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool RemoveFile(const char* path) {
    if (Absent(path)) return true;
    // The result is ignored because the delete that follows decides.
    ClearReadOnly(path);
    if (FileCalls.DeleteFileA(path)) return true;
    // Saved at once, since the attribute query in Absent can overwrite it.
    DWORD error = GetLastError();
    if (Absent(path)) return true;
    SetLastError(error);  // the caller may tell why the file stays
    return false;
}

bool MoveOver(const char* from, const char* to) {
    ClearReadOnly(to);
    // Without MOVEFILE_COPY_ALLOWED the move fails when from and to are on different volumes.
    return FileCalls.MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
