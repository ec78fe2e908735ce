// Benchmark of the all-or-nothing commit of a change list: a patch that
// replaces 300 entries (30 MB in all) spread over 6 archives of 300 MB.
//
//   in place   the new entries appended behind the archives' ends, the
//              headers written at the commit; against the floor of writing
//              the same 30 MB to one file and flushing it (goal 1.3 or less).
//              And against the floor of the same writes in the order any
//              all-or-nothing commit that leaves untouched bytes in place
//              must flush them: a small record flushed, the 30 MB appended
//              to the 6 archives and each flushed, the record's second part
//              flushed, the 6 headers written and each flushed. Each flush
//              of a file costs the disk a fixed time of its own (on a disk
//              that honours flushes, a cache flush), which the first floor
//              pays once and every commit of 6 archives pays 14 times.
//              Beside it the disk space the patch takes at its peak (goal:
//              the changed bytes and 1 MB at most), sampled while it runs.
//   whole      the same patch with every archive rewritten whole beside it,
//              as past the unused-bytes limit; against the copy floor of the
//              rewrite benchmark: CopyFileA of each archive, a flush of the
//              copy and the deletion of a file of its size (goal 1.1 or less).
//
// Each figure is the best of a few rounds, the floor and the patch taking
// turns at going first, the file system settled before each (bench/settle.h).
// Run in a scratch folder; it needs about 5 GB there.
#include "bench/clock.h"
#include "bench/filler_archive.h"
#include "bench/settle.h"
#include "patch/change_commit.h"
#include "xfile/xfile.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kArchives = 6;
constexpr int kChangedPerArchive = 50;              // 300 changes in all
constexpr std::int32_t kChangedSize = 100 * 1000;   // 30 MB in all
constexpr int kEntriesPerArchive = 450;
// The rest of an archive of 300 MB, in the entries that stay.
constexpr std::int32_t kKeptSize =
    (300 * 1000 * 1000 - kXFileHeaderSize - kChangedPerArchive * kChangedSize) / (kEntriesPerArchive - kChangedPerArchive);
// Each part goes first, second and third in turn; a round of the whole
// rewrite writes the 6 archives again, so it runs fewer.
constexpr int kRounds = 12;
constexpr int kWholeRounds = 4;
constexpr std::int64_t kMB = 1000 * 1000;
constexpr char kFloorFile[] = "floor.bin";
constexpr char kCopy[] = "copy.xf";
constexpr char kSettle[] = "settle.tmp";

using bench::Now;

std::string ArchiveName(int a) { return "arch" + std::to_string(a) + ".xf"; }

// The changed entries come first in each archive, the kept ones after.
void EntryName(char* name, int i) { std::snprintf(name, kSlotNameSize, "entry%03d.bin", i); }

// The header of an archive of kEntriesPerArchive entries: the changed ones
// of kChangedSize bytes, then the kept ones; its size.
std::int32_t ArchiveHeader(XFileHeader& header) {
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.signature, kXFileSignature, sizeof header.signature);
    std::int32_t at = kXFileHeaderSize;
    for (int i = 0; i < kEntriesPerArchive; ++i) {
        XFileSlot& slot = header.slots[i];
        EntryName(slot.name, i);
        slot.mode = kModeCreatedEntry;
        slot.size = i < kChangedPerArchive ? kChangedSize : kKeptSize;
        slot.start = at;
        slot.extractState = kExtractDone;
        at += slot.size;
    }
    return at;
}

bool WriteArchive(const std::string& path) {
    static XFileHeader header;
    std::int32_t at = ArchiveHeader(header);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, &header, sizeof header, &written, nullptr) && written == sizeof header;
    std::vector<char> block(8 << 20, 'k');
    for (std::int64_t left = at - kXFileHeaderSize; ok && left > 0;) {
        DWORD n = static_cast<DWORD>(std::min<std::int64_t>(left, block.size()));
        ok = WriteFile(file, block.data(), n, &written, nullptr) && written == n;
        left -= n;
    }
    return CloseHandle(file) && ok;
}

std::vector<PlannedChange> ThePatch() {
    std::vector<PlannedChange> changes;
    for (int a = 0; a < kArchives; ++a) {
        for (int i = 0; i < kChangedPerArchive; ++i) {
            PlannedChange c{};
            c.target = ChangeTarget::kArchiveEntry;
            std::snprintf(c.path, sizeof c.path, "%s", ArchiveName(a).c_str());
            EntryName(c.entry, i);
            c.oldSize = kChangedSize;
            c.newSize = kChangedSize;
            changes.push_back(c);
        }
    }
    return changes;
}

// Every change's content is kChangedSize bytes of one pattern.
struct Content {
    std::size_t offset = 0;
};

bool Open(void* context, std::uint32_t, const void*, std::size_t) {
    static_cast<Content*>(context)->offset = 0;
    return true;
}

std::int64_t Read(void* context, void* buffer, std::size_t capacity) {
    Content& c = *static_cast<Content*>(context);
    std::size_t n = std::min<std::size_t>(capacity, kChangedSize - c.offset);
    std::memset(buffer, 'n', n);
    c.offset += n;
    return static_cast<std::int64_t>(n);
}

bool Close(void*) { return true; }

std::int64_t FolderBytes() {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA("*", &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    std::int64_t total = 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            total += static_cast<std::int64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return total;
}

// The highest growth of the folder's files while work runs, sampled.
struct PeakWatch {
    std::atomic<bool> running{true};
    std::int64_t base = FolderBytes();
    std::int64_t peak = 0;
    std::thread sampler{[this] {
        while (running) {
            peak = std::max(peak, FolderBytes() - base);
            Sleep(1);
        }
    }};
    std::int64_t Stop() {
        running = false;
        sampler.join();
        return std::max(peak, FolderBytes() - base);
    }
};

char gameFolder[MAX_PATH];

bool Commit(const std::vector<PlannedChange>& changes, std::int64_t* peak, double* seconds) {
    Content content;
    ChangeContent source{&content, &Open, &Read, &Close};
    if (!bench::Settle(kSettle)) return false;
    PeakWatch watch;
    double t0 = Now();
    CommitOutcome outcome = CommitChanges(gameFolder, changes.data(), changes.size(), source);
    double t1 = Now();
    std::int64_t grown = watch.Stop();
    *peak = std::max(*peak, grown);
    *seconds = std::min(*seconds, t1 - t0);
    return outcome == CommitOutcome::kMade;
}

bool WriteFloor(double* seconds) {
    std::vector<char> block(kChangedSize, 'n');
    if (!bench::Settle(kSettle)) return false;
    double t0 = Now();
    HANDLE file = CreateFileA(kFloorFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = file != INVALID_HANDLE_VALUE;
    for (int i = 0; ok && i < kArchives * kChangedPerArchive; ++i) {
        DWORD written = 0;
        ok = WriteFile(file, block.data(), kChangedSize, &written, nullptr) && written == kChangedSize;
    }
    ok = ok && FlushFileBuffers(file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    double t1 = Now();
    *seconds = std::min(*seconds, t1 - t0);
    return ok && DeleteFileA(kFloorFile);
}

bool FlushFile(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = FlushFileBuffers(file);
    return CloseHandle(file) && ok;
}

bool WriteAt(HANDLE file, std::int64_t at, const void* data, DWORD size) {
    LONG high = static_cast<LONG>(at >> 32);
    DWORD written = 0;
    return SetFilePointer(file, static_cast<LONG>(at), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           WriteFile(file, data, size, &written, nullptr) && written == size;
}

// The patch's writes with the flushes of an ordered commit, nothing else.
bool OrderedFloor(double* seconds) {
    static XFileHeader header;
    std::int32_t size = ArchiveHeader(header);
    std::vector<char> block(kChangedSize, 'n');
    std::vector<char> record(2 * kArchives * sizeof header, 'r');
    if (!bench::Settle(kSettle)) return false;
    double t0 = Now();
    HANDLE files[kArchives];
    HANDLE journal = CreateFileA("record.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = journal != INVALID_HANDLE_VALUE && WriteAt(journal, 0, record.data(), 1000) && FlushFileBuffers(journal);
    for (int a = 0; a < kArchives; ++a) {
        files[a] = CreateFileA(ArchiveName(a).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ok = ok && files[a] != INVALID_HANDLE_VALUE;
        for (int i = 0; ok && i < kChangedPerArchive; ++i) {
            ok = WriteAt(files[a], size + static_cast<std::int64_t>(i) * kChangedSize, block.data(), kChangedSize);
        }
    }
    for (int a = 0; ok && a < kArchives; ++a) ok = FlushFileBuffers(files[a]);
    ok = ok && WriteAt(journal, 1000, record.data(), static_cast<DWORD>(record.size())) && FlushFileBuffers(journal);
    for (int a = 0; ok && a < kArchives; ++a) ok = WriteAt(files[a], 0, &header, sizeof header);
    for (int a = 0; ok && a < kArchives; ++a) ok = FlushFileBuffers(files[a]);
    for (int a = 0; a < kArchives; ++a) {
        if (files[a] != INVALID_HANDLE_VALUE) CloseHandle(files[a]);
    }
    if (journal != INVALID_HANDLE_VALUE) CloseHandle(journal);
    ok = ok && DeleteFileA("record.bin");
    double t1 = Now();
    *seconds = std::min(*seconds, t1 - t0);
    return ok;
}

// The rewrite benchmark's floor for every archive: copy, flush, delete.
bool CopyFloor(double* seconds) {
    if (!bench::Settle(kSettle)) return false;
    double t0 = Now();
    bool ok = true;
    for (int a = 0; ok && a < kArchives; ++a) {
        ok = CopyFileA(ArchiveName(a).c_str(), kCopy, FALSE) && FlushFile(kCopy) && DeleteFileA(kCopy);
    }
    double t1 = Now();
    *seconds = std::min(*seconds, t1 - t0);
    return ok;
}

bool FlushFile(const char* path);

// The archives of the game before the patch: one grown in place gets its
// old header and size back; one rewritten whole is written again. Each is
// flushed, outside the timing, so that the patch's flushes write only what
// the patch wrote.
bool Restore(bool whole) {
    static XFileHeader header;
    std::int32_t size = ArchiveHeader(header);
    for (int a = 0; a < kArchives; ++a) {
        if (whole) {
            if (!WriteArchive(ArchiveName(a)) || !FlushFile(ArchiveName(a).c_str())) return false;
            continue;
        }
        HANDLE file = CreateFileA(ArchiveName(a).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        bool ok = WriteFile(file, &header, sizeof header, &written, nullptr) && written == sizeof header &&
                  SetFilePointer(file, size, nullptr, FILE_BEGIN) == static_cast<DWORD>(size) && SetEndOfFile(file);
        if (!CloseHandle(file) || !ok || !FlushFile(ArchiveName(a).c_str())) return false;
    }
    return true;
}

struct Figures {
    double floor = 1e9, ordered = 1e9, patch = 1e9;
    std::int64_t peak = 0;
};

// Rounds of the floors and the patch, each in turn first, each on the game
// as it was before the patch.
bool Measure(bool whole, Figures* f) {
    const std::vector<PlannedChange> changes = ThePatch();
    RewriteEveryArchiveWhole = whole;
    auto floor = [&] { return whole ? CopyFloor(&f->floor) : WriteFloor(&f->floor); };
    auto ordered = [&] { return whole || OrderedFloor(&f->ordered); };
    auto patch = [&] { return Commit(changes, &f->peak, &f->patch); };
    bool ok = true;
    for (int round = 0; ok && round < (whole ? kWholeRounds : kRounds); ++round) {
        for (int k = 0; ok && k < 3; ++k) {
            int which = (round + k) % 3;
            ok = Restore(whole) && (which == 0 ? floor() : which == 1 ? ordered() : patch());
        }
    }
    RewriteEveryArchiveWhole = false;
    return ok;
}

}  // namespace

int main() {
    GetCurrentDirectoryA(sizeof gameFolder - 1, gameFolder);
    std::strcat(gameFolder, "\\");
    std::printf("commit_bench: %d entries of %d bytes replaced in %d archives of 300 MB (best of %d, rewritten "
                "whole: of %d)\n",
                kArchives * kChangedPerArchive, kChangedSize, kArchives, kRounds, kWholeRounds);
    Figures inPlace, whole;
    for (int a = 0; a < kArchives; ++a) {
        if (!WriteArchive(ArchiveName(a))) {
            std::fprintf(stderr, "commit_bench: cannot write the archives\n");
            return 1;
        }
    }
    const std::vector<PlannedChange> changes = ThePatch();
    std::uint64_t room = 0;
    if (!PlanChangeCommit(gameFolder, changes.data(), changes.size(), 0, &room, nullptr)) {
        std::fprintf(stderr, "commit_bench: the commit plan refuses the patch\n");
        return 1;
    }
    if (!Measure(false, &inPlace) || !Measure(true, &whole)) {
        std::fprintf(stderr, "commit_bench: a round failed\n");
        return 1;
    }
    const double changed = static_cast<double>(kArchives) * kChangedPerArchive * kChangedSize;
    std::printf("  %-34s %10s %10s %7s %8s\n", "", "floor s", "patch s", "ratio", "goal");
    std::printf("  %-34s %10.3f %10.3f %7.2f %8s\n", "in place vs writing 30 MB + flush", inPlace.floor,
                inPlace.patch, inPlace.patch / inPlace.floor, "<= 1.30");
    std::printf("  %-34s %10.3f %10.3f %7.2f %8s\n", "in place vs the ordered writes", inPlace.ordered,
                inPlace.patch, inPlace.patch / inPlace.ordered, "");
    std::printf("  %-34s %10.3f %10.3f %7.2f %8s\n", "rewritten whole vs copy floor", whole.floor, whole.patch,
                whole.patch / whole.floor, "<= 1.10");
    std::printf("  peak disk space in place: %.3f MB = changed bytes + %.3f MB (goal: + 1 MB at most)\n",
                static_cast<double>(inPlace.peak) / kMB, (static_cast<double>(inPlace.peak) - changed) / kMB);
    std::printf("  room the patch asks for before it starts: %.3f MB\n", static_cast<double>(room) / kMB);
    std::printf("  peak disk space rewritten whole: %.1f MB\n", static_cast<double>(whole.peak) / kMB);
    for (int a = 0; a < kArchives; ++a) DeleteFileA(ArchiveName(a).c_str());
    DeleteFileA(kSettle);
    return 0;
}
