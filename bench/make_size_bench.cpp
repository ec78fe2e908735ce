// The size of what orvex-pack make's patch carries against what general
// tools make of the same change: for each pair of installs (real updates in
// kind: levels, pictures, sounds and packed data in archives; entries
// edited, made anew, added and removed; the executable, the configuration
// and the messages changed), the block after the program against the
// bound: each added file or entry alone at the best of `xz -9` and
// `zstd -19 --long`, each changed one at the best of those and its
// `xdelta3 -9` delta against the old content. Goal: at most 1.05. Beside
// it the bound without xz (the codec the block has, and the delta), and the
// patch's whole size, the program included.
#include "bench/install_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct PairModel {
    const char* name;
    int edited;    // of every 100 entries
    int renewed;
    int added;     // entries added per archive
    int removed;   // entries removed per archive
    int newArchives;
};

const PairModel kPairs[] = {
    {"a content update (10% edited, 4% made anew, entries added and removed)", 10, 4, 3, 1, 0},
    {"mostly edits (25% of the entries edited in a few places)", 25, 0, 0, 0, 0},
    {"new content (a new archive, 5% made anew)", 2, 5, 2, 0, 1},
};

constexpr bench::GameKind kKinds[] = {bench::GameKind::kText, bench::GameKind::kPicture, bench::GameKind::kSound,
                                      bench::GameKind::kCompressed};
constexpr const char* kArchiveNames[] = {"levels.xf", "pictures.xf", "sounds.xf", "packed.xf"};
constexpr int kEntriesPerArchive = 40;

std::uint32_t EntrySize(int archive, int i) {
    static const std::uint32_t kBase[] = {30000, 180000, 120000, 90000};
    return kBase[archive] + static_cast<std::uint32_t>((i * 7919) % 5) * kBase[archive] / 4;
}

std::string Messages(int count, bool isNew) {
    std::string source;
    for (int n = 1; n <= count; ++n) {
        bool changed = isNew && n % 37 == 0;
        source += "#" + std::to_string(n) + " 0 0 0 0 60 2 0\r\n";
        source += "Message " + std::to_string(n) + (changed ? " of the new version, reworded" : " of the game") +
                  ", a line of text that a player reads.\r\n";
    }
    if (isNew) source += "#" + std::to_string(count + 1) + " 0 0 0 0 60 1 0\r\nA message the update adds.\r\n";
    return source + "#4999 0 0 0 0 40 1 0\r\nMissing message.\r\n#5000 0 0 0 0 40 1 0\r\n";
}

std::string Executable(bool isNew) {
    bench::EntryModel exe{"orvex.exe", bench::GameKind::kSound, 99, 1500000};
    if (isNew) {
        exe.editSeed = 4242;
        exe.edits = 12;
    }
    Bytes data = bench::Content(exe);
    return "MZ" + std::string(data.begin(), data.end());
}

bench::InstallModel Install(const PairModel& pair, bool isNew) {
    bench::InstallModel model;
    int archives = 4 + (isNew ? pair.newArchives : 0);
    for (int a = 0; a < archives; ++a) {
        bench::ArchiveModel archive{a < 4 ? kArchiveNames[a] : "extra" + std::to_string(a) + ".xf", {}};
        int kind = a % 4;
        int count = a < 4 ? kEntriesPerArchive : 30;
        for (int i = 0; i < count; ++i) {
            int n = a * 100 + i;
            bench::EntryModel e{"e" + std::to_string(n) + ".dat", kKinds[kind], static_cast<std::uint32_t>(n + 1),
                               EntrySize(kind, i)};
            if (a >= 4) e.seed += 90000;
            int slot = (i * 37) % 100;
            if (isNew && a < 4 && slot < pair.edited) {
                e.editSeed = static_cast<std::uint32_t>(7000 + n);
                e.edits = 4;
            } else if (isNew && a < 4 && slot < pair.edited + pair.renewed) {
                e.seed += 50000;
            }
            if (isNew && a < 4 && i < pair.removed) continue;
            archive.entries.push_back(e);
        }
        for (int i = 0; isNew && a < 4 && i < pair.added; ++i) {
            int n = a * 100 + 60 + i;
            archive.entries.push_back({"e" + std::to_string(n) + ".dat", kKinds[kind],
                                       static_cast<std::uint32_t>(60000 + n), EntrySize(kind, i)});
        }
        model.archives.push_back(archive);
    }
    model.files = {{"orvex.exe", Executable(isNew)}, {"readme.txt", isNew ? "Orvex 1.1\r\n" : "Orvex 1.0\r\n"}};
    model.messages = Messages(1500, isNew);
    return model;
}

// Bytes a shell command writes to its standard output.
std::uint64_t OutputBytes(const std::string& command) {
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return UINT64_MAX;
    char buffer[65536];
    std::uint64_t total = 0;
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) total += n;
    return pclose(p) == 0 ? total : UINT64_MAX;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

struct Bounds {
    std::uint64_t best = 0;  // of xz, zstd and the delta
    std::uint64_t zstd = 0;  // of zstd and the delta: the codec the block has
};

// The bounds of one content: the best of the general compressors, and for
// a changed one also its binary delta against the old content.
Bounds Bound(const fs::path& work, const std::string& newContent, const std::string* oldContent) {
    fs::path n = work / "bound.new", o = work / "bound.old";
    bench::WriteBytes(n, newContent.data(), newContent.size());
    Bounds b;
    b.zstd = OutputBytes("zstd -19 --long -q -c " + Quote(n));
    if (oldContent) {
        bench::WriteBytes(o, oldContent->data(), oldContent->size());
        b.zstd = std::min(b.zstd, OutputBytes("xdelta3 -9 -e -c -s " + Quote(o) + " " + Quote(n)));
    }
    b.best = std::min(b.zstd, OutputBytes("xz -9 -c -k " + Quote(n)));
    return b;
}

// Every logical content of an install model: entries by archive and name,
// and the files the installer compares byte for byte (the configuration
// files as written, the message source for the database).
std::map<std::string, std::string> Contents(const fs::path& root, const bench::InstallModel& model) {
    std::map<std::string, std::string> contents;
    for (const bench::ArchiveModel& a : model.archives) {
        for (const bench::EntryModel& e : a.entries) {
            Bytes data = bench::Content(e);
            contents[a.name + ":" + e.name] = std::string(data.begin(), data.end());
        }
    }
    for (const char* name : {"Orvex.ini", "multigen.dat", "orvex.exe", "readme.txt", "message.txt"}) {
        std::ifstream in(root / name, std::ios::binary);
        contents[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return contents;
}

}  // namespace

int main() {
    fs::path work = fs::current_path() / "make-size-bench";
    std::printf("%-74s\n", "pair");
    std::printf("  %12s %12s %12s %12s %8s %12s %8s\n", "patch.exe", "block", "changed", "xz bound", "ratio",
                "zstd bound", "ratio");
    for (const PairModel& pair : kPairs) {
        fs::remove_all(work);
        bench::InstallModel oldModel = Install(pair, false), newModel = Install(pair, true);
        if (!bench::WriteInstall(work / "old", oldModel) || !bench::WriteInstall(work / "new", newModel)) {
            std::fprintf(stderr, "make_size_bench: cannot write the installs\n");
            return 1;
        }
        std::string make = std::string("'") + ORVEX_PACK_EXE + "' make " + Quote(work / "old") + " " +
                           Quote(work / "new") + " --stub '" + ORVEX_STUB_EXE + "' -o " + Quote(work / "patch.exe") +
                           " >" + Quote(work / "make.log") + " 2>&1";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "make_size_bench: orvex-pack make failed; see %s\n", (work / "make.log").c_str());
            return 1;
        }
        std::map<std::string, std::string> before = Contents(work / "old", oldModel), after = Contents(work / "new", newModel);
        std::uint64_t bound = 0, zstdBound = 0, changed = 0;
        for (const auto& [key, content] : after) {
            auto old = before.find(key);
            if (old != before.end() && old->second == content) continue;
            changed += content.size();
            Bounds b = Bound(work, content, old == before.end() ? nullptr : &old->second);
            bound += b.best;
            zstdBound += b.zstd;
        }
        std::uint64_t patch = fs::file_size(work / "patch.exe"), stub = fs::file_size(ORVEX_STUB_EXE);
        std::uint64_t block = patch - stub;
        double ratio = static_cast<double>(block) / static_cast<double>(bound);
        double zstdRatio = static_cast<double>(block) / static_cast<double>(zstdBound);
        std::printf("%s\n  %12llu %12llu %12llu %12llu %8.3f %12llu %8.3f%s\n", pair.name,
                    static_cast<unsigned long long>(patch), static_cast<unsigned long long>(block),
                    static_cast<unsigned long long>(changed), static_cast<unsigned long long>(bound), ratio,
                    static_cast<unsigned long long>(zstdBound), zstdRatio, ratio > 1.05 ? "  over 1.05" : "");
        std::fflush(stdout);
    }
    fs::remove_all(work);
    return 0;
}
