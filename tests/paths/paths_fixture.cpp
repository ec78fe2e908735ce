/*
 * Writes test files, makes folders and reads the global path table back, around a fixture that
 * moves the process into a fresh folder. SetUp notes the old current folder before it changes to
 * the new one, and TearDown goes back before removing the tree, because Windows does not remove a
 * folder that is a process's current one. The path state is global, so it is reset both before and
 * after a test.
 */
#include "tests/paths/paths_fixture.h"

#include "tests/support/file_fixture.h"

#include <windows.h>

#include <cstring>

void WriteTextFile(const std::string& path, const std::string& text, bool crlf) {
    std::string bytes;
    for (char c : text) {
        if (c == '\n' && crlf) bytes += '\r';
        bytes += c;
    }
    WriteBinaryFile(path, bytes);
}

void WriteBinaryFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(fixture::WriteWholeFile(path, bytes)) << path;
}

void MakeFolders(const std::string& path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        // "c:\\a\\b" gives "c:\\a" here and the full path below; the root after the colon is
        // skipped. Results are ignored because a folder may already exist.
        if (path[i] == '\\' && i > 0 && path[i - 1] != ':') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    }
    CreateDirectoryA(path.c_str(), nullptr);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void ResetAllPathState() {
    FreePathTable();
    ResetPathConfig();
    CdMode = 0;
    CdNumber = 1;
}

std::vector<std::string> UsedEntries() {
    std::vector<std::string> used;
    for (std::int32_t i = 0; i < PathTableCount && PathTable[i].name[0] != '\0'; ++i) {
        used.push_back(std::string(PathTable[i].name) + "=" + PathTable[i].dir);
    }
    return used;
}

bool FreeEntriesEmpty() {
    std::int32_t i = 0;
    while (i < PathTableCount && PathTable[i].name[0] != '\0') ++i;
    for (; i < PathTableCount; ++i) {
        const PathEntry& e = PathTable[i];
        if (e.name[0] || e.dir[0] || e.archive[0] || e.overridePath[0] || e.cdFlag) return false;
    }
    return true;
}

void PathsTest::SetUp() {
    folder_ = fixture::NewFolder("op", "_", "C:\\");
    ASSERT_FALSE(folder_.empty());
    char current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(sizeof current, current), 0u);
    saved_ = current;
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    ResetAllPathState();
}

void PathsTest::TearDown() {
    ResetAllPathState();
    SetCurrentDirectoryA(saved_.c_str());
    fixture::RemoveTree(folder_);
}
