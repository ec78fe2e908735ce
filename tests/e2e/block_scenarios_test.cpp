// Whole runs of installers that carry patch files in the block after the
// program: written byte for byte into new folders, refused before the first
// write when the block is damaged, its names are bad or the game's disk is
// too small, a held target retried, and the block read from a folder whose
// name the system's code page cannot spell.
#include "tests/e2e/scenario.h"

#include "payload/block_format.h"
#include "tests/support/test_block.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

namespace {

using e2e::Box;
using e2e::Files;
using e2e::With;

const Box kDamagedBox = {"Patch error.", {"This patch file is damaged. Please download it again."}};

// A few MB in folders the game lacks: game-like data that compresses, data
// that does not, an empty file, and the patch's own files.
Files BlockPatch() {
    std::string map;
    for (int i = 0; map.size() < 2'500'000; ++i) map += "tile " + std::to_string(i % 977) + " grass stone water\r\n";
    return {
        {"patch.ini", "[work]\r\n"},
        {"patch.dat", ""},
        {"orvex.exe", "MZ patched executable " + e2e::Bytes(40000, 1)},
        {"data\\maps\\arena.map", map},
        {"sound\\new\\noise.raw", e2e::Bytes(1'200'000, 2)},
        {"data\\maps\\empty.dat", ""},
    };
}

// Files of the game folder and every other folder of the drive's games
// folder: nothing may be written beside the game either.
Files AroundTheGame(const e2e::Scenario& s) { return s.FilesIn("C:\\Games"); }
Files InGames(const Files& game) {
    Files files;
    for (const auto& [name, content] : game) files["orvex\\" + name] = content;
    return files;
}

// An installer packed with the area's files only, to which the test adds a
// block it wrote itself, and the record naming it.
void AddOwnBlock(e2e::Scenario& s, const std::vector<testblock::Item>& items) {
    s.EditInstaller([items](std::string& exe, std::size_t area) {
        std::string block = testblock::Bytes(items);
        std::string record = testblock::Record(exe.size(), block, items);
        exe.replace(area + payload::BlockRecordOffsetOf(payload::kAreaSize), record.size(), record);
        exe += block;
    });
}

// The block files of BlockPatch in a block of the test's own: the map as
// zstd frames, the rest stored.
std::vector<testblock::Item> OwnBlockItems() {
    std::vector<testblock::Item> items;
    for (const auto& [name, content] : BlockPatch()) {
        if (name.find('\\') == std::string::npos) continue;
        testblock::Item item{name, content};
        if (name == "data\\maps\\arena.map") {
            item.codec = 1;
            item.stored.resize(ZSTD_compressBound(content.size()));
            item.stored.resize(ZSTD_compress(&item.stored[0], item.stored.size(), content.data(), content.size(), 3));
        }
        items.push_back(item);
    }
    return items;
}

// The patch's plain files, for the area.
Files AreaPart() {
    Files files;
    for (const auto& [name, content] : BlockPatch()) {
        if (name.find('\\') == std::string::npos) files[name] = content;
    }
    return files;
}

// BlockPatch as the test lays it down: the plain files in the area, the
// others in its own block.
void AddBlockPatch(e2e::Scenario& s) {
    for (const auto& [name, content] : AreaPart()) s.Payload(name, content);
    AddOwnBlock(s, OwnBlockItems());
}

void InstallGame(e2e::Scenario& s) {
    for (const auto& [name, content] : e2e::SmallGame()) s.GameFile(name, content);
    s.Shortcut();
}

void AddPatch(e2e::Scenario& s, const Files& patch) {
    for (const auto& [name, content] : patch) s.Payload(name, content);
}

// The patch made by the packer, every file in the block or the plain names
// in the area and the names with folders in the block, and a block the test
// wrote itself beside the area's files: every file written byte for byte,
// into folders the game lacks.
TEST(Block, FilesWrittenByteForByteIntoNewFolders) {
    enum Made { kAllInBlock, kAreaAndBlock, kOwnBlock };
    for (Made made : {kAllInBlock, kAreaAndBlock, kOwnBlock}) {
        SCOPED_TRACE(made == kAllInBlock ? "all in the block" : made == kAreaAndBlock ? "area and block" : "own block");
        e2e::Scenario s;
        InstallGame(s);
        if (made == kOwnBlock) {
            AddBlockPatch(s);
        } else {
            AddPatch(s, BlockPatch());
        }
        if (made == kAllInBlock) s.AllInBlock();
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(e2e::SmallGame(), BlockPatch())));
    }
}

// A user whose name the Western code page cannot spell: the installer opens
// its own file by its wide-character name and still finds its block.
TEST(Block, ReadFromAFolderTheCodePageCannotSpell) {
    e2e::Scenario s;
    InstallGame(s);
    s.InstallerFolder("C:\\users\\Παίκτης 玩家\\Downloads");
    AddBlockPatch(s);
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(e2e::SmallGame(), BlockPatch())));
}

// The game folder on a disk too small for the block: refused before the
// first write, with what is needed (rounded up) and what is free (rounded
// down).
TEST(Block, TooLittleFreeSpaceWritesNothing) {
    e2e::Scenario s;
    s.SmallFolder("", 1 << 20);
    InstallGame(s);
    AddBlockPatch(s);
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{{"Patch error.",
                                          {"There is not enough free space on C: for the patch: 4 MB are needed "
                                           "and 0 MB are free."}}}))
        << o.log;
    EXPECT_EQ(o.exitCode, 5);
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), e2e::SmallGame()));
}


// Names the packer refuses, in blocks that are otherwise sound: the
// installer refuses them too, before it writes anything, and nothing is
// written to a device or outside the game folder.
TEST(Block, InstallerRefusesBadNames) {
    const char* names[] = {"con", "data\\LPT1.txt", "aux\\readme.txt", "..\\evil.txt", "data\\..\\..\\evil.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        e2e::Scenario s;
        InstallGame(s);
        AddPatch(s, e2e::QuietPatch());
        AddOwnBlock(s, {{"data\\good.dat", "good"}, {name, "bad"}});
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{kDamagedBox})) << o.log;
        EXPECT_EQ(o.exitCode, 3);
        EXPECT_TRUE(e2e::SameFiles(AroundTheGame(s), InGames(e2e::SmallGame())));
        EXPECT_FALSE(s.Exists("C:\\evil.txt"));
    }
}

// A bad download: the block damaged or cut short is refused before the
// first write (every field of the block: tests/payload/install_block_test).
TEST(Block, DamagedInstallerWritesNothing) {
    struct Row {
        const char* what;
        void (*edit)(std::string& exe, std::size_t area);
    };
    const std::vector<Row> rows = {
        {"the file cut in the middle of the block", [](std::string& exe, std::size_t) { exe.resize(exe.size() - 600'000); }},
        {"a byte of the last stored file flipped",
         [](std::string& exe, std::size_t) { exe[exe.size() - 5000] = static_cast<char>(exe[exe.size() - 5000] ^ 0x40); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        InstallGame(s);
        AddBlockPatch(s);
        s.EditInstaller(row.edit);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{kDamagedBox})) << o.log;
        EXPECT_EQ(o.exitCode, 3);
        EXPECT_TRUE(e2e::SameFiles(AroundTheGame(s), InGames(e2e::SmallGame())));
    }
}

// A target held by another program while the staged files are put in
// place: Retry once it let go puts the file there; Cancel ends the run after
// the extraction, the held file and everything after it as they were.
TEST(Block, HeldTargetIsRetriedOrLeft) {
    const std::string held = "C:\\Games\\Orvex\\data\\maps\\arena.map";
    for (const char* answer : {"release-retry", "cancel"}) {
        SCOPED_TRACE(answer);
        e2e::Scenario s;
        InstallGame(s);
        s.GameFile("data\\maps\\arena.map", "the old map");
        AddBlockPatch(s);
        s.Hold(held).Answers({answer});
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.exitCode, answer == std::string("cancel") ? 6 : 0);
        if (answer == std::string("cancel")) {
            // The area's three files were written; the map comes first in
            // the block, so none of the block's was put in place.
            EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::HeldBox(held), e2e::NotCompletedBox(1, 4)})) << o.log;
            EXPECT_TRUE(e2e::SameFiles(AroundTheGame(s),
                                       InGames(With(With(e2e::SmallGame(), AreaPart()),
                                                    {{"data\\maps\\arena.map", "the old map"}}))));
        } else {
            EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::HeldBox(held), e2e::ConfirmationBox(), e2e::CompletedBox()}))
                << o.log;
            EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(e2e::SmallGame(), BlockPatch())));
        }
    }
}

}  // namespace
