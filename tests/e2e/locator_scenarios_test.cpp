// Whole runs of the installer that find the game outside the Windows
// directory: through a shortcut in a Start Menu or on a desktop, beside the
// installer, or in the folder picker.
#include "tests/e2e/scenario.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using e2e::Box;
using e2e::Files;
using e2e::Picker;
using e2e::With;

const Files& kGame = e2e::SmallGame();

const Files& kQuietPatch = e2e::QuietPatch();

const std::vector<Box> kPatched = {e2e::ConfirmationBox(), e2e::CompletedBox()};

// Wine's user folders carry the name of the Unix user.
std::string UserFolder() {
    const passwd* user = getpwuid(getuid());
    return std::string("C:\\users\\") + (user ? user->pw_name : "root");
}

const std::string kCommonPrograms = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
const std::string kCommonDesktop = "C:\\users\\Public\\Desktop";
std::string UserPrograms() { return UserFolder() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"; }
std::string UserDesktop() { return UserFolder() + "\\Desktop"; }

void InstallGame(e2e::Scenario& s) {
    for (const auto& [name, content] : kGame) s.GameFile(name, content);
}

void PackQuietPatch(e2e::Scenario& s) {
    for (const char* name : {"patch.ini", "patch.dat", "orvex.exe"}) s.Payload(name, kQuietPatch.at(name));
}

TEST(Locator, ShortcutInEachFallbackFolder) {
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"all-users Start Menu", kCommonPrograms + "\\Orvex"},
        {"user's Start Menu", UserPrograms() + "\\Games\\Orvex"},
        {"all-users desktop", kCommonDesktop},
        {"user's desktop", UserDesktop()},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << rows[row].first);
        e2e::Scenario s;
        InstallGame(s);
        s.ShortcutIn(rows[row].second);
        PackQuietPatch(s);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, kPatched);
        EXPECT_TRUE(o.pickers.empty());
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, kQuietPatch)));
    }
}

// Shortcuts to two installs: the one found first in the order of the
// search is patched, the other left alone.
TEST(Locator, TheFirstPlaceInTheSearchWins) {
    struct Row {
        const char* label;
        std::string first;   // shortcut to C:\Games\Orvex
        std::string second;  // shortcut to C:\Games\Other
    };
    const std::vector<Row> rows = {
        {"the Windows directory before the all-users Start Menu",
         "C:\\windows\\Start Menu\\Programs\\Orvex", kCommonPrograms},
        {"the all-users Start Menu before the user's", kCommonPrograms, UserPrograms()},
        {"the all-users Start Menu before the user's desktop", kCommonPrograms, UserDesktop()},
        {"the user's Start Menu before the all-users desktop", UserPrograms(), kCommonDesktop},
        {"the all-users desktop before the user's", kCommonDesktop, UserDesktop()},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << rows[row].label);
        e2e::Scenario s;
        s.GameFolder("C:\\Games\\Other");
        InstallGame(s);
        s.ShortcutIn(rows[row].second);
        Files other = s.GameFiles();
        s.GameFolder("C:\\Games\\Orvex");
        InstallGame(s);
        s.ShortcutIn(rows[row].first);
        PackQuietPatch(s);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, kPatched);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, kQuietPatch)));
        EXPECT_TRUE(e2e::SameFiles(s.FilesIn("C:\\Games\\Other"), other));
    }
}

// A file named like the shortcut that does not resolve is passed over: the
// search goes on to the next place.
TEST(Locator, AShortcutThatDoesNotResolveGivesWay) {
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"in the Windows directory", "C:\\windows\\Start Menu\\Programs\\Orvex"},
        {"in the all-users Start Menu", kCommonPrograms},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << rows[row].first);
        e2e::Scenario s;
        InstallGame(s);
        s.WindowsFile(rows[row].second + "\\Orvex.lnk", "not a shortcut");
        s.ShortcutIn(UserDesktop());
        PackQuietPatch(s);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, kPatched);
        EXPECT_TRUE(o.pickers.empty());
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, kQuietPatch)));
    }
}

// No shortcut anywhere; the patch was copied into the game folder and is
// started there.
TEST(Locator, InstallerStartedFromTheGameFolder) {
    e2e::Scenario s;
    InstallGame(s);
    s.InstallerFolder(s.gameFolder());
    PackQuietPatch(s);
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, kPatched);
    EXPECT_TRUE(o.pickers.empty());
    EXPECT_EQ(o.exitCode, 0);
    Files files = s.GameFiles();
    EXPECT_EQ(files.erase("orvex-patch.exe"), 1u);
    EXPECT_TRUE(e2e::SameFiles(files, With(kGame, kQuietPatch)));
}

// Under Wine a user's desktop may lead far away: folder links in circles,
// or a tree as large as a home folder. The search neither follows the links
// nor walks the whole tree, and a shortcut lying in the desktop itself is
// found before any subfolder is entered.
TEST(Locator, DesktopsThatLeadFarAway) {
    namespace fs = std::filesystem;
    struct Row {
        const char* label;
        bool loops;        // links "a" and "b" back to the desktop
        bool largeTree;    // a subfolder of more entries than a search looks at
        bool shortcut;     // Orvex.lnk in the desktop; else the installer runs from the game folder
    };
    const Row rows[] = {
        {"links in circles, no shortcut anywhere", true, false, false},
        {"a large tree beside the shortcut", false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        e2e::Scenario s;
        InstallGame(s);
        const std::string desktop = s.HostPath(UserDesktop());
        fs::create_directories(desktop);
        if (row.loops) {
            fs::create_directory_symlink(".", desktop + "/a");
            fs::create_directory_symlink("..", desktop + "/b");
        }
        if (row.largeTree) {
            for (int folder = 0; folder < 50; ++folder) {
                const std::string sub = desktop + "/large/" + std::to_string(folder);
                fs::create_directories(sub);
                for (int file = 0; file < 100; ++file) std::ofstream(sub + "/" + std::to_string(file));
            }
        }
        if (row.shortcut) s.ShortcutIn(UserDesktop());
        else s.InstallerFolder(s.gameFolder());
        PackQuietPatch(s);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, kPatched);
        EXPECT_TRUE(o.pickers.empty());
        Files files = s.GameFiles();
        files.erase("orvex-patch.exe");
        EXPECT_TRUE(e2e::SameFiles(files, With(kGame, kQuietPatch)));
    }
}

TEST(Locator, PickerCancelledEndsNotFound) {
    e2e::Scenario s;
    InstallGame(s);  // without a shortcut
    PackQuietPatch(s);
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.pickers, (std::vector<Picker>{{e2e::kPickerTitle, "", 0}}));
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::NotFoundBox()}));
    EXPECT_EQ(o.exitCode, 2);  // not found
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), kGame));
    EXPECT_EQ(s.FilesIn("C:\\patch").size(), 1u);  // the installer alone: nothing written
}

// A folder without the game's ini gets a box and the picker again; the
// game folder then found is patched as usual.
TEST(Locator, PickerAsksAgainUntilTheGameFolder) {
    e2e::Scenario s;
    InstallGame(s);
    s.WindowsFile("C:\\Games\\readme.txt", "not a game");
    PackQuietPatch(s);
    s.Pick("C:\\Games").Pick("C:\\Games\\Orvex");
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.pickers, (std::vector<Picker>{{e2e::kPickerTitle, "C:\\Games", 0},
                                              {e2e::kPickerTitle, "C:\\Games\\Orvex", 1}}));
    EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::NoInstallationBox(), e2e::ConfirmationBox(),
                                         e2e::CompletedBox()}));
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(kGame, kQuietPatch)));
    EXPECT_FALSE(s.Exists("C:\\Games\\patch.ini"));  // nothing written into the refused folder
}

}  // namespace
