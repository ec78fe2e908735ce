// Whole runs of the installer started with arguments: silent runs, the game
// folder given on the command line, exit codes and the run's log.
#include "tests/e2e/scenario.h"

#include "payload/block_format.h"
#include "payload/payload_format.h"
#include "tests/e2e/change_list_installer.h"
#include "tests/support/block_fixture.h"
#include "tests/support/test_block.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using e2e::Box;
using e2e::Files;
using e2e::With;

const char kLog[] = "C:\\orvex-e2e\\run.log";
const char kExe[] = "C:\\Games\\Orvex\\orvex.exe";
const char kHeldText[] =
    "C:\\Games\\Orvex\\orvex.exe is in use by another program. Close Orvex and choose Retry, or Cancel to "
    "skip this change.";
constexpr unsigned kDiskFull = 112;  // ERROR_DISK_FULL
constexpr std::size_t kPage = 4096;

const Files& kGame = e2e::SmallGame();
const Files& kPatch = e2e::QuietPatch();
const std::string kBig = e2e::Bytes(64 * 1024, 9);
const Files kBlockFiles = {{"data\\new\\a.bin", e2e::Bytes(50000, 3)}};

void Install(e2e::Scenario& s) {
    for (const auto& [name, content] : kGame) s.GameFile(name, content);
    for (const char* name : {"patch.ini", "patch.dat", "orvex.exe"}) s.Payload(name, kPatch.at(name));
}

// Each of expected is the start of a line of lines, in this order; the log
// ends with the outcome.
::testing::AssertionResult LogHolds(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& expected, const std::string& outcome) {
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < expected.size() && line.compare(0, expected[next].size(), expected[next]) == 0) ++next;
    }
    std::string all;
    for (const std::string& line : lines) all += "  " + line + "\n";
    if (next < expected.size()) {
        return ::testing::AssertionFailure() << "the log has no line \"" << expected[next]
                                             << "\" where expected; it reads:\n" << all;
    }
    if (lines.empty() || lines.back() != outcome) {
        return ::testing::AssertionFailure() << "the log does not end with \"" << outcome << "\":\n" << all;
    }
    return ::testing::AssertionSuccess();
}

struct SilentRow {
    const char* what;
    std::string args;
    void (*prepare)(e2e::Scenario&);
    int exitCode;
    Files (*files)(e2e::Scenario&);   // the game folder afterwards
    std::vector<std::string> log;     // starts of lines, in order
    std::string outcome;              // the log's last line
};

void Plain(e2e::Scenario& s) { Install(s); }
void Spaced(e2e::Scenario& s) {
    s.GameFolder("C:\\Program Files\\Orvex Game\\");
    Install(s);
}
void Shortcut(e2e::Scenario& s) {
    Install(s);
    s.Shortcut();
}
// The area's files and a block after the program with a file in a new folder.
void WithBlock(e2e::Scenario& s) {
    Install(s);
    s.EditInstaller([](std::string& exe, std::size_t area) {
        std::vector<testblock::Item> items;
        for (const auto& [name, content] : kBlockFiles) items.push_back({name, content});
        std::string block = testblock::Bytes(items);
        std::string record = testblock::Record(exe.size(), block, items);
        exe.replace(area + payload::BlockRecordOffsetOf(payload::kAreaSize), record.size(), record);
        exe += block;
    });
}
void Damaged(e2e::Scenario& s) {
    Install(s);
    s.DamageArea(payload::kIntegrityOffset + 8, "\x01\x02");  // the record's CRC
}
void HeldThenReleased(e2e::Scenario& s) {
    Install(s);
    s.Hold(kExe).ReleaseWhen(kLog, "-> Retry (silent");
}
void Held(e2e::Scenario& s) {
    Install(s);
    s.Hold(kExe);
}
// A small disk under data: the big payload file does not fit.
void SmallDisk(e2e::Scenario& s) {
    s.SmallFolder("data", 4 * kPage);
    for (const auto& [name, content] : kGame) s.GameFile(name, content);
    // An area entry with a folder, as an area filled by another tool holds
    // it: the packer puts such a name into the block, whose free space is
    // checked before the first write.
    s.Payload("patch.ini", kPatch.at("patch.ini")).Payload("data\\big.bin", kBig).RawEntryName(1, "data\\big.bin");
}

// The game folder on a disk too small for what the patch writes.
void NoRoom(e2e::Scenario& s) {
    s.SmallFolder("", 16 * kPage);
    for (const auto& [name, content] : kGame) s.GameFile(name, content);
    s.Payload("patch.ini", kPatch.at("patch.ini")).Payload("data\\big.bin", e2e::Bytes(200000, 8));
}

// A change-list patch from 1.0 to 1.1 that changes readme.txt.
const std::string kReadme1 = "Orvex 1.0 read me\r\n", kReadme2 = "Orvex 1.1 read me, now longer\r\n";
void ChangeList(e2e::Scenario& s, const std::string& readme) {
    for (const auto& [name, content] : kGame) s.GameFile(name, content);
    s.GameFile("readme.txt", readme);
    const std::vector<payload::ListedChange> changes = {
        {payload::ChangeKind::kFile, "readme.txt", "", blockfix::StateOf(kReadme2),
         {{blockfix::StateOf(kReadme1), payload::ContentSource::kBlockItem, "readme", "", ""}}}};
    std::string path = s.HostPath("C:\\built\\patch.exe");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    e2e::WriteInstaller(path, payload::WriteChangeList("1.0", "1.1", changes), {{"readme", kReadme2, ""}});
    s.Installer(path);
}
void ChangeListOn1_0(e2e::Scenario& s) { ChangeList(s, kReadme1); }
void ChangeListOnAnother(e2e::Scenario& s) { ChangeList(s, "a read me of another version"); }
void ChangeListHeld(e2e::Scenario& s) {
    ChangeList(s, kReadme1);
    s.Hold("C:\\Games\\Orvex\\readme.txt");
}

Files Unchanged(e2e::Scenario&) { return kGame; }
Files Readme1(e2e::Scenario&) { return With(kGame, {{"readme.txt", kReadme1}}); }
Files Readme2(e2e::Scenario&) { return With(kGame, {{"readme.txt", kReadme2}}); }
Files ReadmeOther(e2e::Scenario&) { return With(kGame, {{"readme.txt", "a read me of another version"}}); }
Files Patched(e2e::Scenario&) { return With(kGame, kPatch); }
Files PatchedWithBlock(e2e::Scenario&) { return With(With(kGame, kPatch), kBlockFiles); }
Files ExeKept(e2e::Scenario&) {
    Files files = With(kGame, kPatch);
    files["orvex.exe"] = kGame.at("orvex.exe");
    return files;
}
Files IniWritten(e2e::Scenario&) { return With(kGame, {{"patch.ini", kPatch.at("patch.ini")}}); }

// Runs each row silently and checks its exit code, the game folder, the log
// and that the driver found no box, picker or window at any time.
void RunSilently(const std::vector<SilentRow>& rows) {
    for (const SilentRow& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        row.prepare(s);
        s.Args(row.args).WatchWindows();
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.exitCode, row.exitCode) << o.log;
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), row.files(s)));
        EXPECT_TRUE(LogHolds(s.LogLines(kLog), row.log, row.outcome));
        EXPECT_TRUE(o.boxes.empty()) << o.log;
        EXPECT_TRUE(o.pickers.empty()) << o.log;
        EXPECT_TRUE(o.windows.empty()) << o.log;
    }
}

// The folders of the table's game: C:\Games\Orvex\ unless the row moves it.
TEST(Silent, RunsEndWithTheirExitCodeTheGameAsExpectedAndTheirLog) {
    const std::string folder = "/D=C:\\Games\\Orvex";
    const std::string log = "/LOG=" + std::string(kLog);
    const std::vector<SilentRow> rows = {
        {"completed", "/S " + log + " " + folder, Plain, 0, Patched,
         {"Orvex patch installer ", "command line: /S /LOG=C:\\orvex-e2e\\run.log /D=C:\\Games\\Orvex",
          "Windows ", "search: the folder of /D=: found",
          "game folder: C:\\Games\\Orvex\\", "payload: the integrity record holds (CRC-32)",
          "payload file C:\\Games\\Orvex\\orvex.exe: 21 bytes written",
          "confirmation -> OK (silent)", "box \"My congratulations!\": Orvex patch completed. -> OK (silent)"},
         "outcome: completed, exit code 0"},
        {"a folder with spaces, case-blind options", "-s -log=" + std::string(kLog) + " /d=C:\\Program Files\\Orvex Game",
         Spaced, 0, Patched, {"game folder: C:\\Program Files\\Orvex Game\\"}, "outcome: completed, exit code 0"},
        {"a quoted folder", "/S " + log + " /D=\"C:\\Program Files\\Orvex Game\\\"", Spaced, 0, Patched,
         {"game folder: C:\\Program Files\\Orvex Game\\"}, "outcome: completed, exit code 0"},
        {"a block after the program", "/S " + log + " " + folder, WithBlock, 0, PatchedWithBlock,
         {"payload: the block after the program holds (items: 1, its index's SHA-256 checked)",
          "payload file C:\\Games\\Orvex\\data\\new\\a.bin: 50000 bytes staged, SHA-256 holds"},
         "outcome: completed, exit code 0"},
        {"found by the search", "/S " + log, Shortcut, 0, Patched,
         {"search: the Windows folder: found "}, "outcome: completed, exit code 0"},
        // Nobody to ask: no folder picker.
        {"nothing found by the search", "/S " + log, Plain, 2, Unchanged,
         {"search: the installer's folder: nothing found",
          "box \"Patch search error.\": Orvex not found. -> OK (silent)"},
         "outcome: game not found, exit code 2"},
        {"a folder without the game", "/S " + log + " /D=C:\\Games", Plain, 2, Unchanged,
         {"search: the folder of /D=: nothing found",
          "box \"Patch search error.\": Orvex not found. -> OK (silent)"},
         "outcome: game not found, exit code 2"},
        // The folder's full path with the game's ini below it takes at most
        // 255 characters: the folder takes 245 and its final backslash.
        {"a folder too long for the game", "/S " + log + " /D=C:\\" + std::string(252, 'a'), Plain, 7, Unchanged,
         {"search: the folder of /D= is too long: C:\\aaa",
          "box \"Patch search error.\": The path C:\\" + std::string(252, 'a') +
              " is too long for Orvex (at most 245 characters). -> OK (silent)"},
         "outcome: path too long, exit code 7"},
        {"the game in a folder of 246 characters", "/S " + log + " /D=C:\\" + std::string(243, 'g'),
         [](e2e::Scenario& s) {
             s.GameFolder("C:\\" + std::string(243, 'g') + "\\");
             Install(s);
         },
         7, Unchanged,
         {"box \"Patch search error.\": The path C:\\" + std::string(243, 'g') +
          " is too long for Orvex (at most 245 characters). -> OK (silent)"},
         "outcome: path too long, exit code 7"},
        // readme.txt~new, the name the change stages, takes the 259th.
        {"a change list on a game in a folder of 244 characters", "/S " + log + " /D=C:\\" + std::string(241, 'g'),
         [](e2e::Scenario& s) {
             s.GameFolder("C:\\" + std::string(241, 'g') + "\\");
             ChangeListOn1_0(s);
         },
         0, Readme2, {"change made: file readme.txt: 19 bytes -> 31 bytes"}, "outcome: completed, exit code 0"},
        {"a damaged installer", "/S " + log + " " + folder, Damaged, 3, Unchanged,
         {"payload: the integrity record does not hold",
          "box \"Patch error.\": This patch file is damaged. Please download it again. -> OK (silent)"},
         "outcome: installer damaged, exit code 3"},
        {"a change list", "/S " + log + " " + folder, ChangeListOn1_0, 0, Readme2,
         {"change list: 1 changes, Orvex 1.0 to 1.1", "change list checked: 1 to change",
          "confirmation -> OK (silent)", "change made: file readme.txt: 19 bytes -> 31 bytes",
          "box \"My congratulations!\": Orvex patch completed. -> OK (silent)"},
         "outcome: completed, exit code 0"},
        {"a game of another version", "/S " + log + " " + folder, ChangeListOnAnother, 4, ReadmeOther,
         {"box \"Patch error.\": This patch changes Orvex 1.0 to 1.1. These files are not as the patch expects: "
          "readme.txt -> OK (silent)"},
         "outcome: wrong game version, exit code 4"},
        {"not enough free space", "/S " + log + " " + folder, NoRoom, 5, Unchanged,
         {"free space: ", "box \"Patch error.\": There is not enough free space on C: for the patch: 1 MB are needed"},
         "outcome: not enough free space, exit code 5"},
        {"a bad argument", "/S " + log + " /X " + folder, Plain, 8, Unchanged,
         {"box \"Orvex patch\": Unknown command line argument: /X  Options: /S\tsilent"},
         "outcome: bad command line, exit code 8"},
        {"the list of options", "/S " + log + " /?", Plain, 0, Unchanged,
         {"box \"Orvex patch\": Options: /S\tsilent: no window and no questions /D=FOLDER\t"},
         "outcome: completed, exit code 0"},
    };
    RunSilently(rows);
}

// A held file in a silent run is tried again for up to 30 seconds: let go
// while it waits (the test releases it once the log says so), the patch
// completes; held throughout, the change counts as cancelled.
TEST(Silent, HeldFileTriedAgainThenGivenUp) {
    const std::string args = "/S /LOG=" + std::string(kLog) + " /D=C:\\Games\\Orvex";
    RunSilently({
        {"a held file released while it is tried again", args, HeldThenReleased, 0, Patched,
         {std::string("box \"Patch error.\": ") + kHeldText + " -> Retry (silent: tried again for up to 30 s)",
          "payload file C:\\Games\\Orvex\\orvex.exe: 21 bytes written",
          "box \"My congratulations!\": Orvex patch completed. -> OK (silent)"},
         "outcome: completed, exit code 0"},
        {"a file held throughout", args, Held, 6, ExeKept,
         {std::string("box \"Patch error.\": ") + kHeldText + " -> Retry (silent: tried again for up to 30 s)",
          std::string("box \"Patch error.\": ") + kHeldText + " -> Cancel (silent: still held)",
          "change failed: C:\\Games\\Orvex\\orvex.exe: held by another program",
          "box \"Patch error.\": Orvex patch was not completed: 1 of 3 changes failed. -> OK (silent)"},
         "outcome: changes failed, exit code 6"},
        {"a change list's file held throughout", args, ChangeListHeld, 6, Readme1,
         {"box \"Patch error.\": C:\\Games\\Orvex\\readme.txt is in use by another program.",
          "change list: given up at a file another program holds"},
         "outcome: changes failed, exit code 6"},
    });
}

// The disk fills while a payload file is written (a disk of its own below the
// game folder, which the free-space check of the game's drive does not
// see): the change fails with the system's reason, and the part written
// stays (a rerun writes it whole).
TEST(Silent, FullDiskFailsTheChangeWithTheSystemsReason) {
    e2e::Scenario s;
    SmallDisk(s);
    s.Args("/S /LOG=" + std::string(kLog) + " /D=C:\\Games\\Orvex").WatchWindows();
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.exitCode, 6) << o.log;
    Files files = s.GameFiles();
    ASSERT_EQ(files.count("data\\big.bin"), 1u);
    EXPECT_LT(files["data\\big.bin"].size(), kBig.size());
    EXPECT_EQ(files["data\\big.bin"], kBig.substr(0, files["data\\big.bin"].size()));
    files.erase("data\\big.bin");
    EXPECT_TRUE(e2e::SameFiles(files, IniWritten(s)));
    const std::string path = "C:\\Games\\Orvex\\data\\big.bin";
    EXPECT_TRUE(LogHolds(s.LogLines(kLog),
                         {"payload file C:\\Games\\Orvex\\patch.ini: 8 bytes written",
                          "change failed: " + path + ": " + s.Describe(kDiskFull),
                          "box \"Patch error.\": Cannot change " + path + ": " + s.Describe(kDiskFull)},
                         "outcome: changes failed, exit code 6"));
    EXPECT_TRUE(o.boxes.empty()) << o.log;
    EXPECT_TRUE(o.windows.empty()) << o.log;
}

// A log that cannot be written does not stop the patch.
TEST(Silent, LogThatCannotBeWrittenDoesNotStopThePatch) {
    e2e::Scenario s;
    Install(s);
    s.Args("/S \"/LOG=C:\\no such folder\\run.log\" /D=C:\\Games\\Orvex");
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.exitCode, 0) << o.log;
    EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), Patched(s)));
    EXPECT_FALSE(s.Exists("C:\\no such folder"));
}

// With the window: the log names every box the user saw, with the answer.
TEST(RunLog, MatchesTheBoxesOfARunWithTheWindow) {
    struct Row {
        const char* what;
        std::string args;  // beside the log's place
        void (*prepare)(e2e::Scenario&);
        std::vector<std::string> answers;  // the driver's, of the boxes in order
        int exitCode;
        Files (*files)(e2e::Scenario&);
    };
    const std::vector<Row> rows = {
        {"completed", "", Shortcut, {"ok", "ok"}, 0, Patched},
        {"a held file answered Cancel", "",
         [](e2e::Scenario& s) {
             Shortcut(s);
             s.Hold(kExe);
         },
         {"cancel", "ok"}, 6, ExeKept},
        {"cancelled at the confirmation", "", Shortcut, {"cancel"}, 1, Patched},
        {"a bad argument", " -x", Shortcut, {"ok"}, 8, Unchanged},
        {"the list of options", " /?", Shortcut, {"ok"}, 0, Unchanged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        row.prepare(s);
        s.Args("/LOG=" + std::string(kLog) + row.args).Answers(row.answers);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.exitCode, row.exitCode) << o.log;
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), row.files(s)));
        ASSERT_EQ(o.boxes.size(), row.answers.size()) << o.log;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < o.boxes.size(); ++i) {
            const std::string answer = row.answers[i] == "ok" ? "OK" : "Cancel";
            if (o.boxes[i] == e2e::ConfirmationBox()) {
                expected.push_back("confirmation -> " + answer);
                continue;
            }
            ASSERT_EQ(o.boxes[i].texts.size(), 1u);
            std::string text = o.boxes[i].texts[0];
            for (char& c : text) {
                if (c == '\n' || c == '\r') c = ' ';  // the log keeps one line per event
            }
            expected.push_back("box \"" + o.boxes[i].caption + "\": " + text + " -> " + answer);
        }
        std::vector<std::string> logged;
        for (const std::string& line : s.LogLines(kLog)) {
            if (line.rfind("box ", 0) == 0 || line.rfind("confirmation ", 0) == 0) logged.push_back(line);
        }
        EXPECT_EQ(logged, expected);
    }
}

// Started without arguments: the log goes to the user's temporary folder,
// and the one there before is kept as "Orvex patch.1.log".
TEST(RunLog, DefaultPlaceKeepsThePreviousRun) {
    e2e::Scenario s;
    Shortcut(s);
    auto find = [&](const std::string& name) {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(s.HostPath("C:\\users"), ec)) {
            if (e.path().filename() == name) return e.path().string();
        }
        return std::string();
    };
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    e2e::Outcome first = s.Run();
    EXPECT_EQ(first.exitCode, 0) << first.log;
    const std::string log = find("Orvex patch.log");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.find("Temp"), std::string::npos) << log;
    const std::string firstLog = read(log);
    EXPECT_NE(firstLog.find("  command line: \r\n"), std::string::npos) << firstLog;
    EXPECT_NE(firstLog.find("  outcome: completed, exit code 0\r\n"), std::string::npos) << firstLog;

    s.Cancel();
    e2e::Outcome second = s.Run();
    EXPECT_EQ(second.exitCode, 1) << second.log;
    EXPECT_EQ(read(find("Orvex patch.1.log")), firstLog);
    EXPECT_NE(read(log).find("  outcome: cancelled, exit code 1\r\n"), std::string::npos);
}

}  // namespace
