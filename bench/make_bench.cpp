// orvex-pack make on two installs of 512 MiB each that differ in one archive
// entry and the executable, against reading every file of both installs
// once. make compares the two side by side, so its time should stay close to
// the reading: the ratio is the figure. Best of three rounds of each, taken
// in turn, with the files in the page cache for both.
#include "paths/archive_assignment.h"
#include "xfile/xfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kEntries = 400;                      // per archive
constexpr std::uint64_t kEntrySize = 641 * 1024;   // 400 entries of 641 KiB, one of 64 KiB: 250 MiB per archive
constexpr int kChangedEntry = 123;                 // of the first archive, in the new install
constexpr std::uint64_t kChangedSize = 64 * 1024;  // small enough for the payload
constexpr std::uint64_t kPlainSize = 12 * kMiB;    // the rest of the 512 MiB as plain files
constexpr int kPlainFiles = 1;
constexpr int kRounds = 3;

void Fill(std::vector<char>& block, unsigned seed) {
    unsigned v = seed * 2654435761u + 1;
    for (char& c : block) {
        v = v * 1103515245u + 12345u;
        c = static_cast<char>(v >> 16);
    }
}

bool WriteArchive(const fs::path& path, unsigned seed, int changedEntry) {
    XFileHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.signature, kXFileSignature, sizeof header.signature);
    std::uint64_t start = kXFileHeaderSize;
    for (int i = 0; i < kEntries; ++i) {
        std::snprintf(header.slots[i].name, sizeof header.slots[i].name, "e%03d.bin", i);
        std::uint64_t size = i == kChangedEntry ? kChangedSize : kEntrySize;
        header.slots[i].size = static_cast<std::int32_t>(size);
        header.slots[i].start = static_cast<std::int32_t>(start);
        start += size;
    }
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(&header, sizeof header, 1, f) == 1;
    std::vector<char> block(kEntrySize);
    for (int i = 0; i < kEntries && ok; ++i) {
        Fill(block, seed * 1000 + i + (i == changedEntry ? 777 : 0));
        std::size_t size = static_cast<std::size_t>(header.slots[i].size);
        ok = std::fwrite(block.data(), 1, size, f) == size;
    }
    return std::fclose(f) == 0 && ok;
}

bool WriteFile(const fs::path& path, const std::string& content) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok;
}

bool WritePlain(const fs::path& path, std::uint64_t size, unsigned seed) {
    std::vector<char> block(kMiB);
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (std::uint64_t done = 0; done < size && ok; done += block.size()) {
        Fill(block, seed + static_cast<unsigned>(done / kMiB));
        ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    }
    return std::fclose(f) == 0 && ok;
}

std::string Assignment(const std::string& name, const std::string& archive) {
    ArchiveAssignment a;
    std::memset(&a, 0, sizeof a);
    std::snprintf(a.name, sizeof a.name, "%s", name.c_str());
    std::snprintf(a.archive, sizeof a.archive, "%s", archive.c_str());
    return std::string(reinterpret_cast<const char*>(&a), sizeof a);
}

// One install; the new one has one entry of the first archive and the
// executable changed.
bool WriteInstall(const fs::path& root, bool isNew) {
    fs::create_directories(root / "data");
    std::string ini = "[dirhd]\r\nc:\\games\\orvex\\\r\n[path]\r\n";
    std::string table;
    for (int a = 0; a < 2; ++a) {
        for (int i = 0; i < kEntries; ++i) {
            char name[20];
            std::snprintf(name, sizeof name, "e%03d.bin", i);
            if (a == 0) {  // the entries of both archives share their names; only the first archive's are logical
                std::string line = name;
                line.resize(19, ' ');
                ini += line + " hd:data\\\r\n";
                table += Assignment(name, "one.xf");
            }
        }
    }
    ini += "\r\n\r\n";
    bool ok = WriteFile(root / "Orvex.ini", ini) && WriteFile(root / "multigen.dat", table) &&
              WriteFile(root / "orvex.exe", isNew ? "MZ executable, new" : "MZ executable, old") &&
              WriteArchive(root / "data" / "one.xf", 1, isNew ? kChangedEntry : -1) &&
              WriteArchive(root / "data" / "two.xf", 2, -1);
    for (int i = 0; i < kPlainFiles && ok; ++i) {
        ok = WritePlain(root / ("video" + std::to_string(i) + ".bin"), kPlainSize, 50 + i);
    }
    return ok;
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
    fs::remove_all(work);
    std::printf("writing two installs ...\n");
    if (!WriteInstall(work / "old", false) || !WriteInstall(work / "new", true)) {
        std::fprintf(stderr, "make_bench: cannot write the installs\n");
        return 1;
    }
    std::uint64_t size = InstallBytes(work / "old");
    std::string make = std::string("'") + ORVEX_PACK_EXE + "' make '" + (work / "old").string() + "' '" +
                       (work / "new").string() + "' --stub '" + ORVEX_STUB_EXE + "' -o '" + (work / "patch.exe").string() +
                       "' >'" + (work / "make.log").string() + "' 2>&1";
    double bestRead = 1e9, bestMake = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        std::uint64_t read = 0;
        auto start = std::chrono::steady_clock::now();
        if (!ReadBoth(work / "old", work / "new", &read) || read != 2 * size) {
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
    std::printf("installs: 2 x %.1f MiB\n", static_cast<double>(size) / kMiB);
    std::printf("read both once:  %.3f s (%.0f MiB/s)\n", bestRead, 2.0 * size / kMiB / bestRead);
    std::printf("orvex-pack make: %.3f s\n", bestMake);
    std::printf("make / reading both once: %.2f\n", bestMake / bestRead);
    fs::remove_all(work);
    return 0;
}
