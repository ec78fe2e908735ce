// The "[work]" script of patch.ini: which lines reach an operation, with which
// argument, seen through the real operations and their progress lines.
#include "patch/patch_script.h"

#include "tests/patch/game.h"
#include "tests/support/file_fixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace patchtest;

namespace {

// The archive and the progress lines are expected separately, because an operation can announce
// itself and then change nothing: the row with two blanks after the kind expects kPal but an
// untouched archive.
struct ScriptRow {
    const char* label;
    std::vector<std::string> before;  // lines up to and with the header
    std::vector<std::string> script;
    const char* replaced;             // entry that gets new.bin; null: nothing
    std::vector<std::string> progress;
};

const std::string kPal = "Change palette.bin files ...";
const std::string kTiles = "Change tiles.bin files ...";

// Also cuts text longer than length, so the result has exactly length characters.
std::string Padded(std::string text, std::size_t length, char fill) {
    text.resize(length, fill);
    return text;
}

}  // namespace

TEST(RunPatchScript, DispatchesTheLinesOfTheWorkSection) {
    // Two characters, 96 fillers and a 22-character command make 120. The row expects the command
    // to run although the line opens as a comment, so the split must fall right after the 98th
    // character; another filler count would move the command off that boundary.
    const std::string longTail = "; " + std::string(96, 'x') + "0 new.bin palette.bin ";
    const std::vector<ScriptRow> rows = {
        {"one line", {"[work]"}, {"0 new.bin palette.bin"}, "palette.bin", {kPal}},
        {"lines before the header are never run",
         {"0 new.bin palette.bin", "1 msg.txt #5 x", "[work]"}, {}, nullptr, {}},
        {"a header in capitals between blanks starts the script",
         {"0 new.bin tiles.bin", "  [WORK]\t"}, {"0 new.bin palette.bin"}, "palette.bin", {kPal}},
        {"a header with more on its line does not",
         {"[work] now"}, {"0 new.bin palette.bin"}, nullptr, {}},
        {"blank lines, comments, other kinds and a second header",
         {"", "[work]"},
         {"", "   ", "; 0 new.bin tiles.bin", "[work]", "2 new.bin tiles.bin", "\t",
          "0 new.bin palette.bin", ""},
         "palette.bin", {kPal}},
        {"a second line for the same archive stops at the mark",
         {"[work]"}, {"0 new.bin tiles.bin", "0 new.bin palette.bin"}, "tiles.bin", {kTiles}},
        {"the separator is one character, whatever it is",
         {"[work]"}, {"0\tnew.bin palette.bin"}, "palette.bin", {kPal}},
        {"two blanks after the kind leave an empty source",
         {"[work]"}, {"0  palette.bin"}, nullptr, {kPal}},
        {"a '1' line reaches the message update (no database: nothing to check against)",
         {"[work]"}, {"1 msg.txt #5"}, nullptr, {"Change msg message files ..."}},
        {"a kind alone has no argument",
         {"[work]"}, {"0", "1", "0 ", " 1 "}, nullptr, {}},
        {"a 120-character line is two lines, the second one run",
         {"[work]"}, {longTail}, "palette.bin", {kPal}},
        {"a 120-character line is two lines, the first one run",
         {"[work]"}, {Padded("0 new.bin palette.bin", 98, ' ') + Padded("0 x", 22, ' ')},
         "palette.bin", {kPal}},
    };
    // Rows can't share a game: a replacement leaves its mark in gfx.xf, and a marked archive is
    // not changed again.
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const ScriptRow& r = rows[row];
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << r.label);
        GameFolder folder;
        ASSERT_TRUE(fixture::WriteWholeFile("new.bin", fixture::Bytes(5000, 6)));
        std::string before = MakeGame(GameLayout());
        // The configuration is loaded; now give patch.ini the row's script.
        std::vector<std::string> lines = {"[path]", PathLine("newpal.bin", "hd:")};
        lines.insert(lines.end(), r.before.begin(), r.before.end());
        lines.insert(lines.end(), r.script.begin(), r.script.end());
        // Overwrites the patch.ini that MakeGame wrote. Doing this after loading keeps a row's odd
        // headers and stray lines out of the path configuration, so that they are seen by
        // RunPatchScript alone.
        ASSERT_TRUE(fixture::WriteWholeFile("patch.ini", Lines(lines)));

        RunPatchScript();

        // For palette.bin, 12000 bytes become 5000: the archive shrinks by 7000, the offset of
        // tiles.bin drops by as much, and sprites.bin, earlier in the file, stays put.
        std::string expected =
            r.replaced ? ExpectedReplacement(before, r.replaced, fixture::Bytes(5000, 6)) : before;
        // Compared inside EXPECT_TRUE so that a failure doesn't print two binary archives.
        EXPECT_TRUE(fixture::ReadWholeFile("gfx.xf") == expected) << "the archive differs";
        EXPECT_FALSE(fixture::Exists("gfx.xf~"));
        // The whole list must match in order, so an operation that announces itself but leaves the
        // archive alone is caught too.
        EXPECT_EQ(ProgressLines(), r.progress);
    }
}

TEST(RunPatchScript, WithoutPatchIniNothingHappens) {
    GameFolder folder;
    ASSERT_TRUE(fixture::WriteWholeFile("new.bin", fixture::Bytes(5000, 6)));
    std::string before = MakeGame(GameLayout{});
    // MakeGame writes and loads patch.ini itself, so the file can be deleted only afterwards.
    DeleteFileA("patch.ini");
    RunPatchScript();
    EXPECT_TRUE(fixture::ReadWholeFile("gfx.xf") == before);
    EXPECT_TRUE(ProgressLines().empty());
}
