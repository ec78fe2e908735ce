// The check before the first write: every target of a change list found as
// before (with the old state that matched), as after, or neither, on real
// files; the wrong-version text; and only the bytes the changes touch read.
#include "patch/change_list_check.h"

#include "base/sha256.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"

#include "tests/patch/fixtures.h"
#include "tests/support/block_fixture.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace patchtest;
using payload::ChangeKind;
using payload::ListedChange;
using payload::ContentSource;
using payload::ContentState;
using payload::ListedOldState;

namespace {

using blockfix::kAbsent;
using blockfix::DatabaseStateOf;
using blockfix::StateOf;

// No block is built in this test file, so nothing has to carry an item called "item"; the findings
// rest on the states. With kNone the name stays empty, as a removal brings no content.
ListedOldState Old(ContentState state, ContentSource source = ContentSource::kBlockItem) {
    return ListedOldState{state, source, source == ContentSource::kNone ? "" : "item", "", ""};
}

// The game's files as the test lays them out: archives by their entries,
// plain files by their bytes ("hd\" is HdDir).
struct Game {
    // By path below the game folder. The entries stay in a vector so that a row can reach one by
    // its position: in the old maps.xf [0] is a and [2] is c.
    std::map<std::string, std::vector<EntryLayout>> archives;
    // May also hold raw bytes under an archive's path, which is how a row lays out a broken
    // archive.
    std::map<std::string, std::string> files;
};

// Needs a live GameFolder: the paths written here are relative, while the check looks below
// folder.path(). It returns void because ASSERT_TRUE does, and a failed write leaves this function
// only, not the test that called it.
void Lay(const Game& game) {
    // CreateDirectoryA makes one level at a time, so "new" has to come before "new\\dir".
    for (const char* folder : {"data", "hd", "new", "new\\dir"}) CreateDirectoryA(folder, nullptr);
    std::strcpy(HdDir, "hd\\");
    for (const auto& [path, entries] : game.archives) ASSERT_TRUE(fixture::WriteWholeFile(path, BuildArchive(entries)));
    for (const auto& [path, bytes] : game.files) ASSERT_TRUE(fixture::WriteWholeFile(path, bytes));
}

// kA3 has the 700 bytes of kA1 but other content, so size alone cannot tell it from the old a.
const std::string kA1 = fixture::Bytes(700, 1), kA2 = fixture::Bytes(900, 2), kA3 = fixture::Bytes(700, 3);
const std::string kB1 = fixture::Bytes(300, 4), kC = fixture::Bytes(400, 5), kN = fixture::Bytes(50, 6);
// kR0 and kR2 are both 10 characters long, kR1 and kR3 both 11: an old version shares its length
// with the new one, and the foreign version with the other old one. Only the content separates
// them.
const std::string kR0 = "readme 1.0", kR1 = "readme 1.0b", kR2 = "readme 1.1", kR3 = "readme 1.0c";
// kD1 and kD2 are both 7 characters long, and kS2 is 8, like the "str 1.0?" of a row below. That
// row's database thus has the lengths of the new one and must still be found neither.
const std::string kX = "new text", kD1 = "dat 1.0", kS1 = "str 1.0", kD2 = "02t 1.1", kS2 = "str 1.1!";

// Replaces a, removes b, adds n, moves c into another archive, changes
// readme.txt from either of two versions, adds a file in new folders and
// rebuilds the database.
std::vector<ListedChange> Changes() {
    // The move of c is two changes: its removal from maps.xf, and its addition to more.xf with
    // maps.xf's c as the source of the content. The order of readme.txt's old states matters to
    // the rows, as kR0 is old state 0 and kR1 is old state 1.
    return {
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "a", StateOf(kA2), {Old(StateOf(kA1), ContentSource::kBlockDelta)}},
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "b", kAbsent, {Old(StateOf(kB1), ContentSource::kNone)}},
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "c", kAbsent, {Old(StateOf(kC), ContentSource::kNone)}},
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "n", StateOf(kN), {Old(kAbsent)}},
        {ChangeKind::kArchiveEntry, "data\\more.xf", "c", StateOf(kC),
         {ListedOldState{kAbsent, ContentSource::kGameEntry, "", "data\\maps.xf", "c"}}},
        {ChangeKind::kFile, "readme.txt", "", StateOf(kR2), {Old(StateOf(kR0)), Old(StateOf(kR1))}},
        {ChangeKind::kFile, "new\\dir\\x.txt", "", StateOf(kX), {Old(kAbsent)}},
        {ChangeKind::kMessageDatabase, "", "", DatabaseStateOf(kD2, kS2), {Old(DatabaseStateOf(kD1, kS1))}},
    };
}

Game OldGame() {
    // more.xf is left out on purpose: an archive that does not exist counts as one without the
    // entry, so the c to be added there is found as before.
    return {{{"data\\maps.xf", {{"a", kA1}, {"b", kB1}, {"c", kC}}}},
            {{"readme.txt", kR1}, {"hd\\message.dat", kD1}, {"hd\\message.str", kS1}}};
}

Game NewGame() {
    // The after state of each change in Changes(): b and c are gone from maps.xf, and c now lies
    // in more.xf.
    return {{{"data\\maps.xf", {{"a", kA2}, {"n", kN}}}, {"data\\more.xf", {{"c", kC}}}},
            {{"readme.txt", kR2}, {"new\\dir\\x.txt", kX}, {"hd\\message.dat", kD2}, {"hd\\message.str", kS2}}};
}

struct Checked {
    std::vector<TargetCheck> checks;
    CheckCounts counts;
    std::string wrongVersion;
    // Two changes with the same display name would fall together here; the first test compares
    // this map's size with the number of targets it expects.
    std::map<std::string, TargetCheck> byName;  // by TargetDisplayName
    // The index of each change's first old state in the list. TargetCheck::oldState counts through
    // the whole list, so a match means something only after this is subtracted: if readme.txt's
    // states begin at f, a match with kR1 gives f + 1, which is its old state 1.
    std::map<std::string, std::uint32_t> firstOldState;
};

// Lay the files out before calling this. It uses EXPECT, not ASSERT, because it returns a value,
// so after a failure it carries on and the caller still gets a result.
Checked Check(const std::vector<std::uint8_t>& bytes, const std::string& folder) {
    payload::ChangeList list;
    Checked out;
    EXPECT_EQ(list.Open(bytes.data(), bytes.size(), nullptr), nullptr);
    // One check for each change, sized beforehand because CheckChangeTargets gets a bare pointer
    // and no count.
    out.checks.resize(list.ChangeCount());
    EXPECT_EQ(CheckChangeTargets(folder.c_str(), list, out.checks.data(), &out.counts), CheckResult::kChecked);
    char text[4000];
    // Made on every call, whatever was found; only the test of the text looks at it.
    FormatWrongVersionText(list, out.checks.data(), text, sizeof text);
    out.wrongVersion = text;
    for (std::uint32_t i = 0; i < list.ChangeCount(); ++i) {
        char name[300];
        TargetDisplayName(list.ChangeAt(i), name, sizeof name);
        out.byName[name] = out.checks[i];
        out.firstOldState[name] = list.ChangeAt(i).firstOldState;
    }
    return out;
}

// What a row expects of each target: 'b' before (with the old state of
// that index among the change's), 'a' after, 'n' neither.
struct Expect {
    const char* name;
    char found;
    // Compared for 'b' alone; a target found as after or neither has no old state to name.
    std::uint32_t oldState = 0;
};

// Each row starts from the old or the new game, edits it, and lists only the findings that differ
// from the baseline, so a target the edit should not affect is tested as well.
TEST(ChangeListCheck, EveryTargetFoundAsBeforeAsAfterOrNeither) {
    struct Row {
        const char* what;
        std::function<void(Game&)> game;  // changes the old game before it is laid out
        bool newGame;
        std::vector<Expect> expect;       // the targets whose finding differs from the baseline
    };
    // The findings for OldGame() unedited. readme.txt expects old state 1 because that game holds
    // kR1, the second version listed.
    const std::vector<Expect> before = {
        {"a in data\\maps.xf", 'b'}, {"b in data\\maps.xf", 'b'}, {"c in data\\maps.xf", 'b'},
        {"n in data\\maps.xf", 'b'}, {"c in data\\more.xf", 'b'}, {"readme.txt", 'b', 1},
        {"new\\dir\\x.txt", 'b'},    {"message.dat", 'b'},
    };
    // With maps.xf missing, a is neither, since its old state needs content; b and c are as after,
    // since absent is what their changes want; n is still as before, since absent is its old
    // state. The c of more.xf is neither although more.xf is untouched, because its source is
    // gone. An archive of 100 bytes, too short for its header, says nothing about its entries, so
    // even n is neither there.
    const Row rows[] = {
        {"as the patch expects", nullptr, false, {}},
        {"the other old version of a file", [](Game& g) { g.files["readme.txt"] = kR0; }, false,
         {{"readme.txt", 'b', 0}}},
        {"a patch run again", nullptr, true,
         {{"a in data\\maps.xf", 'a'}, {"b in data\\maps.xf", 'a'}, {"c in data\\maps.xf", 'a'},
          {"n in data\\maps.xf", 'a'}, {"c in data\\more.xf", 'a'}, {"readme.txt", 'a'},
          {"new\\dir\\x.txt", 'a'}, {"message.dat", 'a'}}},
        {"some targets already as after", [](Game& g) { g.files["readme.txt"] = kR2; g.files["new\\dir\\x.txt"] = kX; },
         false, {{"readme.txt", 'a'}, {"new\\dir\\x.txt", 'a'}}},
        {"an entry and a file of another version, one of the same size",
         [](Game& g) { g.archives["data\\maps.xf"][0].content = kA3; g.files["readme.txt"] = kR3; }, false,
         {{"a in data\\maps.xf", 'n'}, {"readme.txt", 'n'}}},
        {"an entry the patch adds is there", [](Game& g) { g.archives["data\\maps.xf"].push_back({"n", kA1}); },
         false, {{"n in data\\maps.xf", 'n'}}},
        {"a file the patch adds is there, other", [](Game& g) { g.files["new\\dir\\x.txt"] = "other"; }, false,
         {{"new\\dir\\x.txt", 'n'}}},
        {"a file the patch changes is missing", [](Game& g) { g.files.erase("readme.txt"); }, false,
         {{"readme.txt", 'n'}}},
        {"the archive is missing (the entries it removes count as removed)",
         [](Game& g) { g.archives.erase("data\\maps.xf"); }, false,
         {{"a in data\\maps.xf", 'n'}, {"b in data\\maps.xf", 'a'}, {"c in data\\maps.xf", 'a'},
          {"c in data\\more.xf", 'n'}}},
        {"the archive is shorter than its header",
         [](Game& g) { g.archives.erase("data\\maps.xf"); g.files["data\\maps.xf"] = std::string(100, 'x'); }, false,
         {{"a in data\\maps.xf", 'n'}, {"b in data\\maps.xf", 'n'}, {"c in data\\maps.xf", 'n'},
          {"n in data\\maps.xf", 'n'}, {"c in data\\more.xf", 'n'}}},
        {"the source of a moved entry changed", [](Game& g) { g.archives["data\\maps.xf"][2].content = kN; }, false,
         {{"c in data\\maps.xf", 'n'}, {"c in data\\more.xf", 'n'}}},
        {"the database of another version", [](Game& g) { g.files["hd\\message.str"] = "str 1.0?"; }, false,
         {{"message.dat", 'n'}}},
        {"the database without message.str", [](Game& g) { g.files.erase("hd\\message.str"); }, false,
         {{"message.dat", 'n'}}},
        {"the database missing", [](Game& g) { g.files.erase("hd\\message.dat"); g.files.erase("hd\\message.str"); },
         false, {{"message.dat", 'n'}}},
    };
    // One list serves all rows; only the game on disk varies.
    std::vector<std::uint8_t> bytes = payload::WriteChangeList("1.0", "1.1", Changes());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GameFolder folder;
        Game game = row.newGame ? NewGame() : OldGame();
        // An empty std::function throws when called, hence the test for rows that change nothing.
        if (row.game) row.game(game);
        Lay(game);
        Checked checked = Check(bytes, folder.path());
        std::map<std::string, Expect> expect;
        for (const Expect& e : before) expect[e.name] = e;
        // Runs second so that the row's findings replace those of the baseline.
        for (const Expect& e : row.expect) expect[e.name] = e;
        // Also catches a misspelt name in a row: it would add a ninth key to expect instead of
        // replacing one of the eight.
        ASSERT_EQ(checked.byName.size(), expect.size());
        std::uint32_t neither = 0;
        for (const auto& [name, e] : expect) {
            SCOPED_TRACE(name);
            const TargetCheck& found = checked.byName[name];
            // In the order of the enum's values, as the finding is used as an index: 0 before, 1
            // after, 2 neither.
            const char kinds[] = {'b', 'a', 'n'};
            EXPECT_EQ(kinds[static_cast<int>(found.found)], e.found);
            neither += e.found == 'n';
            if (e.found != 'b') continue;
            // The matched old state, counted among its change's.
            std::uint32_t first = checked.firstOldState[name];
            // Both are unsigned, so an index below the change's own states wraps to a huge number
            // and fails too.
            EXPECT_EQ(found.oldState - first, e.oldState);
        }
        EXPECT_EQ(checked.counts.neither, neither);
        // Each target is counted once, under one of the three findings.
        EXPECT_EQ(checked.counts.asBefore + checked.counts.asAfter + checked.counts.neither, expect.size());
    }
}

// Each fNN.txt is neither because its change wants it absent before and "new" after, while it
// holds "here".
TEST(ChangeListCheck, WrongVersionTextNamesTheFirstTenAndCountsTheRest) {
    struct Row {
        int files;  // f00.txt, f01.txt, ... each expected absent but present
        const char* names;
    };
    // Ten names still fit without a count. With 13 files the first ten, f00 to f09, are named and
    // 13 - 10 = 3 are left to count.
    const Row rows[] = {
        {1, "f00.txt"},
        {2, "f00.txt, f01.txt"},
        {10, "f00.txt, f01.txt, f02.txt, f03.txt, f04.txt, f05.txt, f06.txt, f07.txt, f08.txt, f09.txt"},
        {13, "f00.txt, f01.txt, f02.txt, f03.txt, f04.txt, f05.txt, f06.txt, f07.txt, f08.txt, f09.txt and 3 more"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.files);
        GameFolder folder;
        std::vector<ListedChange> changes;
        for (int i = 0; i < row.files; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.txt", i);
            ASSERT_TRUE(fixture::WriteWholeFile(name, "here"));
            changes.push_back({ChangeKind::kFile, name, "", StateOf("new"), {Old(kAbsent)}});
        }
        // Never written, so it is found as before: it must stay out of the text and be the single
        // asBefore below.
        changes.push_back({ChangeKind::kFile, "ok.txt", "", StateOf("new"), {Old(kAbsent)}});
        Checked checked = Check(payload::WriteChangeList("2.0 beta", "2.1", changes), folder.path());
        EXPECT_EQ(checked.wrongVersion,
                  std::string("This patch changes Orvex 2.0 beta to 2.1. These files are not as the patch expects: ") +
                      row.names);
        EXPECT_EQ(checked.counts.asBefore, 1u);
        const std::vector<std::string>& log = RecordedLog();
        // The log counts old states from 1, so index 0 of a single state reads "1 of 1".
        for (const char* line : {"check f00.txt: not as the patch expects", "check ok.txt: as before (old state 1 of 1)"}) {
            EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                    [&](const std::string& l) { return l.find(line) != std::string::npos; }))
                << line;
        }
    }
}

// Counts the bytes every ReadFile of the file layer delivers.
std::uint64_t BytesRead = 0;
// Has the signature of the Windows ReadFile so that it can take its place in FileCalls. It reads
// *got after a successful call, so callers must pass a count pointer; a failed read adds nothing.
BOOL WINAPI CountingRead(HANDLE file, LPVOID buffer, DWORD n, LPDWORD got, LPOVERLAPPED overlapped) {
    BOOL ok = ReadFile(file, buffer, n, got, overlapped);
    if (ok) BytesRead += *got;
    return ok;
}

TEST(ChangeListCheck, ReadsOnlyTheHeaderAndTheEntriesTheChangesTouch) {
    GameFolder folder;
    std::vector<EntryLayout> entries;
    // 40 entries of 64 KiB make 2.5 MiB, so reading the whole archive would far overshoot the
    // expected count. The seed i gives each entry its own content.
    for (int i = 0; i < 40; ++i) entries.push_back({"e" + std::to_string(i), fixture::Bytes(64 * 1024, i)});
    CreateDirectoryA("data", nullptr);
    ASSERT_TRUE(fixture::WriteWholeFile("data\\big.xf", BuildArchive(entries)));
    ASSERT_TRUE(fixture::WriteWholeFile("plain.txt", kR1));
    // e7 and e30 have the size of their old state, so their bytes must be read to be sure. For
    // "new" the header is enough, as it shows no such entry. e9 has 65536 bytes against 700 before
    // and 900 after.
    std::vector<ListedChange> changes = {
        {ChangeKind::kArchiveEntry, "data\\big.xf", "e7", StateOf(kA2), {Old(StateOf(entries[7].content))}},
        {ChangeKind::kArchiveEntry, "data\\big.xf", "e30", kAbsent, {Old(StateOf(entries[30].content), ContentSource::kNone)}},
        {ChangeKind::kArchiveEntry, "data\\big.xf", "new", StateOf(kN), {Old(kAbsent)}},
        // Found neither by its size alone: its bytes are not read.
        {ChangeKind::kArchiveEntry, "data\\big.xf", "e9", StateOf(kA2), {Old(StateOf(kA1))}},
        {ChangeKind::kFile, "plain.txt", "", StateOf(kR2), {Old(StateOf(kR1))}},
    };
    std::vector<std::uint8_t> bytes = payload::WriteChangeList("1.0", "1.1", changes);
    payload::ChangeList list;
    ASSERT_EQ(list.Open(bytes.data(), bytes.size(), nullptr), nullptr);
    std::vector<TargetCheck> checks(list.ChangeCount());
    CheckCounts counts;
    // Set to zero after the files are laid out, so that only the check's own reads count.
    BytesRead = 0;
    FileCalls.ReadFile = CountingRead;
    CheckResult result = CheckChangeTargets(folder.path().c_str(), list, checks.data(), &counts);
    // Comes before the assertions: a failing ASSERT_EQ leaves the test at once and would keep the
    // counter hooked in for later tests.
    RestoreFileCalls();
    ASSERT_EQ(result, CheckResult::kChecked);
    // e7, e30, new and plain.txt; the one neither is e9.
    EXPECT_EQ(counts.asBefore, 4u);
    EXPECT_EQ(counts.neither, 1u);
    // The header once, although four changes touch the archive, then e7 and e30 in full and the 11
    // bytes of plain.txt.
    EXPECT_EQ(BytesRead, sizeof(XFileHeader) + 2 * 64 * 1024 + kR1.size());
}

// A target's full path must leave room within 259 characters for the
// suffix of the name it is staged under ("~new"): a longer one is refused
// before anything is read, named with the length it may have.
TEST(ChangeListCheck, APathTooLongForTheSystemIsRefusedBeforeAnythingIsRead) {
    GameFolder folder;
    auto deep = [&folder](std::size_t fullLength) {  // a relative path of that full length
        // What is left for the relative path. With n = 100 it becomes 50 d's, a backslash and 49
        // f's, split in two so that no single name grows too long. fullLength must exceed the
        // folder's own length by a few characters, or the unsigned subtraction wraps.
        std::size_t n = fullLength - folder.path().size();
        return std::string(n / 2, 'd') + "\\" + std::string(n - n / 2 - 1, 'f');
    };
    struct Row {
        const char* what;
        std::string path;
        CheckResult result;
    };
    // "~new" is 4 characters: 256 + 4 = 260 is one over 259, and 255 + 4 = 259 just fits. The
    // first row is 200 + 1 + 54 = 255 before the folder's length is added, so it is too long below
    // any folder.
    const Row rows[] = {
        {"255 characters below the folder", std::string(200, 'd') + "\\" + std::string(54, 'f'), CheckResult::kTooLong},
        {"fits, but not with the staged name's suffix", deep(256), CheckResult::kTooLong},
        {"fits with the suffix", deep(255), CheckResult::kChecked},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::uint8_t> bytes = payload::WriteChangeList(
            "1.0", "1.1", {{ChangeKind::kFile, row.path, "", StateOf(kX), {Old(kAbsent)}}});
        payload::ChangeList list;
        ASSERT_EQ(list.Open(bytes.data(), bytes.size(), nullptr), nullptr);
        std::vector<TargetCheck> checks(1);
        CheckCounts counts;
        // RefusedPath is global, so without this the text of an earlier row could satisfy the
        // comparison.
        RefusedPath.text[0] = '\0';
        EXPECT_EQ(CheckChangeTargets(folder.path().c_str(), list, checks.data(), &counts), row.result);
        if (row.result != CheckResult::kTooLong) continue;
        // The buffer keeps as much of the path as fits before its closing zero.
        EXPECT_EQ(std::string(RefusedPath.text), (folder.path() + row.path).substr(0, sizeof RefusedPath.text - 1));
        // 259 less the 4 characters of "~new".
        EXPECT_EQ(RefusedPath.limit, 255);
    }
}

// A target another program holds gets Retry and Cancel; Cancel gives up
// the patch before anything more is read, and the log does not call the
// target unchecked "not as the patch expects".
TEST(ChangeListCheck, AHeldTargetIsAskedAboutAndCancelGivesUp) {
    struct Row {
        // Used up one for each box; when none is left, the answer is Cancel. So {} shows one box,
        // and {true} shows a second after the Retry.
        std::vector<bool> answers;  // true: Retry
        std::size_t boxes;
    };
    const Row rows[] = {{{}, 1}, {{true}, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.boxes);
        GameFolder folder;
        Lay(OldGame());
        // Share mode 0 refuses other opens, even from this same process, until the handle is
        // closed. It has to come after Lay, which still writes the file.
        HANDLE held = CreateFileA("readme.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        RetryAnswers() = row.answers;
        std::vector<std::uint8_t> bytes = payload::WriteChangeList("1.0", "1.1", Changes());
        payload::ChangeList list;
        ASSERT_EQ(list.Open(bytes.data(), bytes.size(), nullptr), nullptr);
        std::vector<TargetCheck> checks(list.ChangeCount());
        CheckCounts counts;
        EXPECT_EQ(CheckChangeTargets(folder.path().c_str(), list, checks.data(), &counts), CheckResult::kGivenUp);
        std::vector<StatusEvent> retries = RecordedOfKind("retry");
        // An ASSERT, because retries[0] is read next.
        ASSERT_EQ(retries.size(), row.boxes);
        EXPECT_NE(retries[0].text.find("readme.txt"), std::string::npos) << retries[0].text;
        for (const std::string& line : RecordedLog()) EXPECT_EQ(line.find("check readme.txt"), std::string::npos) << line;
        // Released while the folder still exists, since Windows does not delete a file that is
        // held without sharing.
        CloseHandle(held);
    }
}

}  // namespace
