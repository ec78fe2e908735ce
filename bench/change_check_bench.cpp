// Benchmark of the check before the first write: a change list that changes
// 300 entries (30 MB in all) spread over 6 archives of 300 MB, checked
// against the floors of reading the bytes the check must read, each
// archive's header and the 300 entries, in the same blocks: once plain,
// once with each entry's SHA-256 taken as it is read (the least a check of
// their content can do). The check reads nothing else, so the ratio against
// the second floor is the cost of the check's own work (the list, the
// opens, the slots' look-ups).
//
// The three take turns at going first; each figure is the best of its
// rounds. Run in a scratch folder; it needs about 1.8 GB there and says so
// when the disk has less.
#include "base/sha256.h"
#include "bench/clock.h"
#include "patch/change_list_check.h"
#include "paths/path_config.h"
#include "xfile/xfile.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kArchives = 6;
constexpr int kChangedPerArchive = 50;
constexpr std::int32_t kChangedSize = 100 * 1000;  // 300 of them: 30 MB
constexpr std::int64_t kArchiveBytes = 300 * 1000 * 1000;
constexpr int kRounds = 6;
constexpr DWORD kBlock = 256 * 1024;

// Entry i of an archive: the changed ones are the even ones among the first
// 100, between them entries that fill the archive to its size.
std::int32_t EntrySize(int i) {
    constexpr std::int64_t kFill = (kArchiveBytes - kXFileHeaderSize - kChangedPerArchive * kChangedSize) /
                                   kChangedPerArchive;
    return i % 2 == 0 ? kChangedSize : static_cast<std::int32_t>(kFill);
}

void EntryName(char* name, int i) { std::snprintf(name, kSlotNameSize, "entry%03d.bin", i); }

std::string ArchiveName(int a) { return "data\\bench" + std::to_string(a) + ".xf"; }

bool WriteWhole(HANDLE file, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

// Writes archive a and adds one change per changed entry to wanted: from its
// content to another of the same size.
bool WriteArchive(int a, std::vector<payload::ListedChange>* wanted) {
    static XFileHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.signature, kXFileSignature, sizeof header.signature);
    std::int32_t start = kXFileHeaderSize;
    for (int i = 0; i < 2 * kChangedPerArchive; ++i) {
        XFileSlot& slot = header.slots[i];
        EntryName(slot.name, i);
        slot.mode = kModeCreatedEntry;
        slot.size = EntrySize(i);
        slot.start = start;
        slot.extractState = kExtractDone;
        start += slot.size;
    }
    HANDLE file = CreateFileA(ArchiveName(a).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteWhole(file, &header, sizeof header);
    std::vector<std::uint8_t> block(kBlock);
    for (int i = 0; ok && i < 2 * kChangedPerArchive; ++i) {
        orvex::Sha256 hash;
        for (std::int32_t done = 0; ok && done < EntrySize(i);) {
            DWORD n = static_cast<DWORD>(std::min<std::int64_t>(kBlock, EntrySize(i) - done));
            for (DWORD k = 0; k < n; ++k) block[k] = static_cast<std::uint8_t>((a * 131 + i * 31 + done + k) >> 3);
            if (i % 2 == 0) hash.Update(block.data(), n);
            ok = WriteWhole(file, block.data(), n);
            done += static_cast<std::int32_t>(n);
        }
        if (i % 2 != 0) continue;
        payload::ListedChange change{payload::ChangeKind::kArchiveEntry, ArchiveName(a), "", {true, 0, {}}, {}};
        change.entry.resize(kSlotNameSize);
        EntryName(&change.entry[0], i);
        change.entry.resize(std::strlen(change.entry.c_str()));
        payload::ListedOldState old{{true, static_cast<std::uint64_t>(kChangedSize), {}},
                                  payload::ContentSource::kBlockDelta, "content", "", ""};
        ok = ok && hash.Final(&old.state.hash);
        change.newState = old.state;
        change.newState.hash.bytes[0] ^= 0xFF;
        change.oldStates.push_back(old);
        wanted->push_back(change);
    }
    return CloseHandle(file) && ok;
}

// The floor: each archive's header and every changed entry read in blocks
// of the check's size, hashed or not.
bool ReadTouchedBytes(bool hashed, std::uint64_t* total) {
    static XFileHeader header;
    std::vector<std::uint8_t> block(kBlock);
    *total = 0;
    for (int a = 0; a < kArchives; ++a) {
        HANDLE file = CreateFileA(ArchiveName(a).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        DWORD got = 0;
        bool ok = ReadFile(file, &header, sizeof header, &got, nullptr) && got == sizeof header;
        *total += got;
        for (int i = 0; ok && i < 2 * kChangedPerArchive; i += 2) {
            const XFileSlot& slot = header.slots[i];
            ok = SetFilePointer(file, slot.start, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
            orvex::Sha256 hash;
            for (std::int32_t done = 0; ok && done < slot.size; done += static_cast<std::int32_t>(got)) {
                DWORD n = static_cast<DWORD>(std::min<std::int64_t>(kBlock, slot.size - done));
                ok = ReadFile(file, block.data(), n, &got, nullptr) && got == n;
                if (hashed) hash.Update(block.data(), n);
                *total += got;
            }
            orvex::Sha256Digest digest;
            if (hashed) ok = ok && hash.Final(&digest);
        }
        CloseHandle(file);
        if (!ok) return false;
    }
    return true;
}

bool EnoughRoom() {
    ULARGE_INTEGER free;
    return GetDiskFreeSpaceExA(".\\", &free, nullptr, nullptr) &&
           free.QuadPart > static_cast<ULONGLONG>(kArchives * kArchiveBytes) + (256u << 20);
}

}  // namespace

int main() {
    if (!EnoughRoom()) {
        std::printf("change check: skipped, the scratch folder's disk has less than %.1f GB free\n",
                    kArchives * kArchiveBytes / 1e9);
        return 0;
    }
    CreateDirectoryA("data", nullptr);
    std::vector<payload::ListedChange> wanted;
    for (int a = 0; a < kArchives; ++a) {
        if (!WriteArchive(a, &wanted)) {
            std::printf("change check: cannot write %s\n", ArchiveName(a).c_str());
            return 1;
        }
    }
    std::vector<std::uint8_t> bytes = payload::WriteChangeList("1.0", "1.1", wanted);
    payload::ChangeList list;
    if (const char* problem = list.Open(bytes.data(), bytes.size(), nullptr)) {
        std::printf("change check: the list does not hold: %s\n", problem);
        return 1;
    }
    char folder[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(MAX_PATH - 1, folder);
    if (length == 0 || length >= MAX_PATH - 2) return 1;
    std::strcat(folder, "\\");

    std::vector<TargetCheck> checks(list.ChangeCount());
    double best[3] = {1e30, 1e30, 1e30};
    std::uint64_t floorBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            int part = (round + k) % 3;
            double start = bench::Now();
            bool ok = true;
            if (part == 0) {
                CheckCounts counts;
                ok = CheckChangeTargets(folder, list, checks.data(), &counts) == CheckResult::kChecked &&
                     counts.asBefore == list.ChangeCount();
            } else {
                ok = ReadTouchedBytes(part == 2, &floorBytes);
            }
            double seconds = bench::Now() - start;
            if (!ok) {
                std::printf("change check: round %d, part %d failed\n", round, part);
                return 1;
            }
            best[part] = std::min(best[part], seconds);
        }
    }
    std::printf("change check: %u entries (%.1f MB) in %d archives of %.0f MB; %.1f MB read, best of %d rounds\n",
                list.ChangeCount(), list.ChangeCount() * kChangedSize / 1e6, kArchives, kArchiveBytes / 1e6,
                floorBytes / 1e6, kRounds);
    std::printf("  %-28s %10s %10s\n", "", "seconds", "ratio");
    std::printf("  %-28s %10.4f %10s\n", "check", best[0], "");
    std::printf("  %-28s %10.4f %10.2f\n", "floor: read and hash", best[2], best[0] / best[2]);
    std::printf("  %-28s %10.4f %10.2f\n", "floor: read only", best[1], best[0] / best[1]);
    return 0;
}
