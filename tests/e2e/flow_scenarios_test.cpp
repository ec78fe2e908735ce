// Whole runs of the installer: the outcomes after the game was found.
#include "tests/e2e/scenario.h"

#include <gtest/gtest.h>

namespace {

using e2e::Box;
using e2e::Files;
using e2e::With;

const Files& kGame = e2e::SmallGame();

const Files& kQuietPatch = e2e::QuietPatch();

void Prepare(e2e::Scenario& s) {
    for (const auto& [name, content] : kGame) s.GameFile(name, content);
    s.Shortcut();
    for (const char* name : {"patch.ini", "patch.dat", "orvex.exe"}) s.Payload(name, kQuietPatch.at(name));
}

TEST(Flow, ConfirmedRunEndsCompleted) {
    e2e::Scenario s;
    Prepare(s);
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()}));
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, kQuietPatch)));
}

TEST(Flow, CancelEndsTheRunAndKeepsThePayload) {
    e2e::Scenario s;
    Prepare(s);
    s.Cancel();
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox()}));
    EXPECT_EQ(o.exitCode, 1);  // cancelled
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, kQuietPatch)));
}

TEST(Flow, MissingGameConfigurationAfterExtraction) {
    e2e::Scenario s;
    s.GameFile("orvex.exe", "MZ original");
    s.Shortcut();
    s.Payload("patch.ini", "[work]\r\n").Payload("patch.dat", "");
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::NotFoundBox()}));
    EXPECT_EQ(o.exitCode, 2);  // not found
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(),
                               {{"orvex.exe", "MZ original"}, {"patch.ini", "[work]\r\n"}, {"patch.dat", ""}}));
}

// A build never filled reads patch.ini and patch.dat from the directory it
// was started in, and writes nothing into the game folder.
TEST(Flow, UnfilledBuildReadsPatchFilesFromStartDirectory) {
    e2e::Scenario s;
    for (const auto& [name, content] : kGame) s.GameFile(name, content);
    s.Shortcut().Unfilled().StartIn("C:\\work");
    s.WindowsFile("C:\\work\\patch.ini", "[work]\r\n").WindowsFile("C:\\work\\patch.dat", "");
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()}));
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), kGame));
}

// A game folder with blanks in its name, found through a shortcut deep in
// the Windows tree.
TEST(Flow, ShortcutDeepInTheWindowsTree) {
    e2e::Scenario s;
    s.GameFolder("C:\\Program Files\\Orvex Game");
    for (const auto& [name, content] : kGame) s.GameFile(name, content);
    s.Shortcut("Start Menu\\Programs\\Games\\Orvex Game");
    for (const char* name : {"patch.ini", "patch.dat", "orvex.exe"}) s.Payload(name, kQuietPatch.at(name));
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()}));
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, kQuietPatch)));
}

}  // namespace
