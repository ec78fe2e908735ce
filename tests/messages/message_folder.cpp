#include "tests/messages/message_folder.h"

#include "paths/path_config.h"
#include "tests/support/recording_status.h"
#include "xfile/file_io.h"
#include "xfile/text_util.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(folder + name + "\\");
            else DeleteFileA((folder + name).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

}  // namespace

void MessageFolderTest::SetUp() {
    char temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(sizeof temp, temp));
    // A name of this process's own: test programs run side by side, and a
    // temporary file name given up to make a folder can be taken by another.
    bool made = false;
    for (int attempt = 0; attempt < 1000 && !made; ++attempt) {
        game_ = std::string(temp) + "msg" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(attempt) + "\\";
        made = CreateDirectoryA(game_.c_str(), nullptr) != 0;
    }
    ASSERT_TRUE(made);
    ASSERT_TRUE(CreateDirectoryA((game_ + "hd").c_str(), nullptr));
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof current, current);
    previous_ = current;
    ASSERT_TRUE(SetCurrentDirectoryA(game_.c_str()));
    ResetPathConfig();
    std::string hd = game_ + "hd\\";
    ASSERT_TRUE(orvex::CopyText(HdDir, sizeof HdDir, hd.c_str()));
    orvex::LowerText(HdDir);
    ClearRecordedStatus();
}

void MessageFolderTest::TearDown() {
    RestoreFileCalls();
    ResetPathConfig();
    SetCurrentDirectoryA(previous_.c_str());
    RemoveTree(game_);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileThere(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> KeptFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*~").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::vector<std::string> ProgressLines() {
    std::vector<std::string> lines;
    for (const StatusEvent& e : RecordedStatus()) {
        if (e.kind == "progress") lines.push_back(e.text);
    }
    return lines;
}
