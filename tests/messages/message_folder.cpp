/*
 * Runs each message test inside its own temporary game folder and offers a write that fails on
 * demand. A test sets writesLeft before it puts FailingWrite into the file call table; the counter
 * is shared and not reset here.
 */
#include "tests/messages/message_folder.h"

#include "base/text_util.h"
#include "paths/path_config.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/file_io.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

void MessageFolderTest::SetUp() {
    // A name of this process's own: test programs run side by side, and a
    // temporary file name given up to make a folder can be taken by another.
    game_ = fixture::NewFolder("msg", "_");
    ASSERT_FALSE(game_.empty());
    ASSERT_TRUE(CreateDirectoryA((game_ + "hd").c_str(), nullptr));
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof current, current);
    previous_ = current;
    ASSERT_TRUE(SetCurrentDirectoryA(game_.c_str()));
    ResetPathConfig();
    std::string hd = game_ + "hd\\";
    ASSERT_TRUE(orvex::CopyText(HdDir, sizeof HdDir, hd.c_str()));
    // Paths built from HdDir come out in lower case, so tests lower the path they expect in an
    // error box.
    orvex::LowerText(HdDir);
    ClearRecordedStatus();
}

void MessageFolderTest::TearDown() {
    RestoreFileCalls();
    ResetPathConfig();
    // Windows cannot remove a process's current directory, so the test leaves the folder before
    // deleting it.
    SetCurrentDirectoryA(previous_.c_str());
    fixture::RemoveTree(game_);
}

std::atomic<int> writesLeft{0};
BOOL WINAPI FailingWrite(HANDLE file, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED o) {
    // The old value is tested: starting at 2, two writes pass and the third fails. The count then
    // goes negative, so later writes keep failing.
    if (writesLeft-- <= 0) {
        if (written) *written = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return WriteFile(file, data, n, written, o);
}

std::vector<std::string> KeptFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*~").c_str(), &found);
    // No match gives an empty list, as does a folder that cannot be searched.
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::vector<std::string> ProgressLines() { return RecordedProgress(); }
