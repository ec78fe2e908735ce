// orvex-pack make on two installs of 2 GiB each (8 archives of 256 entries
// of 1 MiB, text, pictures, sounds and compressed data) whose new version
// changes 5% of the entries (half edited in a few places, half made anew),
// against reading every file of both installs once: the ratio of the two
// times, and make's memory peak (at most 512 MiB). Best of two rounds of
// each, taken in turn, with the files in the page cache for both.
#include "bench/install_writer.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kArchives = 8;
// WriteArchive indexes the header's slots by entry without a check, so this must not exceed their
// number. 256 entries of 1 MiB also keep every start offset within its signed 32-bit field.
constexpr int kEntries = 256;        // per archive
constexpr std::uint32_t kEntrySize = 1 << 20;
constexpr int kChangeEvery = 20;     // 5% of the entries
constexpr std::uint64_t kMemoryLimit = 512 * kMiB;
constexpr int kRounds = 2;

// Both versions come from the same loop, so an entry left alone has the same name, seed and size
// in each, and therefore the same bytes.
bench::InstallModel Install(bool isNew) {
    bench::InstallModel model;
    for (int a = 0; a < kArchives; ++a) {
        bench::ArchiveModel archive{"a" + std::to_string(a) + ".xf", {}};
        for (int i = 0; i < kEntries; ++i) {
            // Numbered across archives, so that no two entries of an install share a name or,
            // before changes, a seed.
            int n = a * kEntries + i;
            bench::EntryModel e{"e" + std::to_string(n) + ".bin", static_cast<bench::GameKind>(n % 4),
                               static_cast<std::uint32_t>(n + 1), kEntrySize};
            if (isNew && n % kChangeEvery == 0) {
                // Changed entries alternate: n = 0, 40, 80 are edited, n = 20, 60, 100 made anew.
                if (n / kChangeEvery % 2 == 0) {
                    // Span i is filled from editSeed + i. Edited entries lie 40 apart, so their
                    // eight span seeds never overlap, nor do they meet the base seeds 1 to 2048.
                    e.editSeed = static_cast<std::uint32_t>(100000 + n);
                    e.edits = 8;
                } else {
                    // Name and size stay; only the content differs from the old entry.
                    e.seed += 500000;
                }
            }
            archive.entries.push_back(e);
        }
        model.archives.push_back(archive);
    }
    // The two texts have the same length, which keeps both installs equal in size.
    model.files = {{"orvex.exe", isNew ? "MZ executable, new" : "MZ executable, old"}};
    return model;
}

std::uint64_t InstallBytes(const fs::path& root) {
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) total += e.file_size();
    }
    return total;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads every file of both installs once, in blocks of 1 MiB.
bool ReadBoth(const fs::path& a, const fs::path& b, std::uint64_t* bytes) {
    std::vector<char> block(kMiB);
    *bytes = 0;
    for (const fs::path& root : {a, b}) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            std::FILE* f = std::fopen(e.path().string().c_str(), "rb");
            if (!f) return false;
            // A count of 0 means end of file or a read error alike; main tells them apart by
            // comparing the total with the sizes on disk.
            std::size_t n;
            while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) *bytes += n;
            std::fclose(f);
        }
    }
    return true;
}

}  // namespace

int main() {
    fs::path work = fs::current_path() / "make-bench";
    // Clears what a failed run left behind, since the error returns below keep the folder and its
    // log.
    fs::remove_all(work);
    std::printf("writing two installs ...\n");
    std::fflush(stdout);
    if (!bench::WriteInstall(work / "old", Install(false)) || !bench::WriteInstall(work / "new", Install(true))) {
        std::fprintf(stderr, "make_bench: cannot write the installs\n");
        return 1;
    }
    std::uint64_t size = InstallBytes(work / "old");
    // Single quotes let the shell take paths with blanks; a path must not itself contain a single
    // quote. Each round overwrites the log.
    std::string make = std::string("'") + ORVEX_PACK_EXE + "' make '" + (work / "old").string() + "' '" +
                       (work / "new").string() + "' --stub '" + ORVEX_STUB_EXE + "' -o '" + (work / "patch.exe").string() +
                       "' >'" + (work / "make.log").string() + "' 2>&1";
    double bestRead = 1e9, bestMake = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        std::uint64_t read = 0;
        auto start = std::chrono::steady_clock::now();
        // The total is checked so that a short read cannot pass as a fast one.
        if (!ReadBoth(work / "old", work / "new", &read) || read != size + InstallBytes(work / "new")) {
            std::fprintf(stderr, "make_bench: reading the installs failed\n");
            return 1;
        }
        bestRead = std::min(bestRead, Seconds(start));
        start = std::chrono::steady_clock::now();
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "make_bench: orvex-pack make failed; see %s\n", (work / "make.log").string().c_str());
            return 1;
        }
        bestMake = std::min(bestMake, Seconds(start));
    }
    rusage usage{};
    // Covers children already waited for, as std::system does, so it must follow the rounds. The
    // figure is the largest single process, not a sum.
    getrusage(RUSAGE_CHILDREN, &usage);
    // Linux gives ru_maxrss in KiB.
    std::uint64_t peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    // Rounded up because n = 0 counts as changed: 2048 / 20 is 102, remainder 8, so 103.
    int changed = kArchives * kEntries / kChangeEvery + (kArchives * kEntries % kChangeEvery ? 1 : 0);
    std::printf("installs: 2 x %.1f MiB, %d of %d entries changed (1 MiB each)\n", static_cast<double>(size) / kMiB,
                changed, kArchives * kEntries);
    std::printf("patch: %llu bytes\n", static_cast<unsigned long long>(fs::file_size(work / "patch.exe")));
    // Doubling the old install's size stands for both, as they are equally large.
    std::printf("read both once:  %.3f s (%.0f MiB/s)\n", bestRead, 2.0 * size / kMiB / bestRead);
    std::printf("orvex-pack make: %.3f s\n", bestMake);
    std::printf("make / reading both once: %.2f\n", bestMake / bestRead);
    std::printf("make's memory peak: %.1f MiB (limit %llu MiB)%s\n", static_cast<double>(peak) / kMiB,
                static_cast<unsigned long long>(kMemoryLimit / kMiB), peak > kMemoryLimit ? "  OVER" : "");
    fs::remove_all(work);
    // Only the memory limit decides the exit status here; the time ratio is just printed.
    return peak > kMemoryLimit ? 1 : 0;
}
