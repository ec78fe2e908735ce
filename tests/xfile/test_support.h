// Helpers of the file layer's tests: a fresh folder per test, archive images
// built from a few lines, and replacements for entries of the file call
// table.
#pragma once

#include "xfile/xfile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// Each test runs in a new folder of its own, which is the current folder.
// The file call table, the registry and the path table are put back after.
class XfileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string folder_;
    char previous_[MAX_PATH] = {};
};

bool CanOpenExclusively(const std::string& path);

// An archive file described in a few lines: entries laid out one after the
// other behind the header, slot i holding entry i. Tests then change
// header fields directly to build damaged or unusual archives.
struct ArchiveImage {
    struct Entry {
        std::string name;
        std::string bytes;
    };
    explicit ArchiveImage(const std::vector<Entry>& entries);
    std::unique_ptr<XFileHeader> header;
    std::string body;  // the bytes behind the header
    void Write(const std::string& path) const;
};

std::unique_ptr<XFileHeader> ReadHeader(const std::string& path);

// The path table with one entry per row: name, dir, archive (empty for a
// plain file).
struct PathRow {
    const char* name;
    const char* dir;
    const char* archive;
};
void SetPathTable(const std::vector<PathRow>& rows);
void ClearPathTable();

// What another process sees when it opens path (OPEN_EXISTING) with the
// given access and share mode: 0 when it could, else its error code.
DWORD OpenFromAnotherProcess(const std::string& path, DWORD access, DWORD share);

// File call replacements.
DWORD WINAPI FakeTickCount();  // 1 ms more at every call
extern std::atomic<int> SeekCalls;  // moves of a file position
DWORD WINAPI CountingSetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method);
BOOL WINAPI FailingWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED);  // disk full
HGLOBAL WINAPI NoGlobalMemory(UINT, SIZE_T);  // out of memory
