// Whole runs of the installer ended from outside at many moments of a real
// patch (an archive rewrite, then a message update of 3,000 messages), as a
// crash or a power cut would end them. After each kill the archive and the
// game's live message pair are each the old or the new one, never half
// written (the pair may differ only while the update's commit record says
// the new pair is complete), and a rerun of the same installer ends exactly
// as an undisturbed run. Kill points are file events (a file appears or
// reaches a size) and delays after the confirmation; only the states found
// are asserted, so the outcome does not depend on the machine's speed.
#include "tests/e2e/scenario.h"
#include "tests/messages/compiled_source.h"
#include "tests/patch/archive_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using e2e::Box;
using e2e::Files;

const char kArchive[] = "data\\gfx.xf";
const char kCommitRecord[] = "message.new";

// count messages of two lines each; the texts depend on seed.
std::string ManyMessages(int count, unsigned seed) {
    std::string source;
    for (int n = 1; n <= count; ++n) {
        source += Header(n, 40);
        unsigned v = seed * 7919u + static_cast<unsigned>(n) * 104729u;
        source += "Message " + std::to_string(n) + " of seed " + std::to_string(seed) + " says " +
                  std::to_string(v % 100000) + " and goes on to a second display line\n";
    }
    return source + Header(4999, 40) + "Fallback\n" + Closing();
}

std::string Bytes(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

struct Install {
    Files game;
    Files patch;
    Files expected;  // the game folder after an undisturbed run
    std::string oldDat, oldStr, newDat, newStr, oldArchive, newArchive;
};

const Install& TheInstall() {
    static const Install install = [] {
        Install in;
        const std::string oldSource = ManyMessages(3000, 1);
        const std::string newSource = ManyMessages(3000, 2);
        CompiledSource oldDb(oldSource), newDb(newSource);
        in.oldDat = Bytes(oldDb.dat.bytes);
        in.oldStr = Bytes(oldDb.str.bytes);
        in.newDat = Bytes(newDb.dat.bytes);
        in.newDat.replace(0, 2, "02");
        in.newStr = Bytes(newDb.str.bytes);
        in.oldArchive = patchtest::BuildArchive({{"front.bin", e2e::Bytes(6000000, 71)},
                                                 {"tiles.bin", e2e::Bytes(50000, 72)},
                                                 {"back.bin", e2e::Bytes(6000000, 73)}});
        const std::string newTiles = e2e::Bytes(120000, 74);
        in.newArchive = patchtest::ExpectedReplacement(in.oldArchive, "tiles.bin", newTiles);
        in.game = {
            {"orvex.exe", "MZ original game executable"},
            {"Orvex.ini", patchtest::Lines({"[dirhd]", "C:\\Games\\Orvex", "[path]",
                                            patchtest::PathLine("tiles.bin", "hd:data\\"), "", ""})},
            {"multigen.dat", patchtest::Assignment("tiles.bin", "gfx.xf")},
            {kArchive, in.oldArchive},
            {"message.dat", in.oldDat},
            {"message.str", in.oldStr},
        };
        in.patch = {
            {"patch.ini", patchtest::Lines({"[work]", "0 newtiles.bin tiles.bin", "1 newmsg.txt #1 Message 1 of seed 1"})},
            {"patch.dat", ""},
            {"newtiles.bin", newTiles},
            {"newmsg.txt", newSource},
        };
        in.expected = e2e::With(in.game, in.patch);
        in.expected[kArchive] = in.newArchive;
        in.expected["message.dat"] = in.newDat;
        in.expected["message.str"] = in.newStr;
        if (!newDb.Report().empty()) in.expected["message.err"] = newDb.Report();
        return in;
    }();
    return install;
}

// One moment to end the installer: when the file (in the game folder)
// reaches a size or, seen before, is gone; or a delay after the
// confirmation.
struct KillPoint {
    std::string file;  // empty: after afterMs
    std::uint64_t bytes;
    unsigned afterMs;
    bool gone = false;
};

// Which of the old and new versions a file found is: "old", "new", "absent",
// or "damaged".
std::string Version(const Files& found, const std::string& name, const std::string& oldBytes,
                    const std::string& newBytes) {
    auto it = found.find(name);
    if (it == found.end()) return "absent";
    if (it->second == oldBytes) return "old";
    if (it->second == newBytes) return "new";
    return "damaged (" + std::to_string(it->second.size()) + " bytes)";
}

// Kills the installer at each point, checks what it left, reruns it and
// checks that the rerun ends as an undisturbed run; then puts the old
// install back for the next point.
void KillAndRerun(const std::vector<KillPoint>& points) {
    const Install& in = TheInstall();
    e2e::Scenario s;
    for (const auto& [name, content] : in.game) s.GameFile(name, content);
    s.Shortcut();
    for (const auto& [name, content] : in.patch) s.Payload(name, content);

    std::map<std::string, int> states;
    int kills = 0, reruns = 0;
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.file.empty() ? std::to_string(point.afterMs) + " ms after the confirmation"
                     : point.gone     ? point.file + " gone"
                                      : point.file + " at " + std::to_string(point.bytes) + " bytes");
        if (point.file.empty()) {
            s.KillAfter(point.afterMs);
        } else if (point.gone) {
            s.KillWhenGone(s.gameFolder() + point.file);
        } else {
            s.KillWhen(s.gameFolder() + point.file, point.bytes);
        }
        e2e::Outcome killed = s.Run();
        if (killed.killed) ++kills;
        const Files found = s.GameFiles();
        const std::string archive = Version(found, kArchive, in.oldArchive, in.newArchive);
        const std::string dat = Version(found, "message.dat", in.oldDat, in.newDat);
        const std::string str = Version(found, "message.str", in.oldStr, in.newStr);
        EXPECT_TRUE(archive == "old" || archive == "new") << "archive: " << archive;
        std::string pair = dat == str ? dat : "dat " + dat + ", str " + str;
        if (dat != str || (dat != "old" && dat != "new")) {
            // Only while the two files change places, with the record that
            // lets a rerun finish it.
            EXPECT_TRUE(found.count(kCommitRecord)) << "live pair: " << pair;
            EXPECT_EQ(std::string::npos, pair.find("damaged")) << pair;
            pair = "changing places (" + pair + ")";
        }
        ++states["archive " + archive + ", live pair " + pair];

        e2e::Outcome rerun = s.Run();
        EXPECT_EQ(rerun.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << rerun.log;
        EXPECT_EQ(rerun.exitCode, 0);
        bool same = e2e::SameFiles(s.GameFiles(), in.expected);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), in.expected));
        if (same && rerun.exitCode == 0) ++reruns;

        for (const auto& [name, content] : in.game) s.GameFile(name, content);
        std::filesystem::remove(s.HostPath(s.gameFolder() + "message.err"));
    }
    std::printf("kill figures: %zu points, %d kills, %d reruns completed as undisturbed\n", points.size(), kills,
                reruns);
    for (const auto& [state, count] : states) std::printf("  state found %d times: %s\n", count, state.c_str());
}

std::vector<KillPoint> SizePoints(const std::string& file, std::uint64_t size, const std::vector<int>& percents) {
    std::vector<KillPoint> points;
    for (int p : percents) points.push_back({file, size * static_cast<unsigned>(p) / 100u, 0});
    return points;
}

}  // namespace

TEST(Crash, KilledDuringTheArchiveRewrite) {
    KillAndRerun(SizePoints(std::string(kArchive) + "~", TheInstall().newArchive.size(), {0, 20, 45, 70, 95, 100}));
}

TEST(Crash, KilledDuringTheCopyAndCompilation) {
    const Install& in = TheInstall();
    std::vector<KillPoint> points = {{"message.txt.new", 0, 0}, {"message.txt.new", in.patch.at("newmsg.txt").size() / 2, 0}};
    for (const KillPoint& p : SizePoints("message.str.new", in.newStr.size(), {0, 15, 35, 55, 75, 95}))
        points.push_back(p);
    KillAndRerun(points);
}

TEST(Crash, KilledAsTheNewPairTakesItsPlace) {
    const Install& in = TheInstall();
    KillAndRerun({{"message.dat.new", in.newDat.size(), 0},
                  {"message.str.new", in.newStr.size(), 0},
                  {kCommitRecord, 0, 0},
                  {"message.dat~", 0, 0},
                  {"message.str~", 0, 0},
                  // The new pair is in place; the leftovers go.
                  {"message.dat.new", 0, 0, true},
                  {"message.dat~", 0, 0, true}});
}

TEST(Crash, KilledAtDelaysAfterTheConfirmation) {
    std::vector<KillPoint> points;
    for (unsigned ms : {0u, 20u, 50u, 90u, 140u, 200u, 270u, 350u, 450u, 600u}) points.push_back({"", 0, ms});
    KillAndRerun(points);
}
