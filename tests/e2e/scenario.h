// End-to-end scenarios: a whole installer run in a Wine prefix of its own.
//
// A scenario describes a game install, the files to pack into the
// installer and how to answer its boxes; Run() makes the shortcut, packs the
// installer with orvex-pack, starts it through the driver (which records
// and answers every box) and returns what the user saw. The test then
// compares files byte for byte and the boxes exactly:
//
//   e2e::Scenario s;                       // fresh prefix, named after the test
//   s.GameFile("Orvex.ini", "[dirhd]\r\n...");
//   s.Shortcut();                          // Orvex.lnk -> C:\Games\Orvex\orvex.exe
//   s.Payload("patch.ini", "...");
//   e2e::Outcome o = s.Run();
//   EXPECT_EQ(o.boxes, (std::vector<e2e::Box>{e2e::NotFoundBox()}));
//   EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), expected));
//
// Windows paths name files in the scenario's prefix (drive C: only).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// Relative path below a folder ('\' separated) -> content.
using Files = std::map<std::string, std::string>;

struct Box {
    std::string caption;
    std::vector<std::string> texts;  // the box's static texts, in order
};
bool operator==(const Box& a, const Box& b);
void PrintTo(const Box& box, std::ostream* out);

// A folder picker the installer opened, and how it was answered.
struct Picker {
    std::string caption;
    std::string folder;         // typed into it; empty: cancelled
    std::size_t boxesBefore;    // boxes shown before it
};
bool operator==(const Picker& a, const Picker& b);
void PrintTo(const Picker& picker, std::ostream* out);

// The boxes of the installer's outcomes.
Box NotFoundBox();       // "Patch search error." / "Orvex not found."
Box NoInstallationBox(); // "Patch search error." / "This folder holds no Orvex installation."
Box ConfirmationBox();   // the confirmation dialog
Box CompletedBox();      // "My congratulations!" / "Orvex patch completed."
// "Patch error." / "Orvex patch was not completed: <failed> of <attempted> changes failed."
Box NotCompletedBox(int failed, int attempted);
// "Patch error." / "Cannot change <path>: <reason>"
Box FailureBox(const std::string& path, const std::string& reason);
// "Patch error." / "<path> is in use by another program. ..." (Retry, Cancel)
Box HeldBox(const std::string& path);

// The caption of the picker that asks for the game folder.
extern const char kPickerTitle[];

struct Outcome {
    std::vector<Box> boxes;  // in the order shown
    std::vector<Picker> pickers;
    int exitCode = -1;       // the installer's; -1 when it did not end
    bool timedOut = false;
    bool killed = false;     // ended from outside by a kill point
    std::vector<std::string> windows;  // with WatchWindows: "class: title" of each window seen
    std::string log;         // the driver's record, for messages
};

class Scenario {
public:
    // A fresh copy of the Wine prefix, named after the running test.
    Scenario();
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // The game folder (default C:\Games\Orvex\); call before GameFile.
    Scenario& GameFolder(const std::string& windowsFolder);
    // A file of the game install; folders are made as needed.
    Scenario& GameFile(const std::string& relative, const std::string& content);
    // Any file in the prefix, by Windows path.
    Scenario& WindowsFile(const std::string& windowsPath, const std::string& content);
    // Orvex.lnk in a folder below the Windows directory, pointing at target
    // (default: orvex.exe in the game folder).
    Scenario& Shortcut(const std::string& belowWindows = "Start Menu\\Programs\\Orvex",
                       const std::string& target = "");
    // Orvex.lnk in any folder (a Windows path), made if missing.
    Scenario& ShortcutIn(const std::string& windowsFolder, const std::string& target = "");
    // Where the installer is put and started from (default C:\patch\).
    Scenario& InstallerFolder(const std::string& windowsFolder);
    // The next answer to the folder picker: the folder typed into its name
    // box. Pickers beyond the answers given are cancelled.
    Scenario& Pick(const std::string& windowsFolder);
    // An entry packed into the installer, in the order of the calls; name as
    // stored (may carry a folder part).
    Scenario& Payload(const std::string& name, const std::string& content);
    // Stores entry index under name, bypassing the packer's checks (to build
    // installers the packer refuses to make), in an area without integrity
    // record, as another tool would fill it.
    Scenario& RawEntryName(std::size_t index, const std::string& name);
    // Overwrites bytes of the packed area from offset (inside the area) on,
    // after packing, as a bad download would; the integrity record stays.
    Scenario& DamageArea(std::size_t offset, const std::string& bytes);
    // Packs every payload file into the block after the program
    // (orvex-pack pack --block), none into the area.
    Scenario& AllInBlock();
    // Changes the packed installer's bytes before the run (exe: the whole
    // file; area: the offset of its payload area), as a bad download or a
    // test's own block would.
    Scenario& EditInstaller(std::function<void(std::string& exe, std::size_t area)> edit);
    // Runs the installer as built, with its area unfilled.
    Scenario& Unfilled();
    // Runs this installer, already packed (a host path), in place of one
    // packed from the Payload() entries.
    Scenario& Installer(const std::string& hostPath);
    // Answers the confirmation dialog with Cancel.
    Scenario& Cancel();
    // The installer's current directory at start (made if missing); default
    // the folder the installer lies in.
    Scenario& StartIn(const std::string& windowsFolder);
    // The driver holds the file open without sharing while the installer
    // runs, until an answer "release-retry" lets it go.
    Scenario& Hold(const std::string& windowsPath);
    // The next runs hold no file.
    Scenario& Release();
    // The text behind the installer's name on its command line.
    Scenario& Args(const std::string& arguments);
    // The driver lets the held files go once the file windowsPath holds text.
    Scenario& ReleaseWhen(const std::string& windowsPath, const std::string& text);
    // The driver records every window of the installer (Outcome::windows).
    Scenario& WatchWindows();
    // Answers of the first boxes in the order shown: "ok", "cancel", "retry"
    // or "release-retry"; later boxes get OK (Cancel where there is no OK).
    Scenario& Answers(const std::vector<std::string>& answers);
    // For the next Run only: the driver ends the installer from outside (as
    // a crash or power cut would) once the file windowsPath holds at least
    // bytes bytes (0: once it exists), once the file windowsPath, seen during
    // the run, is gone (KillWhenGone), or afterMs milliseconds after the
    // first box was answered (KillAfter).
    Scenario& KillWhen(const std::string& windowsPath, std::uint64_t bytes);
    Scenario& KillWhenGone(const std::string& windowsPath);
    Scenario& KillAfter(unsigned afterMs);
    // Makes a folder below the game folder a file system of its own with
    // room for bytes (rounded up to whole pages): a small disk that fills
    // up. Call before the game files that go into it.
    Scenario& SmallFolder(const std::string& relative, std::size_t bytes);
    // Every Wine program of the scenario prefers a native DLL of this name
    // (without ".dll") to Wine's own, as on Windows where every DLL is one:
    // a DLL of that name found on the search path is then loaded.
    Scenario& PreferNativeDll(const std::string& name);
    // The platform's own description of a system error code, as a box
    // shows it.
    std::string Describe(unsigned code);

    Outcome Run();

    // Every file below the game folder (names lower case: the file system
    // is case-blind for the installer).
    Files GameFiles() const;
    // Every file below a Windows folder.
    Files FilesIn(const std::string& windowsFolder) const;
    bool Exists(const std::string& windowsPath) const;
    // The lines of the installer's log at windowsPath, each without the
    // time in front; none when there is no such file.
    std::vector<std::string> LogLines(const std::string& windowsPath) const;
    std::string HostPath(const std::string& windowsPath) const;
    const std::string& gameFolder() const { return gameFolder_; }

private:
    bool Wine(const std::vector<std::string>& args, const std::string& what);
    void SeparateFromHostHome();
    bool BuildInstaller(const std::string& target);

    std::string name_;
    std::string root_;     // per-scenario work folder beside the prefix
    std::string prefix_;
    std::string gameFolder_ = "C:\\Games\\Orvex\\";
    std::string startIn_;
    std::string installerFolder_ = "C:\\patch\\";
    std::vector<std::string> picks_;
    std::vector<std::pair<std::string, std::string>> payload_;
    std::map<std::size_t, std::string> rawNames_;
    std::vector<std::pair<std::size_t, std::string>> damage_;
    std::vector<std::string> held_;
    std::vector<std::string> answers_;
    std::vector<std::string> killArgs_;  // for the next Run
    std::vector<std::string> driverArgs_;  // --args, --release-when, --windows
    std::vector<std::string> mounts_;  // host folders to unmount at the end
    std::string dllOverrides_;  // added to WINEDLLOVERRIDES
    std::vector<std::function<void(std::string&, std::size_t)>> edits_;
    bool allInBlock_ = false;
    bool unfilled_ = false;
    std::string installer_;  // a packed installer to run as it is
    bool cancel_ = false;
    bool serverStarted_ = false;
};

// Compares file sets: names case-blind, contents byte for byte. On a
// difference it says which files are missing, unexpected or differ (with
// sizes and the first differing offset).
::testing::AssertionResult SameFiles(const Files& actual, const Files& expected);

// files with every file of more added, or put in place of the one of that
// name.
Files With(Files files, const Files& more);

// A small game install: enough for the installer to find the game and load
// its configuration (the executable, Orvex.ini, an empty multigen.dat).
const Files& SmallGame();
// A payload whose script does nothing (patch.ini, patch.dat, a new
// executable): the run goes through every step.
const Files& QuietPatch();

// Deterministic content of n bytes, every byte value likely.
std::string Bytes(std::size_t n, unsigned seed);

}  // namespace e2e
