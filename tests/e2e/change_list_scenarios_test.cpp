// Installers whose block carries a change list: the whole run (check,
// confirmation, commit) and a second run that finds everything done; a game
// of another version, told file by file with nothing written; damaged lists,
// refused with the damaged box before anything is written; a disk without
// room for the changes.
#include "tests/e2e/scenario.h"

#include "tests/e2e/change_list_installer.h"
#include "tests/support/block_fixture.h"
#include "tests/tools/install_fixture.h"
#include "tools/orvex-pack/pack_area.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

using blockfix::Bytes;
using e2e::Box;
using e2e::Files;
using payload::ChangeKind;
using payload::ListedChange;
using payload::ContentSource;
using payload::ContentState;
using Listed = std::vector<ListedChange>;

using blockfix::kAbsent;
using blockfix::StateOf;
using blockfix::ToBytes;
using e2e::Item;
using e2e::WriteInstaller;

const std::string kA1 = e2e::Bytes(60000, 1), kB1 = e2e::Bytes(3000, 2), kN = e2e::Bytes(9000, 3);
const std::string kR1 = "Orvex 1.0 read me\r\n", kR2 = "Orvex 1.1 read me, now longer\r\n";
const std::string kOld = "a file 1.1 no longer has", kX = "a file in a new folder";
std::string NewA() {
    std::string a = kA1;
    a.replace(4000, 10, "1.1 change");
    return a;
}

// Version 1.0 of the game: the small game, an archive and two plain files.
Files OldGame() {
    Files game = e2e::SmallGame();
    game["data\\maps.xf"] = xfimage::BuildArchive({{"a", kA1}, {"b", kB1}});
    game["readme.txt"] = kR1;
    game["old.txt"] = kOld;
    return game;
}

// From 1.0 to 1.1: a changed by a delta, b removed, n added, readme.txt
// changed, old.txt removed, new\x.txt added.
std::vector<ListedChange> Changes() {
    return {
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "a", StateOf(NewA()),
         {{StateOf(kA1), ContentSource::kBlockDelta, "a", "", ""}}},
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "b", kAbsent, {{StateOf(kB1), ContentSource::kNone, "", "", ""}}},
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "n", StateOf(kN), {{kAbsent, ContentSource::kBlockItem, "n", "", ""}}},
        {ChangeKind::kFile, "readme.txt", "", StateOf(kR2), {{StateOf(kR1), ContentSource::kBlockItem, "readme", "", ""}}},
        {ChangeKind::kFile, "old.txt", "", kAbsent, {{StateOf(kOld), ContentSource::kNone, "", "", ""}}},
        {ChangeKind::kFile, "new\\x.txt", "", StateOf(kX), {{kAbsent, ContentSource::kBlockItem, "x", "", ""}}},
    };
}

std::vector<Item> Items() { return {{"a", NewA(), kA1}, {"n", kN, ""}, {"readme", kR2, ""}, {"x", kX, ""}}; }

void Install(e2e::Scenario& s, const Files& game) {
    for (const auto& [name, content] : game) s.GameFile(name, content);
    s.Shortcut();
}

std::string InstallerOf(e2e::Scenario& s, const Bytes& list, const std::vector<Item>& items) {
    std::string path = s.HostPath("C:\\built\\patch.exe");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteInstaller(path, list, items);
    return path;
}

Box DamagedBox() { return {"Patch error.", {"This patch file is damaged. Please download it again."}}; }

TEST(ChangeListRun, PatchIsMadeAndASecondRunFindsItDone) {
    e2e::Scenario s;
    Install(s, OldGame());
    s.Installer(InstallerOf(s, payload::WriteChangeList("1.0", "1.1", Changes()), Items()));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
        EXPECT_EQ(o.exitCode, 0);
        Files files = s.GameFiles();
        EXPECT_EQ(blockfix::ArchiveEntries(files["data\\maps.xf"]), (std::map<std::string, std::string>{{"a", NewA()}, {"n", kN}}));
        files.erase("data\\maps.xf");
        Files expected = e2e::SmallGame();
        expected["readme.txt"] = kR2;
        expected["new\\x.txt"] = kX;
        EXPECT_TRUE(e2e::SameFiles(files, expected));
    }
}

TEST(ChangeListRun, AGameOfAnotherVersionIsToldAndNothingIsWritten) {
    e2e::Scenario s;
    Files game = OldGame();
    game["data\\maps.xf"] = xfimage::BuildArchive({{"a", kA1.substr(1) + "!"}, {"b", kB1}});
    game["readme.txt"] = "a read me of another version";
    Install(s, game);
    s.Installer(InstallerOf(s, payload::WriteChangeList("1.0", "1.1", Changes()), Items()));
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{{"Patch error.",
                                          {"This patch changes Orvex 1.0 to 1.1. These files are not as the patch "
                                           "expects: a in data\\maps.xf, readme.txt"}}}))
        << o.log;
    EXPECT_EQ(o.exitCode, 4);
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), game));
}

TEST(ChangeListRun, DamagedListsAreRefusedAndNothingIsWritten) {
    struct Row {
        const char* what;
        std::function<void(Listed&)> changes;
        std::function<void(Bytes&)> list;
    };
    auto entries = [](int count, std::uint64_t size) {
        return [=](Listed& c) {
            for (int i = 0; i < count; ++i) {
                ContentState state{true, size, {}};
                state.hash.bytes[0] = static_cast<std::uint8_t>(i);
                c.push_back({ChangeKind::kArchiveEntry, "data\\big.xf", "e" + std::to_string(i), state,
                             {{kAbsent, ContentSource::kGameEntry, "", "data\\maps.xf", "b"}}});
            }
        };
    };
    const Row rows[] = {
        {"cut short", nullptr, [](Bytes& b) { b.resize(b.size() / 2); }},
        {"an unknown kind", nullptr, [](Bytes& b) { b[96] = 7; }},
        {"a hash no content has", [](Listed& c) { c[2].newState.hash.bytes[3] ^= 1; }, nullptr},
        {"a file outside the game folder", [](Listed& c) { c[3].path = "..\\readme.txt"; }, nullptr},
        {"two changes to one file", [](Listed& c) { c[4].path = "README.txt"; }, nullptr},
        {"an entry name of 20 characters", [](Listed& c) { c[2].entry = "n234567890123456789x"; }, nullptr},
        {"an archive past 500 entries", entries(501, 10), nullptr},
        {"an archive past 32-bit offsets", entries(2, 1200u << 20), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        Install(s, OldGame());
        Listed changes = Changes();
        if (row.changes) row.changes(changes);
        Bytes list = payload::WriteChangeList("1.0", "1.1", changes);
        if (row.list) row.list(list);
        s.Installer(InstallerOf(s, list, Items()));
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{DamagedBox()})) << o.log;
        EXPECT_EQ(o.exitCode, 3);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), OldGame()));
    }
}

// A content of the block whose stored bytes do not hold (a download
// damaged where the list's and index's hashes cannot see it): found while
// the changes are staged, after the confirmation; everything staged is
// undone and the patch is told as damaged.
TEST(ChangeListRun, ADamagedContentIsToldAsADamagedPatchAndNothingIsChanged) {
    e2e::Scenario s;
    Install(s, OldGame());
    std::string installer = InstallerOf(s, payload::WriteChangeList("1.0", "1.1", Changes()), Items());
    {
        // The last bytes of the file are the last item's (new\x.txt, stored).
        std::fstream file(installer, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(-1, std::ios::end);
        char last = 0;
        file.read(&last, 1);
        file.seekp(-1, std::ios::end);
        last = static_cast<char>(last ^ 0x20);
        file.write(&last, 1);
        ASSERT_TRUE(file.good());
    }
    s.Installer(installer);
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), DamagedBox()})) << o.log;
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), OldGame()));
}

// What the commit would refuse on this game (a name it stages under taken
// by a folder, a file where a folder of new files must be made) is told
// before the confirmation, and nothing is written.
TEST(ChangeListRun, WhatTheCommitWouldRefuseIsToldBeforeTheConfirmation) {
    struct Row {
        const char* what;
        const char* obstacle;  // below the game folder
        bool folder;
        const char* named;     // the file the box names
        unsigned error;
    };
    const Row rows[] = {
        {"a folder named as a staged file", "readme.txt~new", true, "readme.txt~new", 80},
        {"a file where a new folder goes", "new", false, "new", 80},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        Install(s, OldGame());
        const std::string obstacle = s.HostPath(std::string("C:\\Games\\Orvex\\") + row.obstacle);
        if (row.folder) {
            std::filesystem::create_directories(obstacle);
        } else {
            s.GameFile(row.obstacle, "a file of the player's");
        }
        const Files before = s.GameFiles();
        s.Installer(InstallerOf(s, payload::WriteChangeList("1.0", "1.1", Changes()), Items()));
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{{"Patch error.",
                                              {std::string("Cannot change C:\\Games\\Orvex\\") + row.named + ": " +
                                               s.Describe(row.error) + "\n\nNothing was changed."}}}))
            << o.log;
        EXPECT_EQ(o.exitCode, 6);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), before));
    }
}

// The game folder on a disk too small for what the changes take at their
// peak: refused before the first write. Each file takes whole clusters (a
// page of the small disk), so many small new files take far more than
// their bytes.
TEST(ChangeListRun, TooLittleRoomForTheChangesWritesNothing) {
    struct Row {
        const char* what;
        Listed changes;
        std::vector<Item> items;
    };
    const std::string big = e2e::Bytes(3u << 20, 9);
    Row many{"300 new files of 10 bytes in 1 MiB", {}, {}};
    for (int i = 100; i < 400; ++i) {
        const std::string name = "n" + std::to_string(i), content = "note " + std::to_string(i) + "\r\n";
        many.changes.push_back({ChangeKind::kFile, "notes\\" + name + ".txt", "", StateOf(content),
                                {{kAbsent, ContentSource::kBlockItem, name, "", ""}}});
        many.items.push_back({name, content, ""});
    }
    const Row rows[] = {
        {"an entry of 3 MiB in 1 MiB",
         {{ChangeKind::kArchiveEntry, "data\\maps.xf", "big", StateOf(big), {{kAbsent, ContentSource::kBlockItem, "big", "", ""}}}},
         {{"big", big, ""}}},
        many,
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        s.SmallFolder("", 1 << 20);
        Files game = OldGame();
        Install(s, game);
        s.Installer(InstallerOf(s, payload::WriteChangeList("1.0", "1.1", row.changes), row.items));
        e2e::Outcome o = s.Run();
        ASSERT_EQ(o.boxes.size(), 1u) << o.log;
        EXPECT_EQ(o.boxes[0].caption, "Patch error.");
        ASSERT_EQ(o.boxes[0].texts.size(), 1u);
        EXPECT_EQ(o.boxes[0].texts[0].rfind("There is not enough free space on C: for the patch: ", 0), 0u)
            << o.boxes[0].texts[0];
        EXPECT_EQ(o.exitCode, 5);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), game));
    }
}

// A patch that orvex-pack make writes as a change list (archives, a plain
// file, the executable and the message database changed) on the game it was
// made for: the game reads as NEW, and a second run finds every target
// already changed and changes nothing.
TEST(ChangeListRun, AMadePatchTwice) {
    using installtest::Pseudo;
    const installtest::Files oldFiles = installtest::Game();
    installtest::Files newFiles = oldFiles;
    newFiles["data\\gfx.xf"] = installtest::Gfx(Pseudo(14500, 12));
    newFiles["data\\map.xf"] = xfimage::BuildArchive({{"town.map", Pseudo(3000, 13)}, {"castle.map", Pseudo(7100, 15)}});
    newFiles["data\\notes.txt"] = "Notes of version 1.1.\r\n";
    newFiles["orvex.exe"] = "MZ game executable 1.1" + Pseudo(3000, 14);
    installtest::SetMessages(newFiles, "#1 0 0 0 0 40 1 0\r\nWelcome to the game, version 1.1.\r\n"
                                       "#4999 0 0 0 0 40 1 0\r\nMissing message.\r\n#5000 0 0 0 0 40 1 0\r\n");
    std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("orvex-change-list-e2e-" + std::to_string(getpid()));
    ASSERT_EQ(installtest::MakePatch(ORVEX_PACK_EXE, ORVEX_INSTALLER_EXE, work, oldFiles, newFiles), 0)
        << (work / "make.log").string();

    e2e::Scenario s;
    for (const auto& [name, content] : oldFiles) s.GameFile(name, content);
    s.Shortcut();
    s.Installer((work / "patch.exe").string());
    const std::vector<std::string> archives = {"data\\gfx.xf", "data\\map.xf"};
    Files afterFirst;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
        EXPECT_EQ(o.exitCode, 0);
        Files result = s.GameFiles();
        EXPECT_TRUE(e2e::SameFiles(installtest::Logical(result, archives), installtest::Logical(newFiles, archives)));
        if (run == 0) afterFirst = result;
        if (run == 1) EXPECT_TRUE(e2e::SameFiles(result, afterFirst));
    }
    std::filesystem::remove_all(work);
}

}  // namespace
