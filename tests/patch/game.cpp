/*
 * Writes a small game and its patch into the current directory, then loads their configuration, so
 * a GameFolder should be in scope first. GameLayout varies the script, the extra assignment
 * records and the archive, while the other files stay the same in every case. The bytes returned
 * are the starting point for working out what a replacement should yield.
 */
#include "tests/patch/game.h"

#include "tests/support/file_fixture.h"

#include <stdexcept>

namespace patchtest {

std::vector<EntryLayout> StandardEntries() {
    return {
        {"sprites.bin", fixture::Bytes(400, 1), 3},
        {"palette.bin", fixture::Bytes(12000, 2), 0},
        {"tiles.bin", fixture::Bytes(30000, 3), 1},
    };
}

std::string PatchMulContent() { return fixture::Bytes(777, 9); }

namespace {

void Put(const std::string& path, const std::string& bytes) {
    if (!fixture::WriteWholeFile(path, bytes)) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string MakeGame(const GameLayout& game) {
    Put("orvex.ini", Lines({
                         "[path]",
                         PathLine("sprites.bin", "hd:"),
                         PathLine("palette.bin", "hd:"),
                         PathLine("tiles.bin", "hd:"),
                         PathLine("music.bin", "hd:"),
                         PathLine("readme.txt", "hd:"),
                         // room in the table for the names of patch.ini
                         "",
                         "",
                     }));
    // music.bin is assigned to gfx.xf, yet StandardEntries has no such entry, which gives tests a
    // name the archive lacks; readme.txt has no record here and stays a plain file.
    Put("multigen.dat", Assignment("sprites.bin", "gfx.xf") +
                            Assignment("palette.bin", "gfx.xf") +
                            Assignment("tiles.bin", "gfx.xf") +
                            Assignment("music.bin", "gfx.xf"));
    std::vector<std::string> ini = {"[path]", PathLine("newpal.bin", "hd:"), "[work]"};
    ini.insert(ini.end(), game.script.begin(), game.script.end());
    Put("patch.ini", Lines(ini));
    std::string patchDat = Assignment("newpal.bin", "patch.mul");
    for (const std::string& record : game.patchDat) patchDat += record;
    Put("patch.dat", patchDat);
    Put("patch.mul", BuildArchive({{"newpal.bin", PatchMulContent()}}));
    Put("readme.txt", "read me\r\n");

    std::string archive;
    if (game.writeArchive) {
        // A non-empty rawArchive wins, and entries and marked are then ignored. With writeArchive
        // false, no archive is written and the result is empty.
        archive = game.rawArchive.empty() ? BuildArchive(game.entries, game.marked)
                                          : game.rawArchive;
        Put("gfx.xf", archive);
    }
    if (!LoadConfiguration()) throw std::runtime_error("the configuration did not load");
    return archive;
}

}  // namespace patchtest
