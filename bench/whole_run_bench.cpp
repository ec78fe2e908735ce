// Benchmark of one whole installer run: a patch that replaces one entry in
// each of three archives of about 341 MiB (1 GiB together) and rebuilds
// the message database from a source of 20,000 messages. The installer
// (built, with its payload area unfilled) lies in the game folder, where
// the locator finds the game beside it, and patch.ini, patch.dat, the new
// entries and the message source lie there too, as a payload would have
// put them. The e2e driver starts it and answers its boxes.
//
// The run is set against the sum of the floors of its parts, measured in
// the same rounds: for each archive CopyFileA of it, a flush of the copy
// and deleting a file of its size; for the message update CopyFileA of the
// source and the compiler's floor (reading the source, writing files of the
// output's sizes with one write each). Best of three. Before the run and
// before the floors the file system settles what it still owes for the part
// before (bench/settle.h).
//
// Each round also runs the installer with its log dropped (/LOG= naming a
// file in a folder that does not exist), the two runs taking turns at going
// first, so that the log's share of the run shows beside the ratio.
//
// Run in a scratch folder; it needs about 3.5 GiB there.
#include "base/patch_mark.h"
#include "base/status.h"
#include "base/text_util.h"
#include "bench/clock.h"
#include "bench/filler_archive.h"
#include "bench/generated_messages.h"
#include "bench/settle.h"
#include "messages/messages.h"
#include "paths/path_config.h"
#include "xfile/xfile.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef ORVEX_INSTALLER_EXE
#error "ORVEX_INSTALLER_EXE names the built installer"
#endif
#ifndef ORVEX_E2E_DRIVER_EXE
#error "ORVEX_E2E_DRIVER_EXE names the e2e driver"
#endif

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr int kArchives = 3;
constexpr std::int64_t kArchiveBytes = 1024 * kMiB / kArchives;
constexpr int kEntries = 64;
constexpr int kReplaced = kEntries / 2;
constexpr std::int32_t kGrowth = 4096;
constexpr int kMessages = 20000;
constexpr int kRounds = 3;
constexpr int kRunTimeoutSeconds = 600;
constexpr std::int64_t kNeededSpace = 3 * 1024 * kMiB + 512 * kMiB;

const char kArchiveNames[kArchives][8] = {"a.xf", "b.xf", "c.xf"};
const char kInstalledSource[] = "#1 0 0 0 0 40 9 0\nOld first line\n#9999 0 0 0 0 10 9 0\n";
const char kMessageScript[] = "1 newmsg.txt #1 Old first";
const char kSettleName[] = "settle.tmp";

using bench::Now;

// A path of the host's file system as Wine's drive Z: shows it.
std::string HostToWindows(const char* path) {
    std::string windows = std::string("Z:") + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

bool WriteWhole(HANDLE file, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = bytes.empty() || WriteWhole(file, bytes.data(), static_cast<DWORD>(bytes.size()));
    CloseHandle(file);
    return ok;
}

std::string ReadBytes(const std::string& path) {
    std::string bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

std::int64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string EntryName(int archive, int entry) {
    char name[kSlotNameSize];
    std::snprintf(name, sizeof name, "%c%02d.bin", 'a' + archive, entry);
    return name;
}

std::string PathLine(const std::string& name, const std::string& folder) {
    std::string line = name;
    line.resize(19, ' ');
    return line + " " + folder + "\r\n";
}

std::string Assignment(const std::string& name, const std::string& archive) {
    std::string record(42, '\0');
    record.replace(0, name.size(), name);
    record.replace(20, archive.size(), archive);
    return record;
}

// An archive of kEntries entries of filler behind its header.
bool WriteArchive(const std::string& path, int archive, std::int32_t entrySize) {
    return bench::WriteFillerArchive(path.c_str(), kEntries, entrySize, [archive](char* slotName, int i) {
        std::string name = EntryName(archive, i);
        std::memcpy(slotName, name.c_str(), name.size() + 1);
    });
}

// The game folder: a short path, since it becomes HdDir.
bool ChooseGameFolder(std::string* folder) {
    char current[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof current, current);
    if (n == 0 || n >= sizeof current) return false;
    *folder = std::string(current) + "\\game\\";
    if (folder->size() >= sizeof HdDir) *folder = "C:\\orvex-run-bench\\";
    return folder->size() < sizeof HdDir;
}

struct Game {
    std::string folder;
    std::string archives[kArchives];
    std::string source;  // the new message source
};

// The installed message database, compiled from a small source, kept aside
// as *.orig so that every round starts from it.
bool InstallDatabase(const Game& game) {
    ResetPathConfig();
    if (!orvex::CopyText(HdDir, sizeof HdDir, game.folder.c_str())) return false;
    orvex::LowerText(HdDir);
    if (!WriteBytes(game.folder + "message.txt", kInstalledSource) || CompileMessages() != 0) return false;
    DeleteFileA((game.folder + "message.txt").c_str());
    ResetPathConfig();
    return CopyFileA((game.folder + "message.dat").c_str(), (game.folder + "message.dat.orig").c_str(), FALSE) &&
           CopyFileA((game.folder + "message.str").c_str(), (game.folder + "message.str.orig").c_str(), FALSE);
}

bool MakeGame(Game* game) {
    const std::string& dir = game->folder;
    if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    CreateDirectoryA((dir + "data").c_str(), nullptr);
    std::string hd = dir.substr(0, dir.size() - 1);
    std::string ini = "[dirhd]\r\n" + hd + "\r\n[path]\r\n";
    std::string assignments;
    std::string script = "[work]\r\n";
    std::int32_t entrySize = static_cast<std::int32_t>((kArchiveBytes - kXFileHeaderSize) / kEntries);
    for (int a = 0; a < kArchives; ++a) {
        std::string name = EntryName(a, kReplaced);
        ini += PathLine(name, "hd:data\\");
        assignments += Assignment(name, kArchiveNames[a]);
        script += "0 new" + name + " " + name + "\r\n";
        game->archives[a] = dir + "data\\" + kArchiveNames[a];
        if (!WriteArchive(game->archives[a], a, entrySize) ||
            !WriteBytes(dir + "new" + name, std::string(entrySize + kGrowth, 'N')))
            return false;
    }
    script += std::string(kMessageScript) + "\r\n";
    game->source = dir + "newmsg.txt";
    return WriteBytes(dir + "orvex.exe", "MZ the game") && WriteBytes(dir + "Orvex.ini", ini) &&
           WriteBytes(dir + "multigen.dat", assignments) && WriteBytes(dir + "patch.ini", script) &&
           WriteBytes(dir + "patch.dat", "") &&
           WriteBytes(game->source, bench::GenerateMessageSource(kMessages)) &&
           CopyFileA(HostToWindows(ORVEX_INSTALLER_EXE).c_str(), (dir + "orvex-patch.exe").c_str(), FALSE) &&
           InstallDatabase(*game);
}

// Puts the game back as it was installed: archives without the mark, the
// old database, no report.
bool ResetGame(const Game& game) {
    for (const std::string& archive : game.archives) {
        HANDLE file = CreateFileA(archive.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const char zero[kPatchMarkSize] = {};
        bool ok = SetFilePointer(file, offsetof(XFileHeader, patchMark), nullptr, FILE_BEGIN) ==
                      offsetof(XFileHeader, patchMark) &&
                  WriteWhole(file, zero, sizeof zero);
        CloseHandle(file);
        if (!ok) return false;
    }
    DeleteFileA((game.folder + "message.err").c_str());
    return CopyFileA((game.folder + "message.dat.orig").c_str(), (game.folder + "message.dat").c_str(), FALSE) &&
           CopyFileA((game.folder + "message.str.orig").c_str(), (game.folder + "message.str").c_str(), FALSE);
}

std::string ReadPrefix(const std::string& path, DWORD offset, DWORD size) {
    std::string bytes(size, '\0');
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    DWORD got = 0;
    bool ok = SetFilePointer(file, offset, nullptr, FILE_BEGIN) == offset &&
              ReadFile(file, &bytes[0], size, &got, nullptr) && got == size;
    CloseHandle(file);
    return ok ? bytes : "";
}

// Every archive and the database carry the mark of the run.
bool Marked(const Game& game) {
    for (const std::string& archive : game.archives) {
        if (ReadPrefix(archive, offsetof(XFileHeader, patchMark), kPatchMarkSize) !=
            std::string(kPatchMark, kPatchMarkSize))
            return false;
    }
    return ReadPrefix(game.folder + "message.dat", 0, 2) == "02";
}

// Runs the installer through the driver, with arguments when not empty;
// true when it showed the confirmation and the completed box and ended with
// exit code 0.
bool RunInstaller(const Game& game, const std::string& arguments, std::string* log) {
    std::string logPath = game.folder + "driver.log";
    char timeout[16];
    std::snprintf(timeout, sizeof timeout, "%d", kRunTimeoutSeconds);
    std::string command = "\"" + HostToWindows(ORVEX_E2E_DRIVER_EXE) + "\" \"" + logPath + "\" \"" +
                          game.folder + "orvex-patch.exe\" --timeout " + timeout;
    if (!arguments.empty()) command += " --args \"" + arguments + "\"";
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, game.folder.c_str(),
                        &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    *log = ReadBytes(logPath);
    DeleteFileA(logPath.c_str());
    return log->find("Orvex patch completed.") != std::string::npos &&
           log->find("exit\t0") != std::string::npos && Marked(game);
}

bool FlushFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = FlushFileBuffers(file);
    CloseHandle(file);
    return ok;
}

// The floors of one round: each archive copied, flushed and deleted; the
// source copied; the compiler's floor.
bool MeasureFloors(const Game& game, double* archives, double* messages) {
    std::string copy = game.folder + "floor.copy";
    if (!bench::Settle((game.folder + kSettleName).c_str())) return false;
    double t0 = Now();
    for (const std::string& archive : game.archives) {
        if (!CopyFileA(archive.c_str(), copy.c_str(), FALSE) || !FlushFile(copy) ||
            !DeleteFileA(copy.c_str()))
            return false;
    }
    const char* const outputs[] = {"message.dat", "message.str", "message.err"};
    std::string bytes[3];
    for (int i = 0; i < 3; ++i)
        bytes[i].assign(static_cast<std::size_t>(FileSize(game.folder + outputs[i])), 'f');
    double t1 = Now();
    bool ok = CopyFileA(game.source.c_str(), copy.c_str(), FALSE);
    std::string source = ReadBytes(game.source);
    for (int i = 0; i < 3; ++i) ok = ok && WriteBytes(game.folder + "floor." + outputs[i], bytes[i]);
    double t2 = Now();
    DeleteFileA(copy.c_str());
    for (const char* name : outputs) DeleteFileA((game.folder + "floor." + name).c_str());
    *archives = t1 - t0;
    *messages = t2 - t1;
    return ok && !source.empty();
}

void RemoveGame(const Game& game) {
    for (const std::string& archive : game.archives) {
        DeleteFileA(archive.c_str());
        DeleteFileA((archive + "~").c_str());
    }
    for (int a = 0; a < kArchives; ++a) DeleteFileA((game.folder + "new" + EntryName(a, kReplaced)).c_str());
    for (const char* name : {"orvex.exe", "Orvex.ini", "multigen.dat", "patch.ini", "patch.dat", "newmsg.txt",
                             "orvex-patch.exe", "message.dat", "message.str", "message.err", "message.dat.orig",
                             "message.str.orig", "message.dat~", "message.str~", "Message.txt", "floor.copy",
                             kSettleName})
        DeleteFileA((game.folder + name).c_str());
    RemoveDirectoryA((game.folder + "data").c_str());
    RemoveDirectoryA(game.folder.c_str());
}

}  // namespace

int main() {
    Game game;
    if (!ChooseGameFolder(&game.folder)) {
        std::printf("whole_run_bench: no folder short enough for the game\n");
        return 1;
    }
    ULARGE_INTEGER free;
    if (!GetDiskFreeSpaceExA(".", &free, nullptr, nullptr) ||
        static_cast<std::int64_t>(free.QuadPart) < kNeededSpace) {
        std::printf("whole_run_bench: skipped: it needs %lld MiB free on this disk\n",
                    static_cast<long long>(kNeededSpace / kMiB));
        return 0;
    }
    if (!MakeGame(&game)) {
        std::fprintf(stderr, "whole_run_bench: cannot make the game in %s\n", game.folder.c_str());
        RemoveGame(game);
        return 1;
    }
    // The log cannot be opened there: every line is dropped.
    const std::string noLog = "/LOG=" + game.folder + "no-such-folder\\run.log";
    double bestRun = 1e9, bestRunNoLog = 1e9, bestArchives = 1e9, bestMessages = 1e9;
    int status = 0;
    for (int round = 0; round < kRounds && status == 0; ++round) {
        for (int turn = 0; turn < 2 && status == 0; ++turn) {
            bool logged = (turn + round) % 2 == 0;
            std::string log;
            if (!ResetGame(game) || !bench::Settle((game.folder + kSettleName).c_str())) {
                status = 1;
                break;
            }
            double t0 = Now();
            bool ran = RunInstaller(game, logged ? "" : noLog, &log);
            double t1 = Now();
            if (!ran) {
                std::fprintf(stderr, "whole_run_bench: round %d failed\n%s\n", round, log.c_str());
                status = 1;
                break;
            }
            double& best = logged ? bestRun : bestRunNoLog;
            best = std::min(best, t1 - t0);
        }
        double archives = 0, messages = 0;
        if (status == 0 && !MeasureFloors(game, &archives, &messages)) {
            std::fprintf(stderr, "whole_run_bench: round %d: the floors failed\n", round);
            status = 1;
        }
        bestArchives = std::min(bestArchives, archives);
        bestMessages = std::min(bestMessages, messages);
    }
    RemoveGame(game);
    if (status != 0) return status;
    double floor = bestArchives + bestMessages;
    std::printf("whole run: %d archives of %lld MiB (one entry each) and %d messages; best of %d\n",
                kArchives, static_cast<long long>(kArchiveBytes / kMiB), kMessages, kRounds);
    std::printf("  installer run %.3f s; floors: archives %.3f s + messages %.3f s = %.3f s; ratio %.2f\n",
                bestRun, bestArchives, bestMessages, floor, bestRun / floor);
    std::printf("  with its log dropped: installer run %.3f s, ratio %.2f; the log's share %+.1f%%\n",
                bestRunNoLog, bestRunNoLog / floor, 100.0 * (bestRun - bestRunNoLog) / bestRunNoLog);
    return 0;
}
