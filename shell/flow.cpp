// The installer's entry and its whole run: open the status window, find the
// game (through its shortcut, beside the installer, or by asking), write the
// payload into the game folder, load the game's path configuration, ask, run
// the patch script, report. The run
// never returns to a message loop; the process ends inside this sequence
// (or inside the confirmation dialog's Cancel, or FatalError).
#include "shell/flow.h"

#include <direct.h>
#include <imagehlp.h>
#include <objbase.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/change_report.h"
#include "base/disk_space.h"
#include "base/run_log.h"
#include "base/run_outcome.h"
#include "base/text_util.h"
#include "patch/change_list_patch.h"
#include "patch/patch_script.h"
#include "paths/path_config.h"
#include "payload/install_block.h"
#include "payload/payload.h"
#include "resources/version.h"
#include "shell/command_line.h"
#include "shell/locator.h"
#include "shell/run_log_file.h"
#include "shell/status_window.h"

namespace {

constexpr std::size_t kFlowBufferSize = 256;  // 255 characters and the NUL
// The platform's path calls deliver up to MAX_PATH - 1 characters; the search
// buffer takes them whole, and a path longer than the flow's 255 is refused.
constexpr std::size_t kSearchBufferSize = MAX_PATH;
constexpr UINT kWindowsDirectoryLimit = 250;
constexpr DWORD kStatusWindowStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU;

constexpr const char* kWindowTitle = "Orvex patch";
constexpr const char* kPatchIniName = "patch.ini";
constexpr const char* kGameAssignmentsName = "multigen.dat";
constexpr const char* kPatchAssignmentsName = "patch.dat";
constexpr const char* kCompletedText = "Orvex patch completed.";
constexpr const char* kCompletedCaption = "My congratulations!";
constexpr const char* kNotCompletedFormat = "Orvex patch was not completed: %d of %d changes failed.";
constexpr const char* kNotFoundText = "Orvex not found.";
constexpr const char* kNotFoundCaption = kSearchErrorCaption;
constexpr const char* kTooLongFormat = "The path %s is too long for Orvex (at most %d characters).";
constexpr const char* kDamagedText = "This patch file is damaged. Please download it again.";
constexpr const char* kDamagedCaption = "Patch error.";
constexpr const char* kBadArgumentFormat = "Unknown command line argument: %s\n\n%s";

InstallerOptions Options;
constexpr const char* kNoRoomFormat =
    "There is not enough free space on %s for the patch: %" ORVEX_LOG_U64 " MB are needed and %" ORVEX_LOG_U64
    " MB are free.";
constexpr const char* kNoRoomCaption = "Patch error.";
constexpr const char* kNoMemoryText = "There is not enough memory for the patch.";

void SetPhase(std::int32_t phase) {
    InstallPhase = phase;
    RepaintStatusWindow();
}

// COM for the shell-link object and the folder picker; it stays initialised
// until the process ends. A silent run joins the multithreaded apartment,
// which needs no window: the single-threaded one makes a hidden one.
void StartCom() { CoInitializeEx(nullptr, SilentRun ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED); }

// Searches the Windows directory tree for the shortcut and resolves it;
// gameFolder receives the target's full path. False when the game is not
// found there.
bool SearchWindowsDirectory(char (&search)[kSearchBufferSize], char (&gameFolder)[kFlowBufferSize],
                            bool& comStarted) {
    UINT length = GetWindowsDirectoryA(search, kWindowsDirectoryLimit);
    if (length == 0 || length >= kWindowsDirectoryLimit) return false;
    char shortcutName[16];  // the platform's declaration takes it writable
    if (!orvex::CopyText(shortcutName, sizeof shortcutName, kShortcutName) ||
        !SearchTreeForFile(search, shortcutName, search)) {
        return false;
    }
    if (std::strlen(search) >= kFlowBufferSize) return false;

    StartCom();
    comStarted = true;
    ResolveShortcut(MainWindow, search, gameFolder, sizeof gameFolder);
    LogEvent("search: shortcut %s leads to \"%s\"", search, gameFolder);
    return std::strrchr(gameFolder, '\\') != nullptr;
}

void LogSearch(const char* place, bool found, const char* result) {
    LogEvent("search: %s: %s%s", place, found ? "found " : "nothing found", found ? result : "");
}

// The Windows directory first; then the Start Menus and desktops, the
// installer's own folder, and last the user's choice. gameFolder receives
// the shortcut's target, or the folder itself with its final backslash.
// The folder given by /D=, made full and ending in a backslash, in place of
// the search: the game when it holds the game's ini. A folder too long for
// the game is refused and named.
bool TakeGivenFolder(char (&gameFolder)[kFlowBufferSize]) {
    // A folder without room for the game's ini below it is refused as too
    // long rather than taken for one without the game.
    const std::size_t iniLength = std::strlen(kGameIniName);
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(Options.folder, sizeof full - 1, full, nullptr);
    bool fits = n > 0 && n < sizeof full - 1;
    if (fits && full[n - 1] != '\\') orvex::AppendText(full, sizeof full, "\\");
    fits = fits && std::strlen(full) + iniLength < kFlowBufferSize;
    if (!fits || !orvex::CopyText(gameFolder, sizeof gameFolder, full)) {
        orvex::CutText(RefusedPath.text, sizeof RefusedPath.text, Options.folder);
        RefusedPath.limit = static_cast<std::int32_t>(kFlowBufferSize - 2 - iniLength);  // and the final backslash
        LogEvent("search: the folder of /D= is too long: %s", Options.folder);
        return false;
    }
    bool found = HoldsGameIni(gameFolder);
    LogSearch("the folder of /D=", found, gameFolder);
    return found;
}

bool LocateGame(char (&search)[kSearchBufferSize], char (&gameFolder)[kFlowBufferSize]) {
    if (Options.folder[0] != '\0') return TakeGivenFolder(gameFolder);
    bool comStarted = false;
    bool found = SearchWindowsDirectory(search, gameFolder, comStarted);
    LogSearch("the Windows folder", found, gameFolder);
    if (found) return true;
    if (!comStarted) StartCom();
    // Each Start Menu and desktop is logged as it is searched.
    if (FindShortcutInKnownFolders(MainWindow, search, sizeof search, gameFolder, sizeof gameFolder)) return true;
    found = FindGameBesideInstaller(gameFolder, sizeof gameFolder);
    LogSearch("the installer's folder", found, gameFolder);
    if (found || SilentRun) return found;  // nobody to ask
    found = AskForGameFolder(MainWindow, gameFolder, sizeof gameFolder);
    LogSearch("the folder picker", found, gameFolder);
    return found;
}

// Makes folder the current drive and directory.
bool ChangeDirectory(const char* folder) {
    if (folder[0] != '\0' && folder[1] == ':') {
        int letter = std::toupper(static_cast<unsigned char>(folder[0]));
        if (letter < 'A' || letter > 'Z' || _chdrive(letter - 'A' + 1) != 0) return false;
    }
    return _chdir(folder) == 0;
}

[[noreturn]] void EndRun();

[[noreturn]] void EndDamaged() {
    SetRunOutcome(RunOutcome::kDamaged);
    ShowErrorBox(kDamagedText, kDamagedCaption);
    EndRun();
}

// What the patch's files take of the game's disk, the area's entries and
// the block's payload files together.
std::uint64_t PatchSpaceNeeded(const payload::Block* block, std::uint32_t clusterSize) {
    std::uint64_t need = PayloadAreaSpaceNeeded(clusterSize);
    if (block != nullptr) need += BlockSpaceNeeded(*block, clusterSize);
    return need;
}

// Ends the run, nothing written: the game's disk cannot hold need bytes.
// The box names the drive ("C:"), or the folder when it has no drive letter.
[[noreturn]] void EndWithoutRoom(const char* gameFolder, std::uint64_t need, std::uint64_t freeBytes) {
    char volume[kFlowBufferSize], text[kFlowBufferSize + 128];
    orvex::CutText(volume, gameFolder[1] == ':' ? 3 : sizeof volume, gameFolder);
    orvex::FormatText(text, sizeof text, kNoRoomFormat, volume, static_cast<unsigned long long>(MegabytesUp(need)),
                      static_cast<unsigned long long>(MegabytesDown(freeBytes)));  // a display text: may be cut
    LogEvent("free space: %" ORVEX_LOG_U64 " bytes needed, %" ORVEX_LOG_U64 " free", static_cast<unsigned long long>(need),
             static_cast<unsigned long long>(freeBytes));
    SetRunOutcome(RunOutcome::kNoFreeSpace);
    ShowErrorBox(text, kNoRoomCaption);
    EndRun();
}

// Ends the run, nothing written, when the game's disk cannot hold the
// patch's payload files. A disk the system cannot measure is not refused.
void CheckFreeSpace(const char* gameFolder, const payload::Block* block) {
    DiskRoom room;
    if (!MeasureDiskRoom(gameFolder, &room)) return;
    std::uint64_t need = PatchSpaceNeeded(block, room.clusterSize);
    if (need > room.freeBytes) EndWithoutRoom(gameFolder, need, room.freeBytes);
}

// The area's integrity record, and the block after the program with its
// record, length and index, checked before anything is written: damage
// ends the run.
void CheckPatchIntact() {
    if (PayloadAreaUnfilled()) return;
    if (!PayloadIntact()) EndDamaged();
    if (OpenInstallerBlock() == payload::BlockRecordState::kDamaged) {
        LogEvent("payload: the block after the program is damaged");
        EndDamaged();
    }
    if (const payload::Block* block = InstallerBlock()) {
        LogEvent("payload: the block after the program holds (items: %lu, its index's SHA-256 checked)",
                 static_cast<unsigned long>(payload::BlockItemCount(*block)));
    }
}

// Writes the payload into the game folder and makes it the current
// directory (CheckPatchIntact has run). Every check comes before the first write: the area's record,
// the block's record, length and index, the room on the game's disk; then
// the block's files are staged and checked, the area's entries written and
// the staged files renamed into place. False when a payload file failed
// (already told: what the run would read next may be half old, half new),
// or when the folder cannot be made current: the names loaded by bare name
// would then be read from somewhere else. Damage ends the run, the game
// folder as it was.
bool InstallPayload(const char* gameFolder, char (&startDirectory)[kFlowBufferSize]) {
    if (PayloadAreaUnfilled()) return true;  // a build never filled: nothing to write
    CheckFreeSpace(gameFolder, InstallerBlock());
    CurrentFolderText(startDirectory, sizeof startDirectory);  // stays empty when it does not fit
    StageResult staged = StageBlockFiles(gameFolder);
    if (staged == StageResult::kDamaged) EndDamaged();
    if (staged == StageResult::kFailed) return false;
    ExtractPayload(gameFolder);  // each file that failed was told and counted
    if (ChangeOutcomes.failed > 0) {
        DiscardStagedFiles();
        return false;
    }
    if (!PlaceBlockFiles()) return false;
    return ChangeDirectory(gameFolder);
}

// The game's ini, patch.ini, multigen.dat and patch.dat, stopping at the
// first that fails. path is the buffer for the names built on the folder.
bool LoadConfiguration(const char* gameFolder, char (&path)[kSearchBufferSize]) {
    auto inGameFolder = [&](const char* name) {
        return orvex::CopyText(path, kFlowBufferSize, gameFolder) &&
               orvex::AppendText(path, kFlowBufferSize, name);
    };
    return inGameFolder(kGameIniName) && LoadPathConfig(path, kPrimaryConfig) &&
           LoadPathConfig(kPatchIniName, kAdditionalConfig) &&
           inGameFolder(kGameAssignmentsName) && LoadArchiveAssignments(path) &&
           LoadArchiveAssignments(kPatchAssignmentsName);
}

// The run's last box: completed when no change failed, else how many did.
void ShowOutcome() {
    if (ChangeOutcomes.failed == 0) {
        ShowInfoBox(kCompletedText, kCompletedCaption);
        return;
    }
    char text[96];
    orvex::FormatText(text, sizeof text, kNotCompletedFormat, static_cast<int>(ChangeOutcomes.failed),
                      static_cast<int>(ChangeOutcomes.attempted));  // a display text: may be cut
    ShowErrorBox(text, kChangeErrorCaption);
}

// The game was not found, or a load of its configuration failed. A game
// whose paths do not fit its own fixed fields was found but cannot be
// served: that box names the path.
void ShowNotFound() {
    if (RefusedPath.text[0] == '\0') {
        SetRunOutcome(RunOutcome::kNotFound);
        ShowInfoBox(kNotFoundText, kNotFoundCaption);
        return;
    }
    SetRunOutcome(RunOutcome::kPathTooLong);
    char text[kRefusedPathSize + 96];
    orvex::FormatText(text, sizeof text, kTooLongFormat, RefusedPath.text,
                      static_cast<int>(RefusedPath.limit));  // a display text: may be cut
    ShowInfoBox(text, kNotFoundCaption);
}

[[noreturn]] void EndRun() { EndInstallerProcess(); }

// The user's OK, or in a silent run none needed. Cancel ends the process
// inside the dialog.
void Confirm() {
    if (SilentRun) {
        LogEvent("confirmation -> OK (silent)");
    } else {
        DialogBoxA(AppInstance, IDD_DIALOG1, MainWindow, DialogWnd);
    }
}

// A patch whose block carries a change list. The game's Orvex.ini is all
// the configuration it needs (HdDir, where the database lives, and the
// names the message compiler opens); patch.ini and the assignment tables
// belong to the script, which such a patch does not carry. What a run cut
// short left is finished or undone first; then every target is checked and
// the room measured, nothing written; then the user's OK and the changes,
// all or nothing.
[[noreturn]] void RunChangeListPatch(const char* gameFolder, char (&path)[kSearchBufferSize],
                                     char (&startDirectory)[kFlowBufferSize]) {
    // Such a patch writes nothing but the list's changes: the area holds no
    // entries (its list ends at once).
    if (PayloadArea.bytes[0] != payload::kFiller) {
        LogEvent("change list: the area holds payload files besides it");
        EndDamaged();
    }
    CurrentFolderText(startDirectory, sizeof startDirectory);  // stays empty when it does not fit
    bool loaded = ChangeDirectory(gameFolder) && orvex::CopyText(path, kFlowBufferSize, gameFolder) &&
                  orvex::AppendText(path, kFlowBufferSize, kGameIniName) && LoadPathConfig(path, kPrimaryConfig);
    SetPhase(kPhaseNone);
    if (!loaded) {
        ShowNotFound();
        if (startDirectory[0] != '\0') ChangeDirectory(startDirectory);
        EndRun();
    }
    if (!RecoverChangeCommit(gameFolder)) {  // told; the record stays for the next run
        SetRunOutcome(RunOutcome::kChangesFailed);
        EndRun();
    }
    static ChangeListPatch patch;  // holds the block's decoder: not on the stack
    switch (patch.Prepare(InstallerBlockSource(), *InstallerBlock(), gameFolder)) {
    case ListPrepared::kReady: break;
    case ListPrepared::kDamaged: EndDamaged();
    case ListPrepared::kWrongVersion:
        SetRunOutcome(RunOutcome::kWrongVersion);
        patch.ShowWrongVersion();
        EndRun();
    case ListPrepared::kTooLong:
        ShowNotFound();  // names RefusedPath
        EndRun();
    case ListPrepared::kNoMemory:
        SetRunOutcome(RunOutcome::kChangesFailed);
        ShowErrorBox(kNoMemoryText, kChangeErrorCaption);
        EndRun();
    case ListPrepared::kGivenUp:
        SetRunOutcome(RunOutcome::kChangesFailed);  // the held file's box told it
        EndRun();
    }
    // The commit planned: what it would refuse is told before the
    // confirmation (such a patch cannot be made on this game), then the room
    // it takes at its peak is checked (a disk the system cannot measure is
    // not refused).
    DiskRoom disk;
    const bool measured = MeasureDiskRoom(gameFolder, &disk);
    std::uint64_t need = 0;
    static ChangeFailure refused;
    if (!PlanChangeCommit(gameFolder, patch.Planned(), patch.PlannedCount(), measured ? disk.clusterSize : 0, &need,
                          &refused)) {
        SetRunOutcome(RunOutcome::kChangesFailed);
        ReportUndoneChange(refused);
        EndRun();
    }
    if (measured && need > disk.freeBytes) EndWithoutRoom(gameFolder, need, disk.freeBytes);
    Confirm();
    SetPhase(kPhaseInstall);
    CommitOutcome outcome = patch.PlannedCount() == 0 ? CommitOutcome::kMade : patch.Commit(gameFolder);
    SetPhase(kPhaseNone);
    if (outcome == CommitOutcome::kMade) {
        ShowInfoBox(kCompletedText, kCompletedCaption);
    } else if (outcome == CommitOutcome::kPatchDamaged) {
        EndDamaged();
    } else {
        SetRunOutcome(RunOutcome::kChangesFailed);  // told by the commit
    }
    EndRun();
}

// The first lines of the log: what ran, how it was started, and where.
void LogRunStart(const char* commandLine) {
    LogEvent("Orvex patch installer %s", ORVEX_VERSION_TEXT);
    LogEvent("command line: %s", commandLine);
    // The system's own numbers: GetVersionEx answers what the manifest names.
    using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto getVersion = reinterpret_cast<RtlGetVersionCall>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (getVersion && getVersion(&version) == 0) {
        LogEvent("Windows %lu.%lu build %lu", version.dwMajorVersion, version.dwMinorVersion,
                 version.dwBuildNumber);
    }
    using WineVersionCall = const char*(CDECL*)();
    auto wineVersion = reinterpret_cast<WineVersionCall>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    if (wineVersion) LogEvent("Wine %s", wineVersion());
}

// A command line the installer cannot read ends the run before anything
// else, with a box naming the argument; /? shows the options.
void HandleCommandLine(bool understood) {
    if (!understood) {
        SetRunOutcome(RunOutcome::kBadCommandLine);
        char text[kOptionTextSize + 512];  // the argument may be cut: a display text
        orvex::FormatText(text, sizeof text, kBadArgumentFormat, Options.badArgument, kOptionsText);
        ShowErrorBox(text, kWindowTitle);
        EndRun();
    }
    if (Options.help) {
        ShowInfoBox(kOptionsText, kWindowTitle);
        EndRun();
    }
}

// The status window, shown; false when it cannot be made.
bool OpenStatusWindow(HINSTANCE instance, HINSTANCE previous, int showCommand) {
    if (previous == nullptr && !RegisterStatusWindowClass(instance)) return false;
    WindowX = (GetSystemMetrics(SM_CXSCREEN) - WindowWidth) / 2;
    WindowY = (GetSystemMetrics(SM_CYSCREEN) - WindowHeight) / 2;
    MainWindow = CreateWindowExA(0, kStatusClassName, kWindowTitle, kStatusWindowStyle, WindowX, WindowY,
                                 WindowWidth, WindowHeight, nullptr, nullptr, instance, nullptr);
    if (MainWindow == nullptr) return false;
    ShowWindow(MainWindow, showCommand);
    UpdateWindow(MainWindow);
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
    StartRunLog();
    bool understood = ReadCommandLine(commandLine, &Options);
    OpenRunLogAside(Options.logPath[0] != '\0' ? Options.logPath : nullptr);
    LogRunStart(commandLine);
    SilentRun = Options.silent;
    HandleCommandLine(understood);

    char search[kSearchBufferSize];
    char GameFolder[kFlowBufferSize] = "";
    char StartDirectory[kFlowBufferSize] = "";
    WindowWidth = kWindowWidth;
    WindowHeight = kWindowHeight;
    AppInstance = instance;
    // A silent run makes no window at all; the drawing then does nothing.
    if (!SilentRun && !OpenStatusWindow(instance, previous, showCommand)) return 0;

    ResetRunState();
    ResetChangeOutcomes();
    SetPhase(kPhaseSearch);
    if (LocateGame(search, GameFolder)) {
        ResetPathConfig();
        std::strrchr(GameFolder, '\\')[1] = '\0';
        LogEvent("game folder: %s", GameFolder);
        CheckPatchIntact();
        const payload::Block* block = InstallerBlock();
        if (block != nullptr && BlockCarriesChangeList(*block)) RunChangeListPatch(GameFolder, search, StartDirectory);
        GameFound = InstallPayload(GameFolder, StartDirectory) && LoadConfiguration(GameFolder, search);
    }
    SetPhase(kPhaseNone);
    if (ChangeOutcomes.failed > 0) {  // the payload: nothing past the extraction runs
        ShowOutcome();
        EndRun();
    }

    if (GameFound) {
        Confirm();
        SetPhase(kPhaseInstall);
        RunPatchScript();
        SetPhase(kPhaseNone);
        ShowOutcome();
        EndRun();
    }
    ShowNotFound();
    if (StartDirectory[0] != '\0') ChangeDirectory(StartDirectory);
    EndRun();
}
