// Fixtures of the patch tests: a fresh game folder as the current directory,
// and small helpers that write archives, ini files and assignment tables from
// a few lines of description. Files are read and written, and filler bytes
// made, by tests/support/file_fixture.h.
#pragma once

#include "tests/patch/archive_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace patchtest {

// A fresh, empty folder under the temporary folder, made the current
// directory; removed with everything in it at the end of its scope.
class GameFolder {
public:
    GameFolder();
    ~GameFolder();
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;
    // Absolute path, ending in a backslash.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

// Loads "orvex.ini", "patch.ini", "multigen.dat" and "patch.dat" of the
// current directory, in the installer's order, after a reset. Returns true
// when all four loaded.
bool LoadConfiguration();

// Closes every registered archive and resets the path state, so that the
// next case starts clean and the folder can be removed.
void ReleaseFileLayer();

// The progress lines recorded since the last clear.
std::vector<std::string> ProgressLines();

}  // namespace patchtest
