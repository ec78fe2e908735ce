#include "tests/patch/fixtures.h"

#include "paths/path_config.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace patchtest {

GameFolder::GameFolder() {
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof current, current);
    previous_ = current;
    path_ = fixture::NewFolder("orvex-patch-", "-");
    if (path_.empty()) throw std::runtime_error("cannot make a game folder");
    SetCurrentDirectoryA(path_.c_str());
    ClearRecordedStatus();
}

GameFolder::~GameFolder() {
    ReleaseFileLayer();
    SetCurrentDirectoryA(previous_.c_str());
    fixture::RemoveTree(path_);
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

std::vector<std::string> ProgressLines() { return RecordedProgress(); }

}  // namespace patchtest
