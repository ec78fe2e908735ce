// Whole runs of the installer whose script updates the message database:
// the '1' lines' marker and version checks, the fallback message, the empty
// expected text, and the rebuilt, marked database byte for byte. The
// expected databases come from the compiler's text logic run over the same
// sources in memory.
#include "tests/e2e/scenario.h"

#include "paths/archive_assignment.h"
#include "tests/messages/compiled_source.h"

#include <gtest/gtest.h>

#include <algorithm>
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
