// Benchmark of the archive entry replacement: one entry in the middle of a
// 512 MiB archive is replaced, and the same archive is copied with CopyFileA,
// which does the least any rewrite must do (one read and one write of every
// byte). Prints both times and their ratio.
//
// Run in a scratch folder; it writes about 1.5 GiB there and removes it.
#include "base/status.h"
#include "patch/replace_entry.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"
#include "xfile/xfile.h"
#include "xfile/xstream.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr int kEntries = 64;
constexpr std::int32_t kEntrySize = static_cast<std::int32_t>(8 * kMiB);
constexpr int kReplaced = kEntries / 2;
constexpr std::int32_t kNewSize = kEntrySize + 4096;  // the entry grows
constexpr int kRounds = 3;

const char kArchive[] = "bench.xf";
const char kCopy[] = "copy.xf";

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool WriteWhole(HANDLE file, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

void EntryName(char* name, int index) { std::snprintf(name, kSlotNameSize, "entry%02d.bin", index); }

// The archive: a header and kEntries entries of filler, one after another.
bool WriteArchive() {
    HANDLE file = CreateFileA(kArchive, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    static XFileHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.signature, kXFileSignature, sizeof header.signature);
    for (int i = 0; i < kEntries; ++i) {
        XFileSlot& slot = header.slots[i];
        EntryName(slot.name, i);
        slot.mode = kModeCreatedEntry;
        slot.size = kEntrySize;
        slot.start = kXFileHeaderSize + i * kEntrySize;
        slot.extractState = kExtractDone;
    }
    bool ok = WriteWhole(file, &header, sizeof header);
    std::vector<char> block(kEntrySize);
    for (int i = 0; ok && i < kEntries; ++i) {
        std::memset(block.data(), 'a' + i % 26, block.size());
        ok = WriteWhole(file, block.data(), static_cast<DWORD>(block.size()));
    }
    CloseHandle(file);
    return ok;
}

bool WriteText(const char* path, const std::vector<char>& bytes) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteWhole(file, bytes.data(), static_cast<DWORD>(bytes.size()));
    CloseHandle(file);
    return ok;
}

// "bench.ini" places the replaced entry's name in the current folder,
// "bench.dat" assigns it to the archive.
bool LoadConfiguration() {
    char name[kSlotNameSize];
    EntryName(name, kReplaced);
    char line[64];
    std::snprintf(line, sizeof line, "[path]\r\n%-19s hd:\r\n", name);
    std::vector<char> ini(line, line + std::strlen(line));
    std::vector<char> table(42, '\0');
    std::memcpy(table.data(), name, std::strlen(name));
    std::memcpy(table.data() + 20, kArchive, sizeof kArchive);
    if (!WriteText("bench.ini", ini) || !WriteText("bench.dat", table)) return false;
    ResetPathConfig();
    return LoadPathConfig("bench.ini", 1) && LoadArchiveAssignments("bench.dat");
}

// Takes the mark off, so that the next round rewrites the archive again.
bool ClearMark() {
    HANDLE file = CreateFileA(kArchive, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const char zero[3] = {};
    bool ok = SetFilePointer(file, 17, nullptr, FILE_BEGIN) == 17 && WriteWhole(file, zero, 3);
    CloseHandle(file);
    return ok;
}

bool IsMarked() {
    HANDLE file = CreateFileA(kArchive, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char mark[3] = {};
    DWORD got = 0;
    bool ok = SetFilePointer(file, 17, nullptr, FILE_BEGIN) == 17 &&
              ReadFile(file, mark, 3, &got, nullptr) && got == 3;
    CloseHandle(file);
    return ok && std::memcmp(mark, "02", 3) == 0;
}

BOOL WINAPI SkipFlush(HANDLE) { return TRUE; }

// Refuses the large blocks of the bulk copies: the rewrite then copies
// through CopyBuffer alone.
HGLOBAL WINAPI NoLargeBlocks(UINT flags, SIZE_T size) {
    return size > 65536 ? nullptr : GlobalAlloc(flags, size);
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
    for (const char* path : {kArchive, kCopy, "bench.xf~", "new.bin", "bench.ini", "bench.dat"})
        DeleteFileA(path);
}

}  // namespace

int main() {
    std::printf("replace_bench: one entry in the middle of a %lld MiB archive\n",
                static_cast<long long>((kXFileHeaderSize + std::int64_t(kEntries) * kEntrySize) /
                                       kMiB));
    std::vector<char> content(kNewSize, 'N');
    if (!WriteArchive() || !WriteText("new.bin", content) || !LoadConfiguration()) {
        std::fprintf(stderr, "replace_bench: cannot write the test files\n");
        Cleanup();
        return 1;
    }
    // Each variant of the rewrite runs kRounds times, each round after a
    // copy; the best time of each counts. Only the first variant is the
    // installer's; the others show where the time goes.
    struct Variant {
        const char* label;
        bool flush;
        bool largeBlocks;
        double best;
    };
    Variant variants[] = {
        {"ReplaceArchiveEntry", true, true, 1e9},
        {"unflushed", false, true, 1e9},
        {"unflushed, 10240-byte blocks only", false, false, 1e9},
    };
    double bestCopy = 1e9;
    double bestFlushedCopy = 1e9;
    double bestDelete = 1e9;
    int round = 0;
    for (Variant& variant : variants) {
        for (int i = 0; i < kRounds; ++i, ++round) {
            double t0 = Now();
            BOOL copied = CopyFileA(kArchive, kCopy, FALSE);
            double t1 = Now();
            bool copyFlushed = FlushCopy();
            double t2 = Now();
            BOOL deleted = DeleteFileA(kCopy);
            double t3 = Now();

            char argument[64];
            std::snprintf(argument, sizeof argument, "new.bin entry%02d.bin", kReplaced);
            if (!variant.flush) FileCalls.FlushFileBuffers = SkipFlush;
            if (!variant.largeBlocks) FileCalls.GlobalAlloc = NoLargeBlocks;
            double t4 = Now();
            ReplaceArchiveEntry(argument);
            double t5 = Now();
            RestoreFileCalls();
            if (!copied || !copyFlushed || !deleted || !IsMarked() || !ClearMark()) {
                std::fprintf(stderr, "replace_bench: round %d failed\n", round);
                Cleanup();
                return 1;
            }
            std::printf("  round %d: CopyFileA %.3f s (its flush %.3f s, its delete %.3f s); "
                        "%s %.3f s\n",
                        round, t1 - t0, t2 - t1, t3 - t2, variant.label, t5 - t4);
            bestCopy = std::min(bestCopy, t1 - t0);
            bestFlushedCopy = std::min(bestFlushedCopy, t2 - t0);
            bestDelete = std::min(bestDelete, t3 - t2);
            variant.best = std::min(variant.best, t5 - t4);
        }
    }
    double replace = variants[0].best;
    std::printf("replace_bench: CopyFileA %.3f s, ReplaceArchiveEntry %.3f s, ratio %.2f "
                "(goal 1.30 or less)\n",
                bestCopy, replace, replace / bestCopy);
    std::printf("replace_bench: the rewrite flushes its file before it replaces the archive; "
                "CopyFileA with a flush of the copy %.3f s, ratio %.2f\n",
                bestFlushedCopy, replace / bestFlushedCopy);
    for (std::size_t i = 1; i < sizeof variants / sizeof variants[0]; ++i) {
        std::printf("replace_bench: for reference, %s: %.3f s, ratio %.2f to CopyFileA\n",
                    variants[i].label, variants[i].best, variants[i].best / bestCopy);
    }
    std::printf("replace_bench: the rewrite also removes the old archive; deleting the copy "
                "took %.3f s\n",
                bestDelete);
    Cleanup();
    return 0;
}
