// A small game install for the patch tests: an ini with a few logical
// names, an archive "gfx.xf" holding three of them, and a patch that brings
// "patch.ini", "patch.dat" and an archive "patch.mul".
#pragma once

#include "tests/patch/fixtures.h"

#include <string>
#include <vector>

namespace patchtest {

// sprites.bin, palette.bin and tiles.bin in file order; their slots are 3, 0
// and 1, so slot order and file order differ and slot 2 is free.
std::vector<EntryLayout> StandardEntries();

// Content of the entry "newpal.bin" in "patch.mul".
std::string PatchMulContent();

struct GameLayout {
    std::vector<EntryLayout> entries = StandardEntries();
    bool marked = false;
    bool writeArchive = true;
    std::string rawArchive;  // when set, "gfx.xf" holds these bytes instead
    std::vector<std::string> script;  // lines after "[work]"
    std::vector<std::string> patchDat;  // extra assignment records
};

// Writes the game and the patch into the current directory and loads the
// configuration as the installer does. Returns the bytes of "gfx.xf".
std::string MakeGame(const GameLayout& game);

}  // namespace patchtest
