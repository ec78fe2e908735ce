// Whole runs in which a change cannot be made: the user is told which file
// and why, may retry a file that another program holds, and the run ends
// with the count of failed changes instead of "Orvex patch completed.".
// Whatever failed stays byte for byte as it was, with no "~" file beside it.
#include "tests/e2e/scenario.h"
#include "tests/messages/compiled_source.h"
#include "tests/patch/archive_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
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

constexpr unsigned kAccessDenied = 5;  // ERROR_ACCESS_DENIED
constexpr unsigned kDiskFull = 112;    // ERROR_DISK_FULL
constexpr std::size_t kPage = 4096;

// gfx.xf is large (about 22 pages), map.xf small (about 7).
const std::string kGfx = BuildArchive({{"sprites.bin", e2e::Bytes(400, 1)}, {"palette.bin", e2e::Bytes(60000, 2)}});
const std::string kMap = BuildArchive({{"town.map", e2e::Bytes(1000, 3)}});
const std::string kGfxPath = "c:\\games\\orvex\\data\\gfx.xf";  // as the path table resolves it

Files Game() {
    return {
        {"orvex.exe", "MZ original game executable"},
        {"Orvex.ini", Lines({"[dirhd]", "C:\\Games\\Orvex", "[path]", PathLine("sprites.bin", "hd:data\\"),
                             PathLine("palette.bin", "hd:data\\"), PathLine("ghost.bin", "hd:data\\"),
                             PathLine("town.map", "hd:data\\"), PathLine("readme.txt", "hd:"), "", ""})},
        {"multigen.dat", Assignment("sprites.bin", "gfx.xf") + Assignment("palette.bin", "gfx.xf") +
                             Assignment("ghost.bin", "gfx.xf") + Assignment("town.map", "map.xf")},
        {"readme.txt", "The original read-me.\r\n"},
        {"data\\gfx.xf", kGfx},
        {"data\\map.xf", kMap},
    };
}

// Two changes: palette.bin in gfx.xf, then town.map in map.xf; with the four
// payload files a run makes six.
Files Patch(const std::vector<std::string>& script = {"0 newpal.bin palette.bin", "0 newtown.bin town.map"}) {
    std::vector<std::string> ini = {"[work]"};
    ini.insert(ini.end(), script.begin(), script.end());
    return {
        {"patch.ini", Lines(ini)},
        {"patch.dat", ""},
        {"newpal.bin", e2e::Bytes(61000, 4)},
        {"newtown.bin", e2e::Bytes(1500, 5)},
    };
}

void Install(e2e::Scenario& s, const Files& game, const Files& patch) {
    for (const auto& [name, content] : game) s.GameFile(name, content);
    s.Shortcut();
    for (const auto& [name, content] : patch) s.Payload(name, content);
}

Files BothReplaced(const Files& game, const Files& patch) {
    Files files = With(game, patch);
    files["data\\gfx.xf"] = ExpectedReplacement(kGfx, "palette.bin", patch.at("newpal.bin"));
    files["data\\map.xf"] = ExpectedReplacement(kMap, "town.map", patch.at("newtown.bin"));
    return files;
}

Files OnlyMapReplaced(const Files& game, const Files& patch) {
    Files files = BothReplaced(game, patch);
    files["data\\gfx.xf"] = kGfx;
    return files;
}

struct Row {
    const char* what;
    void (*prepare)(e2e::Scenario&);            // before the game files
    void (*block)(e2e::Scenario&);              // after them
    std::vector<std::string> answers;
    std::vector<Box> (*boxes)(e2e::Scenario&);  // after the confirmation
    bool gfxReplaced;
};

void Nothing(e2e::Scenario&) {}
void HoldGfx(e2e::Scenario& s) { s.Hold(kGfxPath); }
// Room for the two archives and one page more: the rewrite of gfx.xf runs
// out of space, the small one of map.xf fits once gfx.xf~ is gone.
void SmallData(e2e::Scenario& s) {
    std::size_t pages = (kGfx.size() + kPage - 1) / kPage + (kMap.size() + kPage - 1) / kPage;
    s.SmallFolder("data", (pages + (kMap.size() + 3000) / kPage + 2) * kPage);
}
void FolderInTheWay(e2e::Scenario& s) { std::filesystem::create_directories(s.HostPath(kGfxPath + "~")); }

TEST(Failures, ArchiveChangesThatFailAreToldAndCounted) {
    const std::vector<Row> rows = {
        {"held, Retry after release", Nothing, HoldGfx, {"ok", "release-retry"},
         [](e2e::Scenario&) { return std::vector<Box>{e2e::HeldBox(kGfxPath), e2e::CompletedBox()}; }, true},
        {"held, Cancel", Nothing, HoldGfx, {"ok", "cancel"},
         [](e2e::Scenario&) { return std::vector<Box>{e2e::HeldBox(kGfxPath), e2e::NotCompletedBox(1, 6)}; },
         false},
        {"a folder where the temporary file goes", Nothing, FolderInTheWay, {},
         [](e2e::Scenario& s) {
             return std::vector<Box>{e2e::FailureBox(kGfxPath + "~", s.Describe(kAccessDenied)),
                                     e2e::NotCompletedBox(1, 6)};
         },
         false},
        {"the disk fills up during the rewrite", SmallData, Nothing, {},
         [](e2e::Scenario& s) {
             return std::vector<Box>{e2e::FailureBox(kGfxPath + "~", s.Describe(kDiskFull)),
                                     e2e::NotCompletedBox(1, 6)};
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        const Files game = Game();
        const Files patch = Patch();
        row.prepare(s);
        Install(s, game, patch);
        row.block(s);
        s.Answers(row.answers);
        e2e::Outcome o = s.Run();
        std::vector<Box> expected = {e2e::ConfirmationBox()};
        for (const Box& box : row.boxes(s)) expected.push_back(box);
        EXPECT_EQ(o.boxes, expected) << o.log;
        EXPECT_EQ(o.exitCode, expected.back() == e2e::CompletedBox() ? 0 : 6);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), row.gfxReplaced ? BothReplaced(game, patch)
                                                                  : OnlyMapReplaced(game, patch)));
    }
}

// Lines that do not apply to this install change nothing and fail nothing:
// a marked archive, an entry the archive lacks, a plain file, a name not in
// the path table, a version text that does not match, malformed lines.
TEST(Failures, RunWithOnlyQuietOutcomesIsCompleted) {
    e2e::Scenario s;
    Files game = Game();
    game["data\\map.xf"] = BuildArchive({{"town.map", e2e::Bytes(1000, 3)}}, true);
    const Files patch = Patch({"0 newtown.bin town.map", "0 newpal.bin ghost.bin", "0 newpal.bin readme.txt",
                               "0 newpal.bin nowhere.bin", "1 newpal.bin #1 Not the installed text",
                               "1 newpal.bin", "0", "7 something else"});
    Install(s, game, patch);
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(game, patch)));
}

// The game's executable held while the payload is written: Retry after the
// holder let go writes it and the run goes on; Cancel ends the run right
// after the extraction, with nothing read or run past it.
TEST(Failures, PayloadFileHeldByTheGame) {
    const std::string exe = "C:\\Games\\Orvex\\orvex.exe";  // the shortcut's folder and the entry's name
    struct PayloadRow {
        const char* answer;
        std::vector<Box> boxes;
    };
    const std::vector<PayloadRow> rows = {
        {"release-retry", {e2e::HeldBox(exe), e2e::ConfirmationBox(), e2e::CompletedBox()}},
        {"cancel", {e2e::HeldBox(exe), e2e::NotCompletedBox(1, 5)}},
    };
    for (const PayloadRow& row : rows) {
        SCOPED_TRACE(row.answer);
        e2e::Scenario s;
        const Files game = Game();
        Files patch = Patch();
        patch["orvex.exe"] = "MZ patched executable " + e2e::Bytes(30000, 6);
        for (const auto& [name, content] : game) s.GameFile(name, content);
        s.Shortcut();
        for (const char* name : {"patch.dat", "patch.ini", "newpal.bin", "newtown.bin", "orvex.exe"}) {
            s.Payload(name, patch.at(name));
        }
        s.Hold(exe).Answers({row.answer});
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, row.boxes) << o.log;
        EXPECT_EQ(o.exitCode, row.boxes.back() == e2e::CompletedBox() ? 0 : 6);
        Files expected = BothReplaced(game, patch);
        if (row.answer == std::string("cancel")) {
            expected = With(game, patch);
            expected["orvex.exe"] = game.at("orvex.exe");
        }
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), expected));
    }
}

// The message database, in a folder of its own ([dirhd]), rebuilt by a '1'
// line: held by the game (answered Cancel, or Retry once it let go), or on a
// disk that fills up during the compilation. Whatever fails leaves the
// installed pair as it was, with nothing beside it.
TEST(Failures, MessageUpdateThatFailsIsToldAndCounted) {
    const std::string oldSource = Header(1, 40) + "Old first line\n" + Header(7, 40) + "Seven old\n" + Closing();
    // Message 2000 makes the new message.dat about 360 KB: more than the small disk holds.
    const std::string newSource = Header(1, 40) + "New first\r\n" + Header(2000, 40) + "Far away\r\n" + Closing();
    ASSERT_EQ("", CompiledSource(newSource).Report());
    const CompiledSource oldDb(oldSource), newDb(newSource);
    std::string newDat(newDb.dat.bytes.begin(), newDb.dat.bytes.end());
    newDat.replace(0, 2, "02");
    const Files game = {
        {"orvex.exe", "MZ original game executable"},
        {"Orvex.ini", Lines({"[dirhd]", "C:\\Games\\Orvex\\msg", "[path]", PathLine("readme.txt", "hd:")})},
        {"multigen.dat", ""},
        {"msg\\message.dat", std::string(oldDb.dat.bytes.begin(), oldDb.dat.bytes.end())},
        {"msg\\message.str", std::string(oldDb.str.bytes.begin(), oldDb.str.bytes.end())},
    };
    const Files patch = {{"patch.ini", Lines({"[work]", "1 newmsg.txt #1 Old first"})},
                         {"patch.dat", ""},
                         {"newmsg.txt", newSource}};
    const std::string dat = "c:\\games\\orvex\\msg\\message.dat";  // as the update opens it
    struct MessageRow {
        const char* what;
        bool smallDisk;
        bool hold;
        std::vector<std::string> answers;
        std::vector<Box> (*boxes)(e2e::Scenario&, const std::string&);
        bool rebuilt;
    };
    const std::vector<MessageRow> rows = {
        {"held, Cancel", false, true, {"ok", "cancel"},
         [](e2e::Scenario&, const std::string& path) {
             return std::vector<Box>{e2e::HeldBox(path), e2e::NotCompletedBox(1, 4)};
         },
         false},
        {"held, Retry after release", false, true, {"ok", "release-retry"},
         [](e2e::Scenario&, const std::string& path) {
             return std::vector<Box>{e2e::HeldBox(path), e2e::CompletedBox()};
         },
         true},
        {"the disk fills up during the compilation", true, false, {},
         [](e2e::Scenario& s, const std::string& path) {
             return std::vector<Box>{e2e::FailureBox(path, s.Describe(kDiskFull)), e2e::NotCompletedBox(1, 4)};
         },
         false},
    };
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        if (row.smallDisk) s.SmallFolder("msg", 16 * kPage);
        Install(s, game, patch);
        if (row.hold) s.Hold(dat);
        s.Answers(row.answers);
        e2e::Outcome o = s.Run();
        std::vector<Box> expected = {e2e::ConfirmationBox()};
        for (const Box& box : row.boxes(s, dat)) expected.push_back(box);
        EXPECT_EQ(o.boxes, expected) << o.log;
        EXPECT_EQ(o.exitCode, expected.back() == e2e::CompletedBox() ? 0 : 6);
        Files after = With(game, patch);
        if (row.rebuilt) {
            after["msg\\message.dat"] = newDat;
            after["msg\\message.str"] = std::string(newDb.str.bytes.begin(), newDb.str.bytes.end());
        }
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), after));
    }
}

}  // namespace
