// Benchmark of the progress handling of a long change, in two ways.
//
// Whole rewrites: one entry in the middle of a 512 MiB archive is replaced
// with the status window open (its share shown, its messages handled between
// the copy's blocks) and with no window to report to (the reports return at
// once). The rounds alternate and the best of each kind counts; the file is
// not flushed, whose time only adds noise. A second pair copies in
// 10240-byte blocks only, where the reports are a hundred times as many.
// On a busy machine the difference of two whole rewrites is mostly noise,
// so the handling is also timed by itself:
//
// The handling alone: the same number of reports as one rewrite makes,
// spread over the time the best rewrite took, with the window open; the
// time spent inside the reports, as a share of that rewrite, is the cost
// (goal: 2% or less).
//
// Run in a scratch folder; it writes about 1 GiB there and removes it.
#include "base/status.h"
#include "bench/clock.h"
#include "bench/filler_archive.h"
#include "patch/patch_script.h"
#include "patch/replace_entry.h"
#include "paths/path_config.h"
#include "shell/flow.h"
#include "shell/status_window.h"
#include "xfile/file_io.h"
#include "xfile/xfile.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr int kEntries = 64;
constexpr std::int32_t kEntrySize = static_cast<std::int32_t>(8 * kMiB);
constexpr int kReplaced = kEntries / 2;
constexpr std::int32_t kNewSize = kEntrySize + 4096;
constexpr int kRounds = 5;
constexpr std::int32_t kMarkOffset = 17;

const char kArchive[] = "bench.xf";

using bench::Now;

bool WriteBytes(const char* path, std::int64_t offset, const void* data, DWORD size, DWORD disposition) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    LONG high = static_cast<LONG>(offset >> 32);
    bool ok = SetFilePointer(file, static_cast<LONG>(offset), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
              WriteFile(file, data, size, &written, nullptr) && written == size;
    return CloseHandle(file) && ok;
}

void EntryName(char* name, int index) { std::snprintf(name, kSlotNameSize, "entry%02d.bin", index); }

bool WriteArchive() { return bench::WriteFillerArchive(kArchive, kEntries, kEntrySize, EntryName); }

bool LoadConfiguration() {
    char name[kSlotNameSize];
    EntryName(name, kReplaced);
    char ini[64];
    int n = std::snprintf(ini, sizeof ini, "[path]\r\n%-19s hd:\r\n", name);
    char table[42] = {};
    std::memcpy(table, name, std::strlen(name));
    std::memcpy(table + 20, kArchive, sizeof kArchive);
    std::vector<char> content(kNewSize, 'N');
    if (n <= 0 || !WriteBytes("bench.ini", 0, ini, static_cast<DWORD>(n), CREATE_ALWAYS) ||
        !WriteBytes("bench.dat", 0, table, sizeof table, CREATE_ALWAYS) ||
        !WriteBytes("new.bin", 0, content.data(), kNewSize, CREATE_ALWAYS))
        return false;
    ResetPathConfig();
    return LoadPathConfig("bench.ini", 1) && LoadArchiveAssignments("bench.dat");
}

// Takes the mark off, so that the next round rewrites the archive again.
bool ClearMark() {
    const char zero[3] = {};
    return WriteBytes(kArchive, kMarkOffset, zero, sizeof zero, OPEN_EXISTING);
}

BOOL WINAPI SkipFlush(HANDLE) { return TRUE; }

HGLOBAL WINAPI NoLargeBlocks(UINT flags, SIZE_T size) {
    return size > 65536 ? nullptr : GlobalAlloc(flags, size);
}

bool OpenStatusWindow() {
    AppInstance = GetModuleHandleA(nullptr);
    if (!RegisterStatusWindowClass(AppInstance)) return false;
    MainWindow = CreateWindowExA(0, kStatusClassName, "Orvex patch", WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
                                 0, 0, kWindowWidth, kWindowHeight, nullptr, nullptr, AppInstance, nullptr);
    if (!MainWindow) return false;
    ShowWindow(MainWindow, SW_SHOWDEFAULT);
    UpdateWindow(MainWindow);
    ResetRunState();
    InstallPhase = kPhaseInstall;
    RepaintStatusWindow();
    return true;
}

// One rewrite; with handled false the window's context is put aside, so
// that the reports find no window and return at once.
double Rewrite(bool handled) {
    char argument[64];
    std::snprintf(argument, sizeof argument, "new.bin entry%02d.bin", kReplaced);
    HDC kept = StatusDC;
    if (!handled) StatusDC = nullptr;
    double t0 = Now();
    ReplaceArchiveEntry(argument);
    double t1 = Now();
    StatusDC = kept;
    return t1 - t0;
}

// The reports of one change of `bytes` in `blocks`, spread over `span`
// seconds of waiting (standing in for the copy); returns the time spent in
// the reports.
double HandlingTime(std::int64_t bytes, std::int64_t blocks, double span) {
    double inside = 0;
    double start = Now();
    for (std::int64_t i = 1; i <= blocks; ++i) {
        double due = start + span * static_cast<double>(i) / static_cast<double>(blocks);
        while (Now() < due) {
        }
        double t0 = Now();
        ReportWorkProgress(bytes * i / blocks, bytes);
        inside += Now() - t0;
    }
    double t0 = Now();
    ReportWorkProgress(0, 0);
    return inside + (Now() - t0);
}

void Cleanup() {
    for (const char* path : {kArchive, "bench.xf~", "new.bin", "bench.ini", "bench.dat"}) DeleteFileA(path);
}

}  // namespace

int main() {
    std::printf("progress_bench: one entry in the middle of a %lld MiB archive, with and without the "
                "progress handling\n",
                static_cast<long long>((kXFileHeaderSize + std::int64_t(kEntries) * kEntrySize) / kMiB));
    if (!OpenStatusWindow() || !WriteArchive() || !LoadConfiguration()) {
        std::fprintf(stderr, "progress_bench: cannot open the window or write the test files\n");
        Cleanup();
        return 1;
    }
    struct Pair {
        const char* label;
        bool largeBlocks;
        double handled;
        double bare;
    };
    Pair pairs[] = {{"1 MiB blocks (the installer's)", true, 1e9, 1e9},
                    {"10240-byte blocks only", false, 1e9, 1e9}};
    for (Pair& pair : pairs) {
        for (int i = 0; i < 2 * kRounds; ++i) {
            bool handled = i % 2 == 0;
            FileCalls.FlushFileBuffers = SkipFlush;
            if (!pair.largeBlocks) FileCalls.GlobalAlloc = NoLargeBlocks;
            double t = Rewrite(handled);
            RestoreFileCalls();
            if (!ClearMark()) {
                std::fprintf(stderr, "progress_bench: round %d failed\n", i);
                Cleanup();
                return 1;
            }
            std::printf("  %s, %s: %.3f s\n", pair.label, handled ? "progress handled" : "no window", t);
            double& best = handled ? pair.handled : pair.bare;
            best = std::min(best, t);
        }
    }
    const std::int64_t bytes = kXFileHeaderSize + std::int64_t(kEntries) * kEntrySize + (kNewSize - kEntrySize);
    const std::int64_t blockCounts[] = {bytes / kMiB, bytes / kCopyBufferSize};
    for (std::size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
        const Pair& pair = pairs[i];
        std::printf("progress_bench: %s, whole rewrites: handled %.3f s, without %.3f s, "
                    "difference %+.2f%%\n",
                    pair.label, pair.handled, pair.bare, 100.0 * (pair.handled - pair.bare) / pair.bare);
        double rewrite = std::min(pair.handled, pair.bare);
        double inside = HandlingTime(bytes, blockCounts[i], rewrite);
        std::printf("progress_bench: %s, the handling alone: %lld reports over %.3f s took %.4f s, "
                    "%.3f%% of the rewrite (goal 2%% or less)\n",
                    pair.label, static_cast<long long>(blockCounts[i]), rewrite, inside,
                    100.0 * inside / rewrite);
    }
    Cleanup();
    return 0;
}
