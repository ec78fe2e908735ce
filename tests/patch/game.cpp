#include "tests/patch/game.h"

#include <stdexcept>

namespace patchtest {

std::vector<EntrySpec> StandardEntries() {
    return {
        {"sprites.bin", Bytes(400, 1), 3},
        {"palette.bin", Bytes(12000, 2), 0},
        {"tiles.bin", Bytes(30000, 3), 1},
    };
}

std::string PatchMulContent() { return Bytes(777, 9); }

std::string MakeGame(const GameLayout& game) {
    WriteBytes("orvex.ini", Lines({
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
    WriteBytes("multigen.dat", Assignment("sprites.bin", "gfx.xf") +
                                   Assignment("palette.bin", "gfx.xf") +
                                   Assignment("tiles.bin", "gfx.xf") +
                                   Assignment("music.bin", "gfx.xf"));
    std::vector<std::string> ini = {"[path]", PathLine("newpal.bin", "hd:"), "[work]"};
    ini.insert(ini.end(), game.script.begin(), game.script.end());
    WriteBytes("patch.ini", Lines(ini));
    std::string patchDat = Assignment("newpal.bin", "patch.mul");
    for (const std::string& record : game.patchDat) patchDat += record;
    WriteBytes("patch.dat", patchDat);
    WriteBytes("patch.mul", BuildArchive({{"newpal.bin", PatchMulContent()}}));
    WriteBytes("readme.txt", "read me\r\n");

    std::string archive;
    if (game.writeArchive) {
        archive = game.rawArchive.empty() ? BuildArchive(game.entries, game.marked)
                                          : game.rawArchive;
        WriteBytes("gfx.xf", archive);
    }
    if (!LoadConfiguration()) throw std::runtime_error("the configuration did not load");
    return archive;
}

}  // namespace patchtest
