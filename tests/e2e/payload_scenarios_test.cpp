// Whole runs of the installer: locating the game and writing the payload.
#include "tests/e2e/scenario.h"

#include "payload/payload_format.h"

#include <gtest/gtest.h>

namespace {

using e2e::Box;
using e2e::Files;
using e2e::With;

// The small game install with one data file.
const Files kGame = With(e2e::SmallGame(), {{"data\\level1.dat", e2e::Bytes(3000, 1)}});

void InstallGame(e2e::Scenario& s, const Files& files = kGame) {
    for (const auto& [name, content] : files) s.GameFile(name, content);
}

TEST(Locate, NoShortcutMeansNotFoundAndNothingWritten) {
    e2e::Scenario s;
    InstallGame(s);
    s.Payload("patch.ini", "[work]\r\n").Payload("orvex.exe", "MZ new");
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::NotFoundBox()}));
    EXPECT_EQ(o.exitCode, 2);  // not found
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), kGame));
}

TEST(Payload, EveryFileWrittenByteExact) {
    // No patch.ini in this payload: the files are written, then the
    // configuration cannot be loaded and the run ends in "not found".
    const Files payload = {
        {"patch.dat", e2e::Bytes(84, 2)},
        {"empty.txt", ""},
        {"block.bin", e2e::Bytes(10240, 3)},
        {"blockplus.bin", e2e::Bytes(10241, 4)},
        {"orvex.exe", "MZ patched executable " + e2e::Bytes(70000, 5)},
        {"data\\readme.txt", "read me\r\n"},
    };
    e2e::Scenario s;
    InstallGame(s);
    s.Shortcut();
    for (const char* name : {"patch.dat", "empty.txt", "block.bin", "blockplus.bin", "orvex.exe", "data\\readme.txt"}) {
        s.Payload(name, payload.at(name));
    }
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::NotFoundBox()}));
    EXPECT_EQ(o.exitCode, 2);  // not found
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, payload)));
}

TEST(Payload, UnfilledBuildExtractsNothing) {
    e2e::Scenario s;
    InstallGame(s);
    s.Shortcut().Unfilled();
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::NotFoundBox()}));
    EXPECT_EQ(o.exitCode, 2);  // not found
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), kGame));
    // Nor beside the installer, in the directory it was started in.
    EXPECT_EQ(s.FilesIn("C:\\patch").size(), 1u);
}

TEST(Payload, RefusedNameStopsTheRest) {
    e2e::Scenario s;
    InstallGame(s);
    s.Shortcut();
    s.Payload("a.txt", "first").Payload("b.bin", e2e::Bytes(20000, 6));
    s.Payload("evil.txt", "climbs out").RawEntryName(2, "..\\evil.txt");
    s.Payload("d.txt", "after");
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::NotFoundBox()}));
    EXPECT_EQ(o.exitCode, 2);  // not found
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, {{"a.txt", "first"}, {"b.bin", e2e::Bytes(20000, 6)}})));
    EXPECT_FALSE(s.Exists("C:\\Games\\evil.txt"));
}

// An installer damaged after packing (a bad download) is refused before it
// writes anything; one whose area has no integrity record, as another tool
// fills it, is written as it is.
TEST(Payload, DamagedInstallerWritesNothing) {
    const std::string exe = "MZ patched executable " + e2e::Bytes(30000, 7);
    const Files payload = {{"patch.dat", ""}, {"orvex.exe", exe}, {"patch.ini", "[work]\r\n"}};
    const std::size_t exeData = 24 + 0 + 24;
    const std::size_t iniSize = exeData + exe.size() + 20;
    struct Row {
        const char* what;
        std::size_t offset;  // inside the area
        std::string bytes;
        bool damaged;
    };
    const Row rows[] = {
        {"a flipped byte in the executable's data", exeData + 1000, std::string(1, exe[1000] ^ '\x5a'), true},
        // The last entry grows into the filler: the list still ends at a '.'.
        {"patch.ini's size field changed", iniSize, std::string("\x0f\0\0\0", 4), true},
        {"the record's CRC changed", payload::kIntegrityOffset + 8, "\x01\x02", true},
        {"no record at all", payload::kIntegrityOffset, std::string(sizeof(payload::PayloadIntegrity), '.'),
         false},
        // Only filler at the record's place means "no record": a changed tag
        // no longer switches the check off.
        {"one byte of the record's tag changed", payload::kIntegrityOffset + 3, "2", true},
        {"the record's place filler but for one byte", payload::kIntegrityOffset,
         std::string(sizeof(payload::PayloadIntegrity) - 1, '.') + "x", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        InstallGame(s);
        s.Shortcut();
        for (const char* name : {"patch.dat", "orvex.exe", "patch.ini"}) s.Payload(name, payload.at(name));
        s.DamageArea(row.offset, row.bytes);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.exitCode, row.damaged ? 3 : 0);
        if (row.damaged) {
            EXPECT_EQ(o.boxes, (std::vector<Box>{{"Patch error.", {"This patch file is damaged. Please download it again."}}}))
                << o.log;
            EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), kGame));
        } else {
            EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
            EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, payload)));
        }
    }
}

}  // namespace
