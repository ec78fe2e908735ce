// Whole runs of the installer over a real path configuration: the game's
// ini, patch.ini, multigen.dat and patch.dat must all load before the
// confirmation dialog; any of them failing ends in "Orvex not found.".
#include "tests/e2e/scenario.h"

#include "paths/archive_assignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using e2e::Box;
using e2e::Files;
using e2e::With;

std::string Record(const std::string& name, const std::string& archive, std::uint8_t cdFlag) {
    ArchiveAssignment record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
    std::memcpy(record.archive, archive.data(), std::min(archive.size(), sizeof record.archive - 1));
    record.cdFlag = cdFlag;
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

const std::string kGameIni =
    "[dircd]\r\nD:\\\r\n"
    "[dirhd]\r\nC:\\Games\\Orvex\r\n"
    "[path]\r\n"
    "music.xf           =hd:data\\\r\n"
    "\r\n"
    "message.dat        =hd:\r\n";

const Files kGame = {
    {"orvex.exe", "MZ original game executable"},
    {"Orvex.ini", kGameIni},
    {"multigen.dat", Record("music.xf", "music.arc", 0) + Record("message.dat", "text.arc", 1)},
    {"data\\music.arc", e2e::Bytes(300, 1)},
};

// The patch's own configuration: a name of the game's ini again (which does
// not move it), one new name, and two assignment records (84 bytes).
const Files kPatch = {
    {"patch.ini",
     "[dirhd]\r\nC:\\Elsewhere\r\n[path]\r\nmusic.xf           =hd:moved\\\r\n"
     "sound.xf           =hd:sound\\\r\n[work]\r\n"},
    {"patch.dat", Record("music.xf", "patch.arc", 0) + Record("message.dat", "", 0)},
    {"orvex.exe", "MZ patched executable"},
};

void Prepare(e2e::Scenario& s, const Files& game, const Files& patch) {
    for (const auto& [name, content] : game) s.GameFile(name, content);
    s.Shortcut();
    for (const auto& [name, content] : patch) s.Payload(name, content);
}

TEST(Paths, CompleteConfigurationReachesTheConfirmation) {
    e2e::Scenario s;
    Prepare(s, kGame, kPatch);
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, kPatch)));
}

TEST(Paths, CancelAtTheConfirmationKeepsThePayload) {
    e2e::Scenario s;
    Prepare(s, kGame, kPatch);
    s.Cancel();
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox()})) << o.log;
    EXPECT_EQ(o.exitCode, 1);  // cancelled
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, kPatch)));
}

// Each way one of the four loads fails; the payload stays in the game folder.
TEST(Paths, FailedLoadMeansNotFound) {
    struct Row {
        const char* what;
        Files game;
        Files patch;
    };
    Files noPatchIni = kPatch;
    noPatchIni.erase("patch.ini");
    Files noPatchDat = kPatch;
    noPatchDat.erase("patch.dat");
    Files noMultigen = kGame;
    noMultigen.erase("multigen.dat");
    Files noGameIni = kGame;
    noGameIni.erase("Orvex.ini");
    const std::vector<Row> rows = {
        {"payload without patch.ini", kGame, noPatchIni},
        {"payload without patch.dat", kGame, noPatchDat},
        {"game without multigen.dat", noMultigen, kPatch},
        {"game without Orvex.ini", noGameIni, kPatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        Prepare(s, row.game, row.patch);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::NotFoundBox()})) << o.log;
        EXPECT_EQ(o.exitCode, 2);  // not found
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(row.game, row.patch)));
    }
}

// A game whose paths do not fit its own fixed fields is found but cannot be
// served: the box names the path as the installer held it (lower case, a
// folder with its backslash) and the field's limit; nothing past the
// extraction runs.
TEST(Paths, PathTooLongForTheGameIsNamed) {
    struct Row {
        const char* what;
        std::string gameFolder;
        Files game;
        std::string path;
        int limit;
    };
    const std::string longName = "Orvex - The Complete Deluxe Edition";  // a game folder of 45 characters
    Files longHdDir = kGame;
    // 40 characters with the backslash: refused rather than cut.
    longHdDir["Orvex.ini"] = "[dirhd]\r\nC:\\Games\\Orvex\\" + std::string(24, 'x') + "\r\n[path]\r\na\r\n";
    Files noHdDir = kGame;
    noHdDir["Orvex.ini"] = "[path]\r\nmusic.xf           =hd:data\\\r\n";
    Files longPathFolder = kGame;
    const std::string deep(50, 'd');
    longPathFolder["Orvex.ini"] = "[dirhd]\r\nC:\\Games\\Orvex\\Deluxe\\Edition\r\n[path]\r\nmusic.xf           =hd:" +
                                  deep + "\\\r\n";
    Files longArchiveName = kGame;
    longArchiveName["multigen.dat"] = Record("music.xf", std::string(20, 'a'), 0);
    const std::vector<Row> rows = {
        {"hard-disk folder of 40 characters", "", longHdDir, "c:\\games\\orvex\\" + std::string(24, 'x') + "\\", 39},
        {"game folder of 45 characters", "C:\\Games\\" + longName, noHdDir,
         "c:\\games\\orvex - the complete deluxe edition\\", 39},
        {"\"[path]\" folder of 81 characters", "", longPathFolder,
         "c:\\games\\orvex\\deluxe\\edition\\" + deep + "\\", 79},
        {"archive name of 20 characters", "", longArchiveName, std::string(20, 'a'), 19},
    };
    ASSERT_EQ(rows[1].path.size(), 45u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        if (!row.gameFolder.empty()) s.GameFolder(row.gameFolder);
        Prepare(s, row.game, kPatch);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{{"Patch search error.",
                                              {"The path " + row.path + " is too long for Orvex (at most " +
                                               std::to_string(row.limit) + " characters)."}}}))
            << o.log;
        EXPECT_EQ(o.exitCode, 7);  // a path too long for the game
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(row.game, kPatch)));
    }
}

}  // namespace
