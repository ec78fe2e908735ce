// Benchmark of the archive entry replacement. For archives of 64 MiB,
// 512 MiB and 2 GiB (as close to it as 32-bit offsets allow), one entry
// near the front, one in the middle and the last one are replaced, each
// against the least a safe rewrite must do: copy the archive with
// CopyFileA, flush the copy to the disk and delete the old file (the
// rewrite writes every byte once, flushes its file and removes the old
// archive when the new one takes its place). The figures are printed as a
// table, with the ratio and the time per GiB for each size, so that a
// reader sees whether the cost grows linearly.
//
// The floor and the rewrite take turns at going first, and before each of
// them the file system settles what it still owes for the one before
// (bench/settle.h), so that neither is measured in a state the other left.
//
// Run in a scratch folder; for the largest archive it needs about 6 GiB
// there and skips that size, saying so, when the disk has less free.
#include "base/status.h"
#include "bench/clock.h"
#include "bench/filler_archive.h"
#include "bench/settle.h"
#include "patch/replace_entry.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"
#include "xfile/xfile.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr int kEntries = 64;
constexpr std::int32_t kGrowth = 4096;  // the replaced entry grows by this
constexpr int kRounds = 6;  // each of the two goes first in half of them
// The archive, its copy and the rewrite's temporary file at once, and room
// to spare.
constexpr std::int64_t kSpaceFactor = 3;
constexpr std::int64_t kSpareSpace = 512 * kMiB;

struct ArchiveSize {
    const char* label;
    std::int64_t bytes;
};

// "2 GiB" keeps 1 MiB below the largest offset a header can hold, so that
// the entries may grow.
const ArchiveSize kSizes[] = {
    {"64 MiB", 64 * kMiB},
    {"512 MiB", 512 * kMiB},
    {"2 GiB", 2047 * kMiB},
};

struct Position {
    const char* label;
    int entry;
};

const Position kPositions[] = {{"front", 1}, {"middle", kEntries / 2}, {"last", kEntries - 1}};

const char kArchive[] = "bench.xf";
const char kCopy[] = "copy.xf";
const char kContent[] = "new.bin";
const char kSettle[] = "settle.tmp";

using bench::Now;

bool WriteWhole(HANDLE file, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

void EntryName(char* name, int index) { std::snprintf(name, kSlotNameSize, "entry%02d.bin", index); }

std::int32_t EntrySize(std::int64_t archiveBytes) {
    return static_cast<std::int32_t>((archiveBytes - kXFileHeaderSize) / kEntries);
}

bool WriteArchive(std::int32_t entrySize) {
    return bench::WriteFillerArchive(kArchive, kEntries, entrySize, EntryName);
}

bool WriteBytes(const char* path, const std::string& bytes) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteWhole(file, bytes.data(), static_cast<DWORD>(bytes.size()));
    CloseHandle(file);
    return ok;
}

// "bench.ini" places the replaced entries' names in the current folder,
// "bench.dat" assigns them to the archive.
bool LoadConfiguration() {
    std::string ini = "[path]\r\n";
    std::string table;
    for (const Position& position : kPositions) {
        char name[kSlotNameSize];
        EntryName(name, position.entry);
        char line[64];
        std::snprintf(line, sizeof line, "%-19s hd:\r\n", name);
        ini += line;
        std::string record(42, '\0');
        record.replace(0, std::strlen(name), name);
        record.replace(20, sizeof kArchive - 1, kArchive);
        table += record;
    }
    if (!WriteBytes("bench.ini", ini) || !WriteBytes("bench.dat", table)) return false;
    ResetPathConfig();
    return LoadPathConfig("bench.ini", 1) && LoadArchiveAssignments("bench.dat");
}

bool AtMark(HANDLE file) { return SetFilePointer(file, 17, nullptr, FILE_BEGIN) == 17; }

// Takes the mark off, so that the next round rewrites the archive again.
bool ClearMark() {
    HANDLE file = CreateFileA(kArchive, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const char zero[3] = {};
    bool ok = AtMark(file) && WriteWhole(file, zero, 3);
    CloseHandle(file);
    return ok;
}

bool IsMarked() {
    HANDLE file = CreateFileA(kArchive, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char mark[3] = {};
    DWORD got = 0;
    bool ok = AtMark(file) && ReadFile(file, mark, 3, &got, nullptr) && got == 3;
    CloseHandle(file);
    return ok && std::memcmp(mark, "02", 3) == 0;
}

// Writes the copy through to the disk, as the rewrite does with its file.
bool FlushCopy() {
    HANDLE file = CreateFileA(kCopy, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = FlushFileBuffers(file);
    CloseHandle(file);
    return ok;
}

void Cleanup() {
    for (const char* path :
         {kArchive, kCopy, "bench.xf~", kContent, kSettle, "bench.ini", "bench.dat"})
        DeleteFileA(path);
}

struct Row {
    double floor = 1e9;    // best CopyFileA + flush + delete
    double replace = 1e9;  // best ReplaceArchiveEntry
};

bool MeasureFloor(Row& row) {
    if (!bench::Settle(kSettle)) return false;
    double t0 = Now();
    bool ok = CopyFileA(kArchive, kCopy, FALSE) && FlushCopy() && DeleteFileA(kCopy);
    double t1 = Now();
    row.floor = std::min(row.floor, t1 - t0);
    return ok;
}

bool MeasureRewrite(const Position& position, Row& row) {
    char argument[64];
    std::snprintf(argument, sizeof argument, "%s entry%02d.bin", kContent, position.entry);
    if (!bench::Settle(kSettle)) return false;
    double t0 = Now();
    ReplaceArchiveEntry(argument);
    double t1 = Now();
    row.replace = std::min(row.replace, t1 - t0);
    return IsMarked() && ClearMark();
}

// kRounds rounds of the floor and the rewrite, the floor first in every
// other one, taking the best of each; false when a step failed.
bool MeasurePosition(const Position& position, Row& row) {
    for (int round = 0; round < kRounds; ++round) {
        bool ok = round % 2 == 0 ? MeasureFloor(row) && MeasureRewrite(position, row)
                                 : MeasureRewrite(position, row) && MeasureFloor(row);
        if (!ok) return false;
    }
    return true;
}

bool EnoughSpace(std::int64_t archiveBytes) {
    ULARGE_INTEGER free;
    if (!GetDiskFreeSpaceExA(".", &free, nullptr, nullptr)) return false;
    return static_cast<std::int64_t>(free.QuadPart) >= kSpaceFactor * archiveBytes + kSpareSpace;
}

}  // namespace

int main() {
    std::printf("replace_bench: one entry of an archive of %d replaced, against CopyFileA of the "
                "archive, a flush of the copy and deleting a file of its size (best of %d)\n",
                kEntries, kRounds);
    std::printf("  %-8s %-7s %12s %12s %7s %10s\n", "archive", "entry", "floor s", "rewrite s",
                "ratio", "s per GiB");
    double worst = 0;
    int status = 0;
    for (const ArchiveSize& size : kSizes) {
        if (!EnoughSpace(size.bytes)) {
            std::printf("  %-8s skipped: it needs %lld MiB free on this disk\n", size.label,
                        static_cast<long long>((kSpaceFactor * size.bytes + kSpareSpace) / kMiB));
            continue;
        }
        std::int32_t entrySize = EntrySize(size.bytes);
        if (!WriteArchive(entrySize) || !WriteBytes(kContent, std::string(entrySize + kGrowth, 'N')) ||
            !LoadConfiguration()) {
            std::fprintf(stderr, "replace_bench: cannot write the %s test files\n", size.label);
            status = 1;
            break;
        }
        for (const Position& position : kPositions) {
            Row row;
            if (!MeasurePosition(position, row)) {
                std::fprintf(stderr, "replace_bench: a round of %s %s failed\n", size.label,
                             position.label);
                status = 1;
                break;
            }
            double ratio = row.replace / row.floor;
            worst = std::max(worst, ratio);
            std::printf("  %-8s %-7s %12.3f %12.3f %7.2f %10.3f\n", size.label, position.label,
                        row.floor, row.replace, ratio,
                        row.replace / (static_cast<double>(size.bytes) / (1024 * kMiB)));
        }
        if (status != 0) break;
    }
    Cleanup();
    if (status == 0) {
        std::printf("replace_bench: highest ratio %.2f (goal 1.10 or less)\n", worst);
    }
    return status;
}
