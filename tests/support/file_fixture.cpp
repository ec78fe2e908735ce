#include "tests/support/file_fixture.h"

#include "tests/support/filler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace fixture {

// A base that is given is joined as it stands, so it must end in a backslash itself. In process 42
// the first call with the defaults tries "orvex42_1\". Any failure to create moves on to the next
// number, so a base that does not exist costs all 1000 attempts before "" comes back.
std::string NewFolder(const std::string& prefix, const std::string& separator, const std::string& base) {
    std::string root = base;
    if (root.empty()) {
        char temp[MAX_PATH];
        DWORD n = GetTempPathA(sizeof temp, temp);
        // When the buffer is too small, n is the size needed and temp holds no usable path.
        if (n == 0 || n >= sizeof temp) return std::string();
        root = temp;
    }
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = root + prefix + std::to_string(GetCurrentProcessId()) + separator +
                                std::to_string(++counter) + "\\";
        if (CreateDirectoryA(candidate.c_str(), nullptr)) return candidate;
    }
    return std::string();
}

TempDir::TempDir() : path_(NewFolder()) {}

TempDir::~TempDir() {
    if (!path_.empty()) RemoveTree(path_);
}

namespace {

void ReadFolderTreeBelow(const std::string& root, const std::string& below, FolderTree& tree) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((root + below + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree[below + name + "\\"] = "";
            ReadFolderTreeBelow(root, below + name + "\\", tree);
        } else {
            tree[below + name] = ReadWholeFile(root + below + name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

}  // namespace

FolderTree ReadFolderTree(const std::string& root) {
    FolderTree tree;
    ReadFolderTreeBelow(root, "", tree);
    return tree;
}

void RemoveTree(const std::string& path) {
    // An empty path would otherwise become "\", the root of the current drive, and its contents
    // would be deleted.
    if (path.empty()) return;
    const std::string dir = path.back() == '\\' ? path : path + "\\";
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Following "." would recurse without end and ".." would climb out of the tree.
            // continue still runs FindNextFileA in the loop's condition.
            if (name == "." || name == "..") continue;
            std::string child = dir + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child + "\\");
            } else {
                // DeleteFileA refuses read-only files, so the attribute is cleared first.
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(h, &found));
        // An open search handle can keep the folder from being removed, so it is closed before
        // RemoveDirectoryA.
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == content.size();
}

bool ReadWholeFile(const std::string& path, std::string* content) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(h, nullptr);
    content->assign(size, '\0');
    DWORD got = 0;
    // An empty file skips the read and counts as success; otherwise a short read is a failure.
    BOOL ok = size == 0 || ReadFile(h, &(*content)[0], size, &got, nullptr);
    CloseHandle(h);
    return ok && (size == 0 || got == size);
}

std::string ReadWholeFile(const std::string& path) {
    std::string content;
    // An empty file and a failed read look the same here; the overload above tells them apart.
    return ReadWholeFile(path, &content) ? content : std::string();
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string CurrentFolder() {
    char buffer[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string Bytes(std::size_t n, std::uint32_t seed) { return filler::Bytes(n, seed, 1); }

bool StartBeside(const std::string& name, const std::string& arguments, PROCESS_INFORMATION* process) {
    *process = {};
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self) return false;
    std::string exe(self, n);
    // Keeps the folder with its final separator: "C:\t\test.exe" and the name "tool.exe" give
    // "C:\t\tool.exe".
    exe = exe.substr(0, exe.find_last_of("\\/") + 1) + name;
    std::string command = "\"" + exe + "\" " + arguments;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          process) != FALSE;
}

ChildResult RunChild(const std::string& name) {
    ChildResult result;
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) return result;

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
    // The child inherits handles, but needs only the write end of the pipe.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::string command = "\"" + std::string(exe) + "\" --child " + name;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process);
    // The parent's copy must go before the read loop: while it is open the pipe never ends, and
    // ReadFile would wait forever after the child has exited.
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        CloseHandle(readEnd);
        return result;
    }
    result.started = true;
    char chunk[512];
    DWORD got = 0;
    // Reading comes before waiting, since a child that fills the pipe blocks until someone drains
    // it.
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        result.err.append(chunk, got);
    }
    CloseHandle(readEnd);
    // The child's stderr is a text stream: compare with plain line ends.
    for (std::size_t at; (at = result.err.find("\r\n")) != std::string::npos;) result.err.erase(at, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}

BOOL WINAPI MoveRefusingReadOnlyTarget(LPCSTR from, LPCSTR to, DWORD flags) {
    DWORD attributes = GetFileAttributesA(to);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return MoveFileExA(from, to, flags);
}

HANDLE WINAPI CreateRefusingWritesToReadOnly(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                             DWORD disposition, DWORD flags, HANDLE model) {
    DWORD attributes = GetFileAttributesA(path);
    if ((access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0 && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(path, access, share, security, disposition, flags, model);
}

std::string SystemText(unsigned long error) {
    char text[512] = "";
    // Messages may hold inserts such as %1, and no arguments are passed for them. For an unknown
    // code n is 0 and text stays "".
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && std::strchr(" \t\r\n", text[n - 1]) != nullptr) text[--n] = '\0';
    return text;
}

}  // namespace fixture
