// Helpers for tests on real files under Wine: a fresh folder of the test
// prefix per fixture, whole-file reads and writes, and a child process (this
// very program, started again) for the paths that end the process.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

namespace fixture {

// Makes a new, empty folder "<base><prefix><process id><separator><n>\"
// and returns its path, ending in a backslash ("" when none could be made).
// base "" is the prefix's temporary folder. The process id keeps test
// programs that run side by side apart; n counts up within the process, and
// a name that is taken (a folder left behind by an earlier process of the
// same id) is passed over, since CreateDirectoryA refuses existing folders.
std::string NewFolder(const std::string& prefix = "orvex", const std::string& separator = "_",
                      const std::string& base = std::string());

// A new, empty folder made by NewFolder, ending in a backslash; removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

void RemoveTree(const std::string& dir);  // dir with or without a final backslash
bool WriteWholeFile(const std::string& path, const std::string& content);
bool ReadWholeFile(const std::string& path, std::string* content);
std::string ReadWholeFile(const std::string& path);  // "" when it cannot be read
bool Exists(const std::string& path);
// Every file and folder below root (ending in a backslash), by path relative
// to it: a file with its bytes, a folder as "name\" with "".
using FolderTree = std::map<std::string, std::string>;
FolderTree ReadFolderTree(const std::string& root);
std::string CurrentFolder();  // without a final backslash, as GetCurrentDirectoryA gives it
// The system's description of a Win32 error code, as the installer's boxes
// show it: trailing blanks and line ends removed.
std::string SystemText(unsigned long error);

// A MoveFileExA for the file call table that refuses, as Windows does, to
// put a file in the place of one with the read-only attribute
// (ERROR_ACCESS_DENIED); under Wine, running as root, that rename succeeds.
BOOL WINAPI MoveRefusingReadOnlyTarget(LPCSTR from, LPCSTR to, DWORD flags);

// A CreateFileA for the file call table that refuses, as Windows does, to
// open a file with the read-only attribute for writing (ERROR_ACCESS_DENIED);
// under Wine, running as root, that open succeeds.
HANDLE WINAPI CreateRefusingWritesToReadOnly(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                             DWORD disposition, DWORD flags, HANDLE model);

// Deterministic bytes for fixtures.
std::string Bytes(std::size_t n, std::uint32_t seed);

// Starts the program name that lies beside this test program, with its
// quoted path and then arguments as the command line; false when it cannot
// be started. The caller waits for it and closes both handles.
bool StartBeside(const std::string& name, const std::string& arguments, PROCESS_INFORMATION* process);

struct ChildResult {
    bool started = false;
    DWORD exitCode = 0;
    std::string err;  // everything the child wrote to stderr
};

// Runs this program again as "<exe> --child <name>" in the current folder
// and waits for it. The child's main hands over to ChildMain (below).
ChildResult RunChild(const std::string& name);

// Defined by a test program that runs child cases, whose main hands
// "--child <name>" to it: runs the child case of that name and returns its
// exit code; the cases under test normally end the process themselves.
int ChildMain(const std::string& name);

}  // namespace fixture
