// Retrying file primitives and the table of platform calls of the file layer.
//
// Every file call of the file layer (and of the layers above that work on
// files directly) goes through FileCalls, a small table of function
// pointers that starts out holding the real Win32 functions. Production code
// never changes it. A fault test swaps one entry for its own function (for
// instance a WriteFile that fails on the Nth call) and puts the real ones
// back with RestoreFileCalls() when it is done:
//
//     FileCalls.WriteFile = FailingWrite;
//     ... run the code under test ...
//     RestoreFileCalls();
//
// Entries keep the names and signatures of the Win32 functions they stand
// for, so a call reads FileCalls.ReadFile(handle, buffer, n, &got, nullptr).
#pragma once

#include <windows.h>

#include <cstdint>

struct FileCallTable {
    decltype(&::CreateFileA) CreateFileA;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::SetFilePointer) SetFilePointer;
    decltype(&::GetFileSize) GetFileSize;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::DeleteFileA) DeleteFileA;
    decltype(&::MoveFileA) MoveFileA;
    decltype(&::MoveFileExA) MoveFileExA;
    decltype(&::FlushFileBuffers) FlushFileBuffers;
    decltype(&::GetFileTime) GetFileTime;
    decltype(&::GetFileAttributesA) GetFileAttributesA;
    decltype(&::OpenFile) OpenFile;  // the typed file layer's legacy opens
    decltype(&::SetFileAttributesA) SetFileAttributesA;
    decltype(&::SetEndOfFile) SetEndOfFile;
    decltype(&::CreateDirectoryA) CreateDirectoryA;
    decltype(&::RemoveDirectoryA) RemoveDirectoryA;
    // Not file calls, but the deadlines of the retry loops and the heap
    // behind XmemAlloc are what fault tests need to steer as well.
    decltype(&::GetTickCount) GetTickCount;
    decltype(&::GlobalAlloc) GlobalAlloc;
};

extern FileCallTable FileCalls;

// Puts the real Win32 functions back into every entry of FileCalls.
void RestoreFileCalls();

// How long OpenFileRetry and ReadFileRetry keep trying, in milliseconds.
constexpr DWORD kOpenRetryMs = 15;
constexpr DWORD kReadRetryMs = 5000;

// CreateFileA, repeated at once while it fails, for up to kOpenRetryMs: a
// file that another process is just closing becomes available. Returns the
// last result (a handle or INVALID_HANDLE_VALUE) and reports nothing.
HANDLE OpenFileRetry(LPCSTR path, DWORD desiredAccess, DWORD shareMode,
                     LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                     DWORD flagsAndAttributes, HANDLE templateFile);

// ReadFile, repeated from the same file position while it fails, for up to
// kReadRetryMs; then ShowErrorBox(" ", "File Read error:"). Returns the last
// ReadFile result. A short read (0 bytes at the end of a file included) is a
// success: it is neither repeated nor reported.
BOOL ReadFileRetry(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                   LPOVERLAPPED overlapped);

// The size of an open file, through FileCalls.GetFileSize; false when the
// system cannot tell.
bool FileSizeOf(HANDLE file, std::uint64_t* size);

// 1 when a file or folder exists at path, else 0.
std::int32_t FileExists(const char* path);

// Deletes path, clearing its read-only attribute first: the files the patch
// operations remove (their temporary and kept-aside files) may have come
// from a read-only original. True when the file is gone afterwards (a file
// that was not there counts as gone). After a failure GetLastError tells
// why the file stays.
bool RemoveFile(const char* path);

// MoveFileExA(from, to, replace, write through), clearing the read-only
// attribute of an existing to first, since a read-only file cannot be
// replaced. True when from has taken to's place.
bool MoveOver(const char* from, const char* to);
