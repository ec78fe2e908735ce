#include "tests/patch/fixtures.h"

#include "paths/path_config.h"
#include "tests/support/recording_status.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace patchtest {

namespace {

void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string path = folder + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path + "\\");
            } else {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

}  // namespace

GameFolder::GameFolder() {
    char temp[MAX_PATH];
    char current[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    GetCurrentDirectoryA(sizeof current, current);
    previous_ = current;
    static unsigned counter = 0;
    for (;;) {
        char name[MAX_PATH];
        std::snprintf(name, sizeof name, "%sorvex-patch-%lu-%u\\", temp, GetCurrentProcessId(),
                      ++counter);
        if (CreateDirectoryA(name, nullptr)) {
            path_ = name;
            break;
        }
    }
    SetCurrentDirectoryA(path_.c_str());
    ClearRecordedStatus();
}

GameFolder::~GameFolder() {
    ReleaseFileLayer();
    SetCurrentDirectoryA(previous_.c_str());
    RemoveTree(path_);
}

std::string ReadBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return "<missing>";
    std::string bytes;
    char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
    std::fclose(file);
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Bytes(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

bool LoadConfiguration() {
    ResetPathConfig();
    char multigen[] = "multigen.dat";
    char patchDat[] = "patch.dat";
    return LoadPathConfig("orvex.ini", 1) && LoadPathConfig("patch.ini", 0) &&
           LoadArchiveAssignments(multigen) && LoadArchiveAssignments(patchDat);
}

void ReleaseFileLayer() {
    CloseAllArchives();
    ResetPathConfig();
}

std::vector<std::string> ProgressLines() {
    std::vector<std::string> lines;
    for (const StatusEvent& event : RecordedStatus()) {
        if (event.kind == "progress") lines.push_back(event.text);
    }
    return lines;
}

}  // namespace patchtest
