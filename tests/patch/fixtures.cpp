/*
 * Gives a test case its own current directory, so that relative names such as "orvex.ini" resolve
 * inside it. Constructing a GameFolder remembers the previous directory and clears the recorded
 * status; destroying it releases the archives and path state and restores that directory.
 */
#include "tests/patch/fixtures.h"

#include "paths/path_config.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"

#include <windows.h>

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
    // Deletion comes last: Windows won't remove a folder that is still current or holds open
    // archives.
    ReleaseFileLayer();
    SetCurrentDirectoryA(previous_.c_str());
    fixture::RemoveTree(path_);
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
