// Whole patches that replace archive entries: every archive of the game
// checked byte for byte after the run, and again after a second run of the
// same installer, which must change nothing.
#include "tests/e2e/scenario.h"
#include "tests/patch/archive_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::Box;
using e2e::Files;
using e2e::With;
using patchtest::Assignment;
using patchtest::BuildArchive;
using patchtest::ExpectedReplacement;
using patchtest::Lines;
using patchtest::PathLine;

const std::string kGfx = BuildArchive({
    {"sprites.bin", e2e::Bytes(400, 11)},
    {"palette.bin", e2e::Bytes(12000, 12)},
    {"tiles.bin", e2e::Bytes(30000, 13)},
});
const std::string kMap = BuildArchive({
    {"town.map", e2e::Bytes(5000, 21)},
    {"dungeon.map", e2e::Bytes(25000, 22)},
    {"castle.map", e2e::Bytes(7000, 23)},
});
// Slot order differs from file order: music.snd, the last in the file, is
// in slot 0.
const std::string kSnd = BuildArchive({
    {"voice.snd", e2e::Bytes(9000, 31), 1},
    {"music.snd", e2e::Bytes(15000, 32), 0},
});
const std::string kExtra = BuildArchive({
    {"tiles.bin", e2e::Bytes(3000, 41)},
    {"fonts.bin", e2e::Bytes(2000, 42)},
});

Files Game() {
    return {
        {"orvex.exe", "MZ original game executable"},
        {"Orvex.ini", Lines({
                          "[dirhd]",
                          "C:\\Games\\Orvex",
                          "[path]",
                          PathLine("sprites.bin", "hd:data\\"),
                          PathLine("palette.bin", "hd:data\\"),
                          PathLine("tiles.bin", "hd:data\\"),
                          PathLine("ghost.bin", "hd:data\\"),
                          PathLine("town.map", "hd:data\\"),
                          PathLine("dungeon.map", "hd:data\\"),
                          PathLine("castle.map", "hd:data\\"),
                          PathLine("voice.snd", "hd:data\\"),
                          PathLine("music.snd", "hd:data\\"),
                          PathLine("readme.txt", "hd:"),
                          "",  // room for the names of patch.ini
                          "",
                      })},
        {"multigen.dat",
         Assignment("sprites.bin", "gfx.xf") + Assignment("palette.bin", "gfx.xf") +
             Assignment("tiles.bin", "gfx.xf") + Assignment("ghost.bin", "gfx.xf") +
             Assignment("town.map", "map.xf") + Assignment("dungeon.map", "map.xf") +
             Assignment("castle.map", "map.xf") + Assignment("voice.snd", "snd.xf") +
             Assignment("music.snd", "snd.xf")},
        {"readme.txt", "The original read-me.\r\n"},
        {"data\\gfx.xf", kGfx},
        {"data\\map.xf", kMap},
        {"data\\snd.xf", kSnd},
        {"data\\extra.xf", kExtra},
    };
}

const std::string kNewPalette = e2e::Bytes(14500, 51);  // in patch.mul

Files Patch() {
    return {
        {"patch.ini", Lines({
                          "[path]",
                          PathLine("newpal.bin", "hd:"),
                          "[work]",
                          "; ghost.bin is assigned to gfx.xf but not in it",
                          "0 newghost.bin ghost.bin",
                          "0 newpal.bin palette.bin",
                          "0 newspr.bin sprites.bin",
                          "0 newdun.bin dungeon.map",
                          "0 newmus.bin music.snd",
                          "0 newtiles.bin tiles.bin",
                          "0 newread.txt readme.txt",
                      })},
        // newpal.bin lives in patch.mul; tiles.bin moves to extra.xf.
        {"patch.dat", Assignment("newpal.bin", "patch.mul") + Assignment("tiles.bin", "extra.xf")},
        {"patch.mul", BuildArchive({{"other.bin", e2e::Bytes(100, 52)},
                                    {"newpal.bin", kNewPalette}})},
        {"newghost.bin", e2e::Bytes(50, 53)},
        {"newspr.bin", e2e::Bytes(600, 54)},
        {"newdun.bin", e2e::Bytes(900, 55)},
        {"newmus.bin", e2e::Bytes(21000, 56)},
        {"newtiles.bin", e2e::Bytes(4100, 57)},
        {"newread.txt", "A read-me that must not arrive.\r\n"},
    };
}

TEST(Patch, ScriptReplacesOneEntryPerArchiveAndASecondRunChangesNothing) {
    e2e::Scenario s;
    const Files game = Game();
    const Files patch = Patch();
    for (const auto& [name, content] : game) s.GameFile(name, content);
    s.Shortcut();
    for (const auto& [name, content] : patch) s.Payload(name, content);

    // gfx.xf: a growing entry in the middle, read from an entry of
    // patch.mul; the line for ghost.bin before it changed nothing and the
    // line for sprites.bin after it found the mark. map.xf: a shrinking
    // entry in the middle. snd.xf: the last entry of the file. extra.xf:
    // tiles.bin, moved there by patch.dat. readme.txt is a plain file.
    Files expected = With(game, patch);
    expected["data\\gfx.xf"] = ExpectedReplacement(kGfx, "palette.bin", kNewPalette);
    expected["data\\map.xf"] = ExpectedReplacement(kMap, "dungeon.map", patch.at("newdun.bin"));
    expected["data\\snd.xf"] = ExpectedReplacement(kSnd, "music.snd", patch.at("newmus.bin"));
    expected["data\\extra.xf"] =
        ExpectedReplacement(kExtra, "tiles.bin", patch.at("newtiles.bin"));

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "first run" : "second run");
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()}))
            << o.log;
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), expected));
    }
}

}  // namespace
