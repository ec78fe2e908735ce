// Whole runs of the installer whose script updates the message database:
// the '1' lines' marker and version checks, the fallback message, the empty
// expected text, and the rebuilt, marked database byte for byte. The
// expected databases come from the compiler's text logic run over the same
// sources in memory.
#include "tests/e2e/scenario.h"

#include "paths/archive_assignment.h"
#include "tests/patch/archive_builder.h"
#include "tests/messages/compiled_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

namespace {

using e2e::Box;
using e2e::Files;

std::string Record(const std::string& name, const std::string& archive) {
    ArchiveAssignment record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
    std::memcpy(record.archive, archive.data(), std::min(archive.size(), sizeof record.archive - 1));
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string Bytes(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

// The installed texts: message 1, message 7 and the fallback message 4999.
const std::string kOldSource = Header(1, 40) + "Old first line\n" + Header(7, 40) + "Seven old\n" +
                               Header(4999, 40) + "Fallback text\n" + Closing();
// The patch's texts; message 2 does not fit its one-line pages.
const std::string kNewSource = "// patch texts\r\n" + Header(1, 40) + "New first\r\n" + Header(2, 10, 1) +
                               "aaaa bbbb cccc dddd\r\n" + Closing();
const std::string kOtherSource = Header(1, 40) + "Other\n" + Closing();

Files Game(const std::string& installedSource, bool marked = false) {
    CompiledSource db(installedSource);
    std::string dat = Bytes(db.dat.bytes);
    if (marked) dat.replace(0, 2, "02");
    return {
        {"orvex.exe", "MZ original game executable"},
        {"Orvex.ini", "[dirhd]\r\nC:\\Games\\Orvex\r\n[path]\r\nmusic.xf           =hd:data\\\r\n"},
        {"multigen.dat", Record("music.xf", "music.arc")},
        {"data\\music.arc", e2e::Bytes(300, 1)},
        {"message.dat", dat},
        {"message.str", Bytes(db.str.bytes)},
    };
}

Files Patch(const std::vector<std::string>& script) {
    std::string ini = "[work]\r\n";
    for (const std::string& line : script) ini += line + "\r\n";
    return {{"patch.ini", ini}, {"patch.dat", ""}, {"newmsg.txt", kNewSource}, {"other.txt", kOtherSource}};
}

// What the game folder holds after the run.
Files After(const Files& game, const Files& patch, bool rebuilt) {
    Files files = game;
    for (const auto& [name, content] : patch) files[name] = content;
    if (rebuilt) {
        CompiledSource db(kNewSource);
        std::string dat = Bytes(db.dat.bytes);
        dat.replace(0, 2, "02");
        files["message.dat"] = dat;
        files["message.str"] = Bytes(db.str.bytes);
        files["message.err"] = db.Report();  // the game folder is the current directory
    }
    return files;
}

void RunRows(const std::vector<std::pair<std::vector<std::string>, bool>>& rows, const std::string& installed,
             bool marked = false) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].first.front());
        e2e::Scenario s;
        Files game = Game(installed, marked);
        Files patch = Patch(rows[i].first);
        for (const auto& [name, content] : game) s.GameFile(name, content);
        s.Shortcut();
        for (const auto& [name, content] : patch) s.Payload(name, content);
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), After(game, patch, rows[i].second)));
    }
}

}  // namespace

TEST(Messages, UpdateRebuildsMarksAndRunsOnce) {
    ASSERT_NE("", CompiledSource(kNewSource).Report());
    RunRows({
                // The second line finds the marker: other.txt is never compiled.
                {{"1 newmsg.txt #1 Old first", "1 other.txt #1 New first"}, true},
                {{"1 newmsg.txt #3 Fallback"}, true},  // message 3 is absent: 4999 is compared
                {{"1 newmsg.txt #1"}, true},           // an empty expected text passes
            },
            kOldSource);
}

TEST(Messages, UpdateChecksThatStopIt) {
    RunRows({
                {{"1 newmsg.txt #1 Old first line, longer than the line"}, false},
                {{"1 newmsg.txt #7 seven"}, false},  // letter case counts
                {{"1 newmsg.txt #abc Old"}, false},  // number 0
            },
            kOldSource);
    RunRows({{{"1 newmsg.txt #1 Old first"}, false}}, kOldSource, true);  // patched before
}

namespace {

const std::string kGameSource = Header(1, 40) + "The game's own source\n" + Closing();
constexpr unsigned ERROR_ACCESS_DENIED_CODE = 5;
constexpr unsigned ERROR_SHARING_VIOLATION_CODE = 32;

// patch.mul holding the new source as newmsg.txt, assigned through patch.dat.
Files ArchivedSourcePatch(std::int32_t sizeChange) {
    std::string mul = patchtest::BuildArchive({{"other.bin", e2e::Bytes(100, 61)}, {"newmsg.txt", kNewSource}});
    patchtest::SetSlotSize(mul, 1, sizeChange < -1000 ? sizeChange
                                                      : static_cast<std::int32_t>(kNewSource.size()) + sizeChange);
    return {{"patch.ini", patchtest::Lines({"[path]", patchtest::PathLine("newmsg.txt", "hd:"), "[work]",
                                            "1 newmsg.txt #1 Old first"})},
            {"patch.dat", patchtest::Assignment("newmsg.txt", "patch.mul")},
            {"patch.mul", mul}};
}

}  // namespace

// A source the patch cannot deliver whole, a compilation that fails, the
// game's own message.txt, read-only database files and files in the
// update's way: a failed update leaves every game file as it was, a
// completed one leaves the new database and nothing else of the update
// behind. A failure names the file that failed. A game's message.txt that
// cannot be removed once the new pair is in place is told; a later run
// names it again while it stays, and the first run after it has gone out of
// the way leaves no trace of the update.
TEST(Messages, DamagedSourceFailedUpdateAndReadOnlyFiles) {
    struct Row {
        const char* what;
        std::int32_t sizeChange;  // of newmsg.txt's slot in patch.mul; below -1000: the size itself
        bool gameSource;
        bool readOnly;       // message.dat, message.str and message.txt
        // A file in the game folder that the update meets: held by the driver
        // (a stale file of that name where the game has none), or, ending in
        // "\\", a folder of that name.
        std::string inTheWay;
        std::string failing;  // the file the failure box names; empty: completed
        unsigned error;       // the failure's system error; 0: a damaged source
        bool rebuilt;
    };
    const Row rows[] = {
        {"sound archived source, the game's source present", 0, true, false, "", "", 0, true},
        {"negative size in patch.mul's slot", -5000, true, false, "", "newmsg.txt", 0, false},
        {"an entry that delivers fewer bytes than its size", 40, true, false, "", "newmsg.txt", 0, false},
        {"the compilation cannot write its report", 0, true, false, "message.err\\", "message.err",
         ERROR_ACCESS_DENIED_CODE, false},
        {"read-only database and source", 0, true, true, "", "", 0, true},
        {"read-only database, the compilation cannot write its report", 0, true, true, "message.err\\",
         "message.err", ERROR_ACCESS_DENIED_CODE, false},
        {"a stale message.err held", 0, true, false, "message.err", "message.err", ERROR_SHARING_VIOLATION_CODE,
         false},
        {"a stale message.dat.new held", 0, true, false, "message.dat.new", "message.dat.new",
         ERROR_SHARING_VIOLATION_CODE, false},
        {"the game's message.txt held", 0, true, false, "message.txt", "message.txt", ERROR_SHARING_VIOLATION_CODE,
         true},
        {"a folder named message.txt", 0, false, false, "message.txt\\", "message.txt", ERROR_ACCESS_DENIED_CODE,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        e2e::Scenario s;
        Files game = Game(kOldSource);
        game["Orvex.ini"] += "\r\n\r\n";  // room in the path table for patch.ini's name
        if (row.gameSource) game["message.txt"] = kGameSource;
        const bool folderInTheWay = !row.inTheWay.empty() && row.inTheWay.back() == '\\';
        const std::string inTheWay = folderInTheWay ? row.inTheWay.substr(0, row.inTheWay.size() - 1) : row.inTheWay;
        if (!inTheWay.empty() && !folderInTheWay && !game.count(inTheWay)) game[inTheWay] = "a stale file\n";
        Files patch = ArchivedSourcePatch(row.sizeChange);
        for (const auto& [name, content] : game) s.GameFile(name, content);
        if (folderInTheWay) std::filesystem::create_directories(s.HostPath(s.gameFolder() + inTheWay));
        if (!inTheWay.empty() && !folderInTheWay) s.Hold(s.gameFolder() + inTheWay);
        if (row.readOnly) {
            for (const char* name : {"message.dat", "message.str", "message.txt"}) {
                std::filesystem::permissions(s.HostPath(s.gameFolder() + name), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
            }
        }
        s.Shortcut();
        for (const auto& [name, content] : patch) s.Payload(name, content);
        // Three payload files and the '1' line are the changes attempted.
        std::vector<Box> failed = {e2e::ConfirmationBox(),
                                   e2e::FailureBox(row.error == 0 ? row.failing : "c:\\games\\orvex\\" + row.failing,
                                                   row.error == 0 ? "the file is damaged" : s.Describe(row.error)),
                                   e2e::NotCompletedBox(1, 4)};
        const std::vector<Box> completed = {e2e::ConfirmationBox(), e2e::CompletedBox()};
        Files expected = e2e::With(game, patch);
        if (row.rebuilt) {
            expected = After(game, patch, true);
            expected.erase("message.txt");
        }
        Files left = expected;  // while the file stays in the way
        if (row.rebuilt && !row.failing.empty()) {
            if (row.gameSource) left["message.txt"] = kGameSource;
            left["message.new"] = "";
        }
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, row.failing.empty() ? completed : failed) << o.log;
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), left));
        if (!row.rebuilt || row.failing.empty()) continue;

        o = s.Run();
        EXPECT_EQ(o.boxes, failed) << "a later run, the file still in the way\n" << o.log;
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), left));
        s.Release();
        if (folderInTheWay) std::filesystem::remove(s.HostPath(s.gameFolder() + inTheWay));
        o = s.Run();
        EXPECT_EQ(o.boxes, completed) << "a later run, the file out of the way\n" << o.log;
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), expected));
    }
}
