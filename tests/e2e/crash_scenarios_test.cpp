// Whole runs of the installer ended from outside at many moments of a real
// patch (an archive rewrite, then a message update of 3,000 messages), as a
// crash or a power cut would end them. After each kill the archive and the
// game's live message pair are each the old or the new one, never half
// written (the pair may differ only while the update's commit record says
// the new pair is complete), and a rerun of the same installer ends exactly
// as an undisturbed run. Kill points are file events (a file appears or
// reaches a size) and delays after the confirmation; only the states found
// are asserted, so the outcome does not depend on the machine's speed.
#include "tests/e2e/change_list_installer.h"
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

// The game's message pair compiled from the old source, and the pair a
// completed update leaves from the new one (marked).
struct MessagePairs {
    std::string oldDat, oldStr, newDat, newStr, newReport;
};

MessagePairs CompilePairs(const std::string& oldSource, const std::string& newSource) {
    CompiledSource oldDb(oldSource), newDb(newSource);
    MessagePairs pairs{Bytes(oldDb.dat.bytes), Bytes(oldDb.str.bytes), Bytes(newDb.dat.bytes), Bytes(newDb.str.bytes),
                       newDb.Report()};
    pairs.newDat.replace(0, 2, "02");
    return pairs;
}

struct Install : MessagePairs {
    Files game;
    Files patch;
    Files expected;  // the game folder after an undisturbed run
    std::string oldArchive, newArchive;
};

const Install& TheInstall() {
    static const Install install = [] {
        Install in;
        const std::string oldSource = ManyMessages(3000, 1);
        const std::string newSource = ManyMessages(3000, 2);
        static_cast<MessagePairs&>(in) = CompilePairs(oldSource, newSource);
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
        if (!in.newReport.empty()) in.expected["message.err"] = in.newReport;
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

std::string Describe(const KillPoint& point, const char* delayFrom) {
    return point.file.empty() ? std::to_string(point.afterMs) + " ms after " + delayFrom
           : point.gone       ? point.file + " gone"
                              : point.file + " at " + std::to_string(point.bytes) + " bytes";
}

// The driver ends the next run at the point.
void Arm(e2e::Scenario& s, const KillPoint& point) {
    if (point.file.empty()) {
        s.KillAfter(point.afterMs);
    } else if (point.gone) {
        s.KillWhenGone(s.gameFolder() + point.file);
    } else {
        s.KillWhen(s.gameFolder() + point.file, point.bytes);
    }
}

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
        SCOPED_TRACE(Describe(point, "the confirmation"));
        Arm(s, point);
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

// ---- A change list committed all or nothing ----
//
// An installer whose block carries a change list of three archives (one
// grown with entries replaced, one by a delta, added and removed, one
// rewritten whole past its unused-bytes limit, one grown), plain files
// (replaced, added in new folders, removed) and the message database. It is
// ended at file events of every step and at delays after the confirmation;
// after each kill the game reads all old, all new, or, while the record of
// a complete commit lies beside it, some targets new; the rerun then ends
// as an undisturbed run.

namespace {

const char kRecord[] = "patch.commit";

struct Target {
    std::string kind, path, entry;  // kind "entry" or "file"
    std::string oldContent, newContent;
    bool oldAbsent = false, newAbsent = false;
    bool delta = false;  // the new content travels as a delta against the old
};

struct ChangeListInstall : MessagePairs {
    Files game;
    std::vector<Target> targets;
    std::string newSource;
};

const ChangeListInstall& TheChangeList() {
    static const ChangeListInstall install = [] {
        ChangeListInstall in;
        const std::string oldSource = ManyMessages(1000, 3), newSource = ManyMessages(1000, 4);
        static_cast<MessagePairs&>(in) = CompilePairs(oldSource, newSource);
        in.newSource = newSource;
        auto entry = [](const std::string& path, const std::string& name, std::size_t oldSize, std::size_t newSize,
                        unsigned seed) {
            Target t{"entry", path, name, e2e::Bytes(oldSize, seed), e2e::Bytes(newSize, seed + 50)};
            t.oldAbsent = oldSize == 0;
            t.newAbsent = newSize == 0;
            if (t.oldAbsent) t.oldContent.clear();
            if (t.newAbsent) t.newContent.clear();
            return t;
        };
        in.targets = {entry("data\\gfx.xf", "tiles.bin", 60000, 400000, 81),
                      entry("data\\gfx.xf", "sprites.bin", 300000, 300000, 92),
                      entry("data\\gfx.xf", "added.bin", 0, 250000, 82),
                      entry("data\\gfx.xf", "gone.bin", 30000, 0, 83),
                      entry("data\\sfx.xf", "boom.wav", 2500000, 1500000, 84),
                      entry("maps.xf", "arena.map", 100000, 350000, 85),
                      entry("maps.xf", "tower.map", 80000, 90000, 86)};
        Target readme{"file", "readme.txt", "", "old readme\r\n", "the new readme, longer\r\n"};
        Target level{"file", "levels\\new\\castle.lvl", "", "", e2e::Bytes(600000, 87)};
        level.oldAbsent = true;
        Target gone{"file", "old.cfg", "", "old settings\r\n", ""};
        gone.newAbsent = true;
        in.targets[1].newContent = in.targets[1].oldContent;
        in.targets[1].newContent.replace(1000, 20, "a change of 20 bytes");
        in.targets[1].delta = true;
        in.targets.push_back(readme);
        in.targets.push_back(level);
        in.targets.push_back(gone);
        std::map<std::string, std::vector<patchtest::EntryLayout>> archives = {
            {"data\\gfx.xf", {{"front.bin", e2e::Bytes(3000000, 88)}, {"back.bin", e2e::Bytes(2000000, 89)}}},
            {"data\\sfx.xf", {{"hiss.wav", e2e::Bytes(200000, 90)}}},
            {"maps.xf", {{"town.map", e2e::Bytes(1500000, 91)}}}};
        for (const Target& t : in.targets) {
            if (t.kind == "entry" && !t.oldAbsent) archives[t.path].push_back({t.entry, t.oldContent});
            if (t.kind == "file" && !t.oldAbsent) in.game[t.path] = t.oldContent;
        }
        for (const auto& [path, entries] : archives) in.game[path] = patchtest::BuildArchive(entries);
        in.game["orvex.exe"] = "MZ original game executable";
        in.game["Orvex.ini"] = patchtest::Lines({"[dirhd]", "C:\\Games\\Orvex", "[path]",
                                                 patchtest::PathLine("tiles.bin", "hd:data\\"), "", ""});
        in.game["message.dat"] = in.oldDat;
        in.game["message.str"] = in.oldStr;
        return in;
    }();
    return install;
}

// "old", "new" or "neither" for one target as the game reads it.
std::string TargetState(const Files& found, const Target& t) {
    bool present;
    std::string now;
    auto file = found.find(t.path);
    if (t.kind == "file") {
        present = file != found.end();
        if (present) now = file->second;
    } else {
        std::map<std::string, std::string> entries =
            file == found.end() ? decltype(entries){} : blockfix::ArchiveEntries(file->second);
        present = entries.count(t.entry) != 0;
        if (present) now = entries[t.entry];
    }
    if (present != t.oldAbsent && (!present || now == t.oldContent)) return "old";
    if (present != t.newAbsent && (!present || now == t.newContent)) return "new";
    return "neither";
}

// The change list of the install's targets and the database, and the
// block's items that carry their new contents.
payload::ContentState StateOrAbsent(bool absent, const std::string& content) {
    return absent ? blockfix::kAbsent : blockfix::StateOf(content);
}

void ChangeListOf(const ChangeListInstall& in, std::vector<payload::ListedChange>* changes, std::vector<e2e::Item>* items) {
    using payload::ContentSource;
    for (std::size_t i = 0; i < in.targets.size(); ++i) {
        const Target& t = in.targets[i];
        const std::string item = "item" + std::to_string(i);
        ContentSource source = t.newAbsent ? ContentSource::kNone : t.delta ? ContentSource::kBlockDelta
                                                                             : ContentSource::kBlockItem;
        changes->push_back({t.kind == "entry" ? payload::ChangeKind::kArchiveEntry : payload::ChangeKind::kFile, t.path,
                            t.entry, StateOrAbsent(t.newAbsent, t.newContent),
                            {{StateOrAbsent(t.oldAbsent, t.oldContent), source, t.newAbsent ? "" : item, "", ""}}});
        if (!t.newAbsent) items->push_back({item, t.newContent, t.delta ? t.oldContent : ""});
    }
    changes->push_back({payload::ChangeKind::kMessageDatabase, "", "", blockfix::DatabaseStateOf(in.newDat, in.newStr),
                        {{blockfix::DatabaseStateOf(in.oldDat, in.oldStr), ContentSource::kBlockItem, "messages", "", ""}}});
    items->push_back({"messages", in.newSource, ""});
}

void PutChangeListGame(e2e::Scenario& s) {
    std::filesystem::remove_all(s.HostPath(s.gameFolder()));
    for (const auto& [name, content] : TheChangeList().game) s.GameFile(name, content);
}

e2e::Scenario& ChangeListScenario(e2e::Scenario& s) {
    const ChangeListInstall& in = TheChangeList();
    PutChangeListGame(s);
    s.Shortcut();
    std::vector<payload::ListedChange> changes;
    std::vector<e2e::Item> items;
    ChangeListOf(in, &changes, &items);
    const std::string installer = s.HostPath("C:\\built\\patch.exe");
    std::filesystem::create_directories(std::filesystem::path(installer).parent_path());
    e2e::WriteInstaller(installer, payload::WriteChangeList("1.0", "1.1", changes), items);
    s.Installer(installer);
    return s;
}

void KillChangeList(const std::vector<KillPoint>& points) {
    const ChangeListInstall& in = TheChangeList();
    e2e::Scenario s;
    ChangeListScenario(s);
    e2e::Outcome first = s.Run();
    ASSERT_EQ(first.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << first.log;
    ASSERT_EQ(first.exitCode, 0) << first.log;
    const Files expected = s.GameFiles();
    for (const Target& t : in.targets) ASSERT_EQ(TargetState(expected, t), "new") << t.path << " " << t.entry;
    ASSERT_EQ(Version(expected, "message.dat", in.oldDat, in.newDat), "new");

    std::map<std::string, int> states;
    int kills = 0, reruns = 0;
    for (const KillPoint& point : points) {
        SCOPED_TRACE(Describe(point, "the confirmation"));
        PutChangeListGame(s);
        Arm(s, point);
        if (s.Run().killed) ++kills;
        const Files found = s.GameFiles();
        std::map<std::string, int> count;
        for (const Target& t : in.targets) ++count[TargetState(found, t)];
        const std::string dat = Version(found, "message.dat", in.oldDat, in.newDat);
        const std::string str = Version(found, "message.str", in.oldStr, in.newStr);
        EXPECT_EQ(count["neither"], 0) << "a target reads neither old nor new";
        std::string state = count["new"] == 0 && dat == "old" && str == "old" ? "all old"
                            : count["old"] == 0 && dat == "new" && str == "new" ? "all new"
                                                                                 : "committing";
        if (state == "committing") {
            // Only while the record of a complete commit lets the rerun finish it.
            EXPECT_TRUE(found.count(kRecord)) << count["old"] << " old, " << count["new"] << " new, dat " << dat
                                              << ", str " << str;
            EXPECT_EQ(std::string::npos, (dat + str).find("damaged")) << dat << " " << str;
        }
        ++states[state];

        e2e::Outcome rerun = s.Run();
        EXPECT_EQ(rerun.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << rerun.log;
        EXPECT_EQ(rerun.exitCode, 0) << rerun.log;
        bool same = e2e::SameFiles(s.GameFiles(), expected);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), expected));
        if (same && rerun.exitCode == 0) ++reruns;
    }
    std::printf("change list kill figures: %zu points, %d kills, %d reruns completed as undisturbed\n", points.size(),
                kills, reruns);
    for (const auto& [state, n] : states) std::printf("  state found %d times: %s\n", n, state.c_str());
}

}  // namespace

TEST(Crash, ChangeListKilledWhilePreparing) {
    const ChangeListInstall& in = TheChangeList();
    const std::uint64_t gfx = in.game.at("data\\gfx.xf").size(), maps = in.game.at("maps.xf").size();
    std::vector<KillPoint> points = {{kRecord, 0, 0}, {kRecord, 1, 0}};
    for (std::uint64_t add : {1u, 200000u, 650000u}) points.push_back({"data\\gfx.xf", gfx + add, 0});
    for (std::uint64_t size : {0u, 700000u, 1400000u}) points.push_back({"data\\sfx.xf~new", size, 0});
    points.push_back({"maps.xf", maps + 300000, 0});
    points.push_back({"levels\\new\\castle.lvl~new", 0, 0});
    points.push_back({"levels\\new\\castle.lvl~new", 600000, 0});
    points.push_back({"message.txt.new", 0, 0});
    points.push_back({"message.str.new", in.newStr.size() / 2, 0});
    points.push_back({"message.dat.new", in.newDat.size(), 0});
    KillChangeList(points);
}

TEST(Crash, ChangeListKilledWhileCommitting) {
    KillChangeList({{kRecord, 60000, 0},
                    {kRecord, 100000, 0},
                    {"data\\sfx.xf~new", 0, 0, true},
                    {"readme.txt~new", 0, 0, true},
                    {"levels\\new\\castle.lvl~new", 0, 0, true},
                    {"old.cfg", 0, 0, true},
                    {"message.new", 0, 0},
                    {"message.dat.new", 0, 0, true},
                    {kRecord, 0, 0, true}});
}

TEST(Crash, ChangeListKilledAtDelays) {
    std::vector<KillPoint> points;
    for (unsigned ms : {0u, 20u, 40u, 70u, 100u, 140u, 200u, 300u, 450u, 700u}) points.push_back({"", 0, ms});
    KillChangeList(points);
}
