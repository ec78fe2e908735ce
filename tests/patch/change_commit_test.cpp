// The all-or-nothing commit of a change list on real files: patches of
// archive entries and plain files made in one commit, an archive rewritten
// whole past its unused-bytes limit, and every failure before the commit
// leaving the game byte for byte as it was, with nothing prepared left.
#include "patch/change_commit.h"

#include "base/change_report.h"
#include "base/patch_mark.h"
#include "patch/commit_record.h"
#include "paths/path_config.h"
#include "tests/messages/compiled_source.h"
#include "tests/patch/fixtures.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/archive_image.h"
#include "xfile/file_io.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace patchtest;

namespace {

using Files = fixture::FolderTree;  // relative path -> bytes; "dir\" -> "" for a folder

Files GameFiles(const std::string& root) { return fixture::ReadFolderTree(root); }

void WriteGame(const std::string& root, const Files& files) {
    for (const auto& [path, bytes] : files) {
        if (!path.empty() && path.back() == '\\') {
            CreateDirectoryA((root + path).c_str(), nullptr);
        } else {
            ASSERT_TRUE(fixture::WriteWholeFile(root + path, bytes)) << path;
        }
    }
}

using Entries = std::map<std::string, std::string>;

Entries EntriesOf(const std::string& archive) {
    Entries entries;
    XFileHeader header;
    if (!xfimage::ReadHeader(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size(), &header)) {
        return entries;
    }
    for (const xfimage::SlotEntry& slot : xfimage::UsedSlots(header)) {
        entries[slot.name] = slot.start >= 0 && static_cast<std::size_t>(slot.start) + slot.size <= archive.size()
                                 ? archive.substr(slot.start, slot.size)
                                 : "<outside the archive>";
    }
    return entries;
}

std::string Archive(const Entries& entries, bool marked = false) {
    std::vector<EntryLayout> layout;
    for (const auto& [name, content] : entries) layout.push_back({name, content});
    return BuildArchive(layout, marked);
}

// One change as the check would pass it, with its new content.
struct Change {
    PlannedChange planned{};
    std::string content;
    std::string reference;  // the old content a delta must be given
};

Change EntryChange(const std::string& archive, const std::string& entry, const std::string* oldContent,
                   const std::string* newContent) {
    Change c;
    c.planned.target = ChangeTarget::kArchiveEntry;
    std::strcpy(c.planned.path, archive.c_str());
    std::strcpy(c.planned.entry, entry.c_str());
    c.planned.oldAbsent = oldContent == nullptr;
    c.planned.oldSize = oldContent ? oldContent->size() : 0;
    c.planned.removes = newContent == nullptr;
    c.planned.newSize = newContent ? newContent->size() : 0;
    if (newContent) c.content = *newContent;
    return c;
}

Change FileChange(const std::string& path, const std::string* oldContent, const std::string* newContent) {
    Change c = EntryChange(path, "", oldContent, newContent);
    c.planned.target = ChangeTarget::kPlainFile;
    return c;
}

// The delta stand-in: the new content is the old one reversed; the source
// checks that it was given exactly the old content.
Change Delta(Change c, const std::string& oldContent) {
    c.planned.deltaOfOld = true;
    c.reference = oldContent;
    c.content = std::string(oldContent.rbegin(), oldContent.rend());
    c.planned.newSize = c.content.size();
    return c;
}

Change Move(const std::string& toArchive, const std::string& fromArchive, const std::string& entry,
            const std::string& content) {
    Change c = EntryChange(toArchive, entry, nullptr, &content);
    std::strcpy(c.planned.fromPath, fromArchive.c_str());
    std::strcpy(c.planned.fromEntry, entry.c_str());
    c.content.clear();  // comes from the game, not the source
    return c;
}

// The content source over the changes' contents, as the block reader
// streams them: in small pieces, a damage at a chosen change.
struct Source {
    const std::vector<Change>* changes = nullptr;
    int damagedAt = -1;   // this change's content fails its check at the end
    std::uint32_t index = 0;
    std::size_t offset = 0;
    bool referenceHeld = true;

    static bool Open(void* context, std::uint32_t index, const void* reference, std::size_t size) {
        Source& s = *static_cast<Source*>(context);
        s.index = index;
        s.offset = 0;
        const std::string& expected = (*s.changes)[index].reference;
        bool given = reference != nullptr;
        if (given != !expected.empty() ||
            (given && std::string(static_cast<const char*>(reference), size) != expected)) {
            s.referenceHeld = false;
        }
        return true;
    }
    static std::int64_t Read(void* context, void* buffer, std::size_t capacity) {
        Source& s = *static_cast<Source*>(context);
        const std::string& content = (*s.changes)[s.index].content;
        std::size_t n = std::min<std::size_t>({capacity, content.size() - s.offset, 70000});
        std::memcpy(buffer, content.data() + s.offset, n);
        s.offset += n;
        return static_cast<std::int64_t>(n);
    }
    static bool Close(void* context) {
        Source& s = *static_cast<Source*>(context);
        return static_cast<int>(s.index) != s.damagedAt;
    }
};

CommitOutcome Commit(const std::string& root, const std::vector<Change>& changes, Source* source) {
    std::vector<PlannedChange> planned;
    for (const Change& c : changes) planned.push_back(c.planned);
    source->changes = &changes;
    ChangeContent content{source, &Source::Open, &Source::Read, &Source::Close};
    ResetChangeOutcomes();
    ClearRecordedStatus();
    return CommitChanges(root.c_str(), planned.data(), planned.size(), content);
}

const std::string kA = fixture::Bytes(300000, 1), kB = fixture::Bytes(200000, 2), kC = fixture::Bytes(250000, 3);
const std::string kNewA = fixture::Bytes(120000, 4), kD = fixture::Bytes(90000, 5), kS = fixture::Bytes(5000, 6);
const std::string kText = "old text\r\n", kNewText = "new text, longer than the old\r\n";

std::string Text(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::string kOldMessages = Header(1, 40) + "Old first line\n" + Header(4999, 40) + "Fallback\n" + Closing();
const std::string kNewMessages = Header(1, 40) + "New first line\n" + Header(2, 40) + "Two\n" + Closing();
// A source whose compiler reports: a message too long for its one page.
const std::string kReportingMessages =
    Header(1, 12, 1) + "New first line, far too long for one page of twelve\n" + Closing();
// An earlier compilation's report, which the game's database came with.
const std::string kOldReport = "message 7: too long for its pages\r\n";

// The database change: its content is the new message source.
Change DatabaseChange(const std::string& source = kNewMessages) {
    Change c;
    c.planned.target = ChangeTarget::kMessageDatabase;
    c.planned.oldAbsent = false;
    c.content = source;
    c.planned.newSize = source.size();
    return c;
}

// The game of every row: two archives, a few plain files and the message
// database (HdDir is the game folder: the current directory).
Files StandardGame() {
    static const CompiledSource db(kOldMessages);
    return {{"message.dat", Text(db.dat.bytes)},
            {"message.str", Text(db.str.bytes)},
            {"message.err", kOldReport},
            {"data\\", ""},
            {"data\\gfx.xf", Archive({{"a.bin", kA}, {"b.bin", kB}, {"c.bin", kC}, {"s.bin", kS}})},
            {"sfx.xf", Archive({{"boom.wav", kD}, {"hiss.wav", kText}})},
            // A name in two slots: the game reads the first.
            {"dup.xf", BuildArchive({{"x.bin", kText}, {"y.bin", kS}, {"x.bin", kNewText}})},
            {"readme.txt", kText},
            {"old.cfg", kText}};
}

std::string Leftovers(const Files& files) {
    std::string found;
    for (const auto& [path, bytes] : files) {
        if (path.find("~new") != std::string::npos || path == commit_record::kRecordName) found += path + " ";
    }
    return found;
}

// Lines of the run's log that begin with start.
std::size_t LoggedLines(const std::string& start) {
    std::size_t n = 0;
    for (const std::string& line : RecordedLog()) n += line.rfind(start, 0) == 0;
    return n;
}

struct ArchiveExpectation {
    std::string path;
    Entries entries;
    bool whole;  // rewritten whole: packed; otherwise grown, with every old byte where it was
};

}  // namespace

// Each row: the changes, what each archive must then hold and how it was
// written, and the plain files.
TEST(ChangeCommit, MakesEveryChangeInOneCommit) {
    const std::string big = fixture::Bytes(700000, 9);
    struct Row {
        const char* name;
        std::vector<Change> changes;
        std::vector<ArchiveExpectation> archives;
        Files files;  // plain files that must hold these bytes ("" with absent: removed)
        std::vector<std::string> absent;
        // Targets made read-only, and renames over a read-only file and
        // opens of one for writing refused as Windows refuses them (under
        // Wine, as root, they succeed).
        std::vector<std::string> readOnly = {};
    };
    const std::vector<Row> rows = {
        {"entries of one archive replaced, added and removed",
         {EntryChange("data\\gfx.xf", "b.bin", &kB, &kD), EntryChange("data\\gfx.xf", "d.bin", nullptr, &kNewText),
          EntryChange("data\\gfx.xf", "s.bin", &kS, nullptr)},
         {{"data\\gfx.xf", {{"a.bin", kA}, {"b.bin", kD}, {"c.bin", kC}, {"d.bin", kNewText}}, false}},
         {},
         {}},
        {"past half unused: rewritten whole",
         {EntryChange("data\\gfx.xf", "a.bin", &kA, &kNewA), EntryChange("data\\gfx.xf", "c.bin", &kC, nullptr)},
         {{"data\\gfx.xf", {{"a.bin", kNewA}, {"b.bin", kB}, {"s.bin", kS}}, true}},
         {},
         {}},
        {"two archives and plain files: replaced, removed, added in new folders",
         {EntryChange("sfx.xf", "hiss.wav", &kText, &kNewText), FileChange("readme.txt", &kText, &kNewText),
          FileChange("old.cfg", &kText, nullptr), FileChange("maps\\new\\arena.map", nullptr, &big),
          EntryChange("data\\gfx.xf", "b.bin", &kB, &kD)},
         {{"sfx.xf", {{"boom.wav", kD}, {"hiss.wav", kNewText}}, false},
          {"data\\gfx.xf", {{"a.bin", kA}, {"b.bin", kD}, {"c.bin", kC}, {"s.bin", kS}}, false}},
         {{"readme.txt", kNewText}, {"maps\\new\\arena.map", big}},
         {"old.cfg"}},
        {"an archive made new in a new folder",
         {EntryChange("music\\tunes.xf", "intro.mid", nullptr, &big)},
         {{"music\\tunes.xf", {{"intro.mid", big}}, true}},
         {},
         {}},
        {"an entry removed whose name has a second slot",
         {EntryChange("dup.xf", "x.bin", &kText, nullptr)},
         {{"dup.xf", {{"y.bin", kS}}, false}},
         {},
         {}},
        {"a whole archive removed",
         {EntryChange("sfx.xf", "", &kText, nullptr)},
         {},
         {},
         {"sfx.xf"}},
        {"deltas against the old entry and the old file",
         {Delta(EntryChange("data\\gfx.xf", "b.bin", &kB, &kB), kB), Delta(FileChange("readme.txt", &kText, &kText), kText)},
         {{"data\\gfx.xf", {{"a.bin", kA}, {"b.bin", std::string(kB.rbegin(), kB.rend())}, {"c.bin", kC}, {"s.bin", kS}}, false}},
         {{"readme.txt", std::string(kText.rbegin(), kText.rend())}},
         {}},
        // Nothing reported: the game's report goes with its old database.
        {"the message database rebuilt with an entry",
         {DatabaseChange(), EntryChange("sfx.xf", "hiss.wav", &kText, &kNewText)},
         {{"sfx.xf", {{"boom.wav", kD}, {"hiss.wav", kNewText}}, false}},
         [] {
             CompiledSource db(kNewMessages);
             std::string dat = Text(db.dat.bytes);
             dat.replace(0, 2, "02");
             return Files{{"message.dat", dat}, {"message.str", Text(db.str.bytes)}};
         }(),
         {"message.err"}},
        {"the message database rebuilt: the compiler's report takes the game's place",
         {DatabaseChange(kReportingMessages)},
         {},
         [] {
             CompiledSource db(kReportingMessages);
             std::string dat = Text(db.dat.bytes);
             dat.replace(0, 2, "02");
             EXPECT_NE(db.Report(), "");
             return Files{{"message.dat", dat}, {"message.str", Text(db.str.bytes)}, {"message.err", db.Report()}};
         }(),
         {}},
        {"an entry moved to another archive",
         {Move("sfx.xf", "data\\gfx.xf", "c.bin", kC), EntryChange("data\\gfx.xf", "c.bin", &kC, nullptr)},
         {{"sfx.xf", {{"boom.wav", kD}, {"hiss.wav", kText}, {"c.bin", kC}}, false},
          {"data\\gfx.xf", {{"a.bin", kA}, {"b.bin", kB}, {"s.bin", kS}}, false}},
         {},
         {}},
        {"a read-only archive rewritten whole and a read-only file replaced",
         {EntryChange("data\\gfx.xf", "a.bin", &kA, &kNewA), EntryChange("data\\gfx.xf", "c.bin", &kC, nullptr),
          FileChange("readme.txt", &kText, &kNewText)},
         {{"data\\gfx.xf", {{"a.bin", kNewA}, {"b.bin", kB}, {"s.bin", kS}}, true}},
         {{"readme.txt", kNewText}},
         {},
         {"data\\gfx.xf", "readme.txt"}},
        // A game installed from a disc: every file read-only.
        {"a read-only archive grown in place, a read-only file removed and the read-only database rebuilt",
         {EntryChange("sfx.xf", "hiss.wav", &kText, &kNewText), FileChange("old.cfg", &kText, nullptr), DatabaseChange()},
         {{"sfx.xf", {{"boom.wav", kD}, {"hiss.wav", kNewText}}, false}},
         [] {
             CompiledSource db(kNewMessages);
             std::string dat = Text(db.dat.bytes);
             dat.replace(0, 2, "02");
             return Files{{"message.dat", dat}, {"message.str", Text(db.str.bytes)}};
         }(),
         {"message.err", "old.cfg"},
         {"sfx.xf", "old.cfg", "message.dat", "message.str"}},
    };
    for (bool marked : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (marked ? ", archives marked before" : ""));
            GameFolder folder;
            HdDir[0] = '\0';  // the database lies in the game folder, the current directory
            Files game = StandardGame();
            if (marked) {
                game["data\\gfx.xf"] = Archive({{"a.bin", kA}, {"b.bin", kB}, {"c.bin", kC}, {"s.bin", kS}}, true);
                game["sfx.xf"] = Archive({{"boom.wav", kD}, {"hiss.wav", kText}}, true);
            }
            WriteGame(folder.path(), game);
            for (const std::string& path : row.readOnly) {
                ASSERT_TRUE(SetFileAttributesA((folder.path() + path).c_str(), FILE_ATTRIBUTE_READONLY));
            }
            if (!row.readOnly.empty()) {
                FileCalls.MoveFileExA = fixture::MoveRefusingReadOnlyTarget;
                FileCalls.CreateFileA = fixture::CreateRefusingWritesToReadOnly;
            }
            Source source;
            CommitOutcome outcome = Commit(folder.path(), row.changes, &source);
            RestoreFileCalls();
            for (const std::string& path : row.readOnly) {
                SetFileAttributesA((folder.path() + path).c_str(), FILE_ATTRIBUTE_NORMAL);
            }
            ASSERT_EQ(outcome, CommitOutcome::kMade);
            EXPECT_TRUE(source.referenceHeld) << "a delta was not given exactly its old content";
            EXPECT_TRUE(RecordedBoxes().empty());
            EXPECT_EQ(ChangeOutcomes.attempted, static_cast<int>(row.changes.size()));
            EXPECT_EQ(ChangeOutcomes.failed, 0);
            EXPECT_EQ(LoggedLines("change made: "), row.changes.size());
            Files after = GameFiles(folder.path());
            EXPECT_EQ(Leftovers(after), "");
            Files expected = game;
            for (const ArchiveExpectation& a : row.archives) {
                SCOPED_TRACE(a.path);
                const std::string& bytes = after[a.path];
                EXPECT_EQ(EntriesOf(bytes), a.entries);
                XFileHeader header = HeaderOf(bytes);
                EXPECT_EQ(std::memcmp(header.patchMark, kPatchMark, kPatchMarkSize), 0) << "mark";
                std::size_t live = sizeof(XFileHeader);
                for (const auto& [name, content] : a.entries) live += content.size();
                const std::string& old = game[a.path];
                if (a.whole) {
                    EXPECT_EQ(bytes.size(), live);
                } else {
                    // Only appended: every byte behind the old header is where it was.
                    ASSERT_GE(bytes.size(), old.size());
                    EXPECT_TRUE(bytes.compare(sizeof(XFileHeader), old.size() - sizeof(XFileHeader), old,
                                              sizeof(XFileHeader), std::string::npos) == 0);
                }
                expected[a.path] = bytes;
            }
            for (const auto& [path, bytes] : row.files) expected[path] = bytes;
            for (const std::string& path : row.absent) expected.erase(path);
            if (row.files.count("maps\\new\\arena.map")) expected["maps\\"] = expected["maps\\new\\"] = "";
            if (row.archives.size() && row.archives[0].path == "music\\tunes.xf") expected["music\\"] = "";
            EXPECT_TRUE(after == expected);
            for (const auto& [path, bytes] : expected) {
                if (!after.count(path)) ADD_FAILURE() << "missing " << path;
            }
            for (const auto& [path, bytes] : after) {
                if (!expected.count(path)) ADD_FAILURE() << "unexpected " << path;
            }
        }
    }
}

namespace {

// Fails the Nth call of one file operation (1-based), as a full disk or a
// failing device would.
struct Fault {
    const char* call;
    int at = 0;
    int calls = 0;
    bool Hit() { return ++calls == at; }
};
Fault fault{""};

BOOL WINAPI FailingWrite(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (fault.Hit()) {
        *written = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return WriteFile(file, buffer, count, written, overlapped);
}

BOOL WINAPI FailingFlush(HANDLE file) {
    if (fault.Hit()) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return FlushFileBuffers(file);
}

HANDLE WINAPI FailingCreate(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                            DWORD flags, HANDLE templateFile) {
    if (fault.Hit()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(path, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI FailingMove(LPCSTR from, LPCSTR to, DWORD flags) {
    if (fault.Hit()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return MoveFileExA(from, to, flags);
}

BOOL WINAPI FailingFolder(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    if (fault.Hit()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return CreateDirectoryA(path, security);
}

void Install(const char* call) {
    std::string name = call;
    if (name == "WriteFile") FileCalls.WriteFile = FailingWrite;
    if (name == "FlushFileBuffers") FileCalls.FlushFileBuffers = FailingFlush;
    if (name == "CreateFileA") FileCalls.CreateFileA = FailingCreate;
    if (name == "MoveFileExA") FileCalls.MoveFileExA = FailingMove;
    if (name == "CreateDirectoryA") FileCalls.CreateDirectoryA = FailingFolder;
}

// A patch that touches every kind of change: an archive grown, one
// rewritten whole, files replaced, added in a new folder and removed, the
// database rebuilt.
std::vector<Change> MixedPatch() {
    static const std::string big = fixture::Bytes(400000, 11);
    return {EntryChange("data\\gfx.xf", "a.bin", &kA, &kNewA), EntryChange("data\\gfx.xf", "c.bin", &kC, nullptr),
            EntryChange("sfx.xf", "hiss.wav", &kText, &big), FileChange("readme.txt", &kText, &kNewText),
            FileChange("maps\\arena.map", nullptr, &big), FileChange("old.cfg", &kText, nullptr), DatabaseChange()};
}

}  // namespace

// Every call of each kind failed in turn. Before the commit record is
// complete the game is byte for byte as it was, nothing prepared is left,
// and the box names the change and says that nothing was changed; a failure
// during the commit itself leaves the record, and the next run finishes.
TEST(ChangeCommit, EachFailedCallLeavesTheGameOldOrFinishable) {
    HdDir[0] = '\0';
    Files expectedNew;
    {
        GameFolder folder;
        WriteGame(folder.path(), StandardGame());
        Source source;
        ASSERT_EQ(Commit(folder.path(), MixedPatch(), &source), CommitOutcome::kMade);
        expectedNew = GameFiles(folder.path());
    }
    for (const char* call : {"WriteFile", "FlushFileBuffers", "CreateFileA", "MoveFileExA", "CreateDirectoryA"}) {
        int undone = 0, finished = 0;
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(at));
            GameFolder folder;
            const Files game = StandardGame();
            WriteGame(folder.path(), game);
            const std::vector<Change> changes = MixedPatch();
            Source source;
            fault = Fault{call, at};
            Install(call);
            CommitOutcome outcome = Commit(folder.path(), changes, &source);
            RestoreFileCalls();
            if (fault.calls < at) {
                EXPECT_EQ(outcome, CommitOutcome::kMade);  // no call left to fail
                break;
            }
            std::vector<StatusEvent> boxes = RecordedBoxes();
            if (outcome == CommitOutcome::kMade) {
                // A call the file layer tries again (the message compiler's
                // outputs are opened through OpenFileRetry).
                EXPECT_TRUE(GameFiles(folder.path()) == expectedNew);
                EXPECT_TRUE(boxes.empty());
            } else if (outcome == CommitOutcome::kUndone) {
                ++undone;
                EXPECT_TRUE(GameFiles(folder.path()) == game) << Leftovers(GameFiles(folder.path()));
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].caption, "Patch error.");
                EXPECT_EQ(boxes[0].text.rfind("Cannot change ", 0), 0u) << boxes[0].text;
                EXPECT_NE(boxes[0].text.find("\n\nNothing was changed."), std::string::npos) << boxes[0].text;
                EXPECT_EQ(LoggedLines("change undone: "), changes.size());
            } else {
                ASSERT_EQ(outcome, CommitOutcome::kUnfinished);
                ++finished;
                EXPECT_TRUE(fixture::Exists(folder.path() + commit_record::kRecordName));
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_TRUE(RecoverChangeCommit(folder.path().c_str()));
                EXPECT_TRUE(GameFiles(folder.path()) == expectedNew) << Leftovers(GameFiles(folder.path()));
            }
        }
        std::printf("%s: %d failures undone, %d commits finished by the next run\n", call, undone, finished);
        EXPECT_GT(undone + finished, 0);
    }
}

// A content of the patch that fails its check (left for the caller to tell
// as a damaged patch), a folder in the way of a staged name and a held file
// answered Cancel: the game as it was, nothing left.
TEST(ChangeCommit, RefusedChangesLeaveNothing) {
    struct Row {
        const char* name;
        std::function<void(const std::string& root)> setUp;
        int damagedAt;
        std::string boxStart;  // the box's text begins so (after the game folder); "": Retry and Cancel
        std::vector<Change> changes = MixedPatch();
    };
    std::vector<EntryLayout> full;
    for (int i = 0; i < kSlotCount; ++i) full.push_back({"e" + std::to_string(i), "x"});
    PROCESS_INFORMATION holder{};
    const std::vector<Row> rows = {
        {"a content damaged", [](const std::string&) {}, 2, "sfx.xf: the file is damaged"},
        {"a folder in the way of a staged name",
         [](const std::string& root) { CreateDirectoryA((root + "readme.txt~new").c_str(), nullptr); }, -1,
         "readme.txt~new: "},
        {"a file where a new file's folder goes",
         [](const std::string& root) { ASSERT_TRUE(fixture::WriteWholeFile(root + "maps", "a file of the user's")); },
         -1, "maps: "},
        {"a held file answered Retry, then Cancel",
         [&holder](const std::string& root) {
             ASSERT_TRUE(fixture::StartBeside("hold_file.exe", "\"" + root + "readme.txt\" \"" + root + "held.flag\"",
                                              &holder));
             while (!fixture::Exists(root + "held.flag") && WaitForSingleObject(holder.hProcess, 10) == WAIT_TIMEOUT) {
             }
             ASSERT_TRUE(fixture::Exists(root + "held.flag"));
             RemoveFile((root + "held.flag").c_str());
         },
         -1, ""},
        {"the message database held answered Retry, then Cancel",
         [&holder](const std::string& root) {
             ASSERT_TRUE(fixture::StartBeside("hold_file.exe", "\"" + root + "message.dat\" \"" + root + "held.flag\"",
                                              &holder));
             while (!fixture::Exists(root + "held.flag") && WaitForSingleObject(holder.hProcess, 10) == WAIT_TIMEOUT) {
             }
             ASSERT_TRUE(fixture::Exists(root + "held.flag"));
             RemoveFile((root + "held.flag").c_str());
         },
         -1, "", {EntryChange("sfx.xf", "hiss.wav", &kText, &kNewText), DatabaseChange()}},
        {"the database's source damaged", [](const std::string&) {}, 1, "message.txt.new: the file is damaged",
         {EntryChange("sfx.xf", "hiss.wav", &kText, &kNewText), DatabaseChange()}},
        // The game's report stays with its database.
        {"a file damaged after the database compiled with a report", [](const std::string&) {}, 1,
         "readme.txt~new: the file is damaged", {DatabaseChange(kReportingMessages), FileChange("readme.txt", &kText, &kNewText)}},
        {"an entry added to an archive of 500",
         [&full](const std::string& root) { ASSERT_TRUE(fixture::WriteWholeFile(root + "full.xf", BuildArchive(full))); },
         -1, "full.xf: the archive has no free entry for a new one",
         {FileChange("readme.txt", &kText, &kNewText), EntryChange("full.xf", "new.bin", nullptr, &kD)}},
        // An entry the patch leaves alone that does not lie in the archive:
        // appended bytes would become its tail, and a rewrite would pack
        // the entries after it over one another.
        {"an entry left alone running past the archive's end",
         [](const std::string& root) {
             std::string gfx = fixture::ReadWholeFile(root + "data\\gfx.xf");
             ASSERT_TRUE(fixture::WriteWholeFile(root + "data\\gfx.xf", gfx.substr(0, gfx.size() - 1000)));
         },
         -1, "data\\gfx.xf: the file is damaged", {EntryChange("data\\gfx.xf", "b.bin", &kB, &kD)}},
        {"an entry left alone of a negative size, in an archive rewritten whole",
         [](const std::string& root) {
             std::string gfx = fixture::ReadWholeFile(root + "data\\gfx.xf");
             XFileHeader header = HeaderOf(gfx);
             header.slots[1].size = -1000;  // b.bin
             gfx.replace(0, sizeof header, reinterpret_cast<const char*>(&header), sizeof header);
             ASSERT_TRUE(fixture::WriteWholeFile(root + "data\\gfx.xf", gfx));
         },
         -1, "data\\gfx.xf: the file is damaged",
         {EntryChange("data\\gfx.xf", "a.bin", &kA, &kNewA), EntryChange("data\\gfx.xf", "c.bin", &kC, nullptr)}},
        {"an archive's offsets past 32 bits", [](const std::string&) {}, -1, "sfx.xf: ",
         {[] {
             Change c = EntryChange("sfx.xf", "huge.bin", nullptr, &kD);
             c.planned.newSize = 0x80000000ull;
             return c;
         }()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GameFolder folder;
        HdDir[0] = '\0';
        WriteGame(folder.path(), StandardGame());
        // Read before a holder holds a file of it (the row without a box).
        Files game = GameFiles(folder.path());
        row.setUp(folder.path());
        if (!row.boxStart.empty()) game = GameFiles(folder.path());
        Source source;
        source.damagedAt = row.damagedAt;
        const std::vector<Change>& changes = row.changes;
        ResetChangeOutcomes();
        ClearRecordedStatus();
        RetryAnswers() = {true, false};
        std::vector<PlannedChange> planned;
        for (const Change& c : changes) planned.push_back(c.planned);
        source.changes = &changes;
        ChangeContent content{&source, &Source::Open, &Source::Read, &Source::Close};
        CommitOutcome outcome = CommitChanges(folder.path().c_str(), planned.data(), planned.size(), content);
        if (holder.hProcess) {
            TerminateProcess(holder.hProcess, 0);
            WaitForSingleObject(holder.hProcess, INFINITE);
            CloseHandle(holder.hProcess);
            CloseHandle(holder.hThread);
            holder = PROCESS_INFORMATION{};
        }
        EXPECT_TRUE(GameFiles(folder.path()) == game) << Leftovers(GameFiles(folder.path()));
        std::vector<StatusEvent> boxes = RecordedBoxes();
        if (row.damagedAt >= 0) {
            // The patch's own content: its caller shows the damaged box.
            EXPECT_EQ(outcome, CommitOutcome::kPatchDamaged);
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(ChangeOutcomes.failed, 0);
            // The database's files are named as HdDir gives them: here relative.
            const std::string folderPart = row.boxStart.rfind("message", 0) == 0 ? "" : folder.path();
            EXPECT_EQ(LoggedLines("change failed: " + folderPart + row.boxStart.substr(0, row.boxStart.find(':')) +
                                  ": the patch's content for it does not hold"),
                      1u);
            continue;
        }
        EXPECT_EQ(outcome, CommitOutcome::kUndone);
        if (row.boxStart.empty()) {
            ASSERT_EQ(boxes.size(), 2u);
            for (const StatusEvent& box : boxes) EXPECT_EQ(box.kind, "retry");
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            // The database's files are named as HdDir gives them: here relative.
            const std::string folderPart = row.boxStart.rfind("message", 0) == 0 ? "" : folder.path();
            EXPECT_EQ(boxes[0].text.rfind("Cannot change " + folderPart + row.boxStart, 0), 0u) << boxes[0].text;
        }
        EXPECT_EQ(ChangeOutcomes.failed, 1);
    }
}

// A read-only archive written in place loses the attribute for the patch;
// a patch undone gives it back with the archive's old bytes.
TEST(ChangeCommit, AnUndonePatchGivesBackTheReadOnlyAttribute) {
    GameFolder folder;
    HdDir[0] = '\0';
    WriteGame(folder.path(), StandardGame());
    const Files game = GameFiles(folder.path());
    const std::string sfx = folder.path() + "sfx.xf";
    ASSERT_TRUE(SetFileAttributesA(sfx.c_str(), FILE_ATTRIBUTE_READONLY));
    FileCalls.CreateFileA = fixture::CreateRefusingWritesToReadOnly;
    FileCalls.MoveFileExA = fixture::MoveRefusingReadOnlyTarget;
    const std::vector<Change> changes = {EntryChange("sfx.xf", "hiss.wav", &kText, &kNewText),
                                         FileChange("readme.txt", &kText, &kNewText)};
    Source source;
    source.damagedAt = 1;  // the second content fails its check, once the archive has grown
    CommitOutcome outcome = Commit(folder.path(), changes, &source);
    RestoreFileCalls();
    DWORD attributes = GetFileAttributesA(sfx.c_str());
    SetFileAttributesA(sfx.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(outcome, CommitOutcome::kPatchDamaged);
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(GameFiles(folder.path()) == game) << Leftovers(GameFiles(folder.path()));
}

// A complete record whose archive holds neither header it names (changed by
// something else since): the archive is told and left alone, the rest of
// the commit is made, and the record goes, so that no later run stops at it.
TEST(ChangeCommit, AnArchiveChangedSinceTheRecordIsToldAndPassedOver) {
    GameFolder folder;
    WriteGame(folder.path(), StandardGame());
    const Files game = GameFiles(folder.path());
    using commit_record::RecordItem;
    using commit_record::RecordKind;
    std::string oldHeader(commit_record::kHeaderBytes, 'o'), newHeader(commit_record::kHeaderBytes, 'n');
    auto item = [](RecordKind kind, const char* path) {
        RecordItem i{};
        i.kind = kind;
        i.path = path;
        i.pathLength = static_cast<std::uint16_t>(std::strlen(path));
        return i;
    };
    RecordItem headers = item(RecordKind::kArchiveHeaders, "sfx.xf");
    headers.oldHeader = reinterpret_cast<const std::uint8_t*>(oldHeader.data());
    headers.newHeader = reinterpret_cast<const std::uint8_t*>(newHeader.data());
    headers.newSize = game.at("sfx.xf").size();
    const RecordItem prepare[] = {item(RecordKind::kStagedFile, "readme.txt~new")};
    const RecordItem commit[] = {headers, item(RecordKind::kRemoval, "old.cfg")};
    std::vector<std::uint8_t> record(commit_record::PartSize(prepare, 1) + commit_record::PartSize(commit, 2));
    std::size_t first = commit_record::WritePart(commit_record::kPrepareTag, prepare, 1, record.data(), record.size());
    ASSERT_GT(first, 0u);
    ASSERT_GT(commit_record::WritePart(commit_record::kCommitTag, commit, 2, record.data() + first, record.size() - first), 0u);
    ASSERT_TRUE(fixture::WriteWholeFile(folder.path() + commit_record::kRecordName, std::string(record.begin(), record.end())));
    ResetChangeOutcomes();
    ClearRecordedStatus();
    EXPECT_TRUE(RecoverChangeCommit(folder.path().c_str()));
    Files expected = game;
    expected.erase("old.cfg");
    EXPECT_TRUE(GameFiles(folder.path()) == expected) << Leftovers(GameFiles(folder.path()));
    std::vector<StatusEvent> boxes = RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot change " + folder.path() + "sfx.xf: the file is damaged");
}

// A preparation part without its commit part, as the next run finds it
// (a run cut short, or a record damaged or left from another state of the
// game): what it names is undone, but never in a way that breaks the game.
// An archive whose header names entries past the size the part gives (a
// commit that began, or an archive replaced since) is not cut back; a
// database whose swap had begun (message.str moved) is finished.
TEST(ChangeCommit, AnUndonePreparationBreaksNothing) {
    using commit_record::RecordItem;
    using commit_record::RecordKind;
    const Files game = StandardGame();
    const std::string sfx = game.at("sfx.xf");
    const CompiledSource db(kNewMessages);
    std::string newDat = Text(db.dat.bytes);
    newDat.replace(0, 2, "02");
    const std::string newStr = Text(db.str.bytes);
    auto item = [](RecordKind kind, const char* path, std::uint64_t oldSize) {
        RecordItem i{};
        i.kind = kind;
        i.path = path;
        i.pathLength = static_cast<std::uint16_t>(std::strlen(path));
        i.oldSize = oldSize;
        return i;
    };
    struct Row {
        const char* what;
        RecordItem prepared;
        Files laid;        // over the game's files before the run
        Files expected;    // the game's files afterwards, these put in place
    };
    const std::vector<Row> rows = {
        {"an archive grown behind its old header: cut back", item(RecordKind::kArchiveGrown, "sfx.xf", sfx.size()),
         {{"sfx.xf", sfx + fixture::Bytes(5000, 7)}}, {}},
        {"an archive whose header names bytes past the old size: left as it is",
         item(RecordKind::kArchiveGrown, "sfx.xf", sfx.size() - 1000), {}, {}},
        {"the database's swap begun: finished", item(RecordKind::kStagedDatabase, "", 0),
         {{"message.new", ""}, {"message.str", newStr}, {"message.dat.new", newDat}, {"message.txt.new", kNewMessages}},
         {{"message.dat", newDat}, {"message.str", newStr}}},
        {"the database staged beside an older record, its compilation cut short: discarded",
         item(RecordKind::kStagedDatabase, "", 0),
         {{"message.new", ""}, {"message.dat.new", "cut sh"}, {"message.txt.new", kNewMessages}},
         {{"message.new", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GameFolder folder;
        HdDir[0] = '\0';
        WriteGame(folder.path(), game);
        WriteGame(folder.path(), row.laid);
        const RecordItem prepare[] = {row.prepared};
        std::vector<std::uint8_t> record(commit_record::PartSize(prepare, 1));
        ASSERT_GT(commit_record::WritePart(commit_record::kPrepareTag, prepare, 1, record.data(), record.size()), 0u);
        ASSERT_TRUE(fixture::WriteWholeFile(folder.path() + commit_record::kRecordName,
                                            std::string(record.begin(), record.end())));
        ResetChangeOutcomes();
        ClearRecordedStatus();
        EXPECT_TRUE(RecoverChangeCommit(folder.path().c_str()));
        EXPECT_TRUE(RecordedBoxes().empty());
        Files expected = game;
        for (const auto& [path, bytes] : row.expected) expected[path] = bytes;
        EXPECT_TRUE(GameFiles(folder.path()) == expected) << Leftovers(GameFiles(folder.path()));
    }
}

// A record another program holds (another run of the patch, say) gets
// Retry and Cancel, as a held target does; Cancel leaves it, and a later
// run undoes what it names.
TEST(ChangeCommit, AHeldRecordIsAskedAbout) {
    GameFolder folder;
    HdDir[0] = '\0';
    const std::string root = folder.path();
    const Files game = StandardGame();
    WriteGame(root, game);
    ASSERT_TRUE(fixture::WriteWholeFile(root + "readme.txt~new", "staged"));
    commit_record::RecordItem staged{};
    staged.kind = commit_record::RecordKind::kStagedFile;
    staged.path = "readme.txt~new";
    staged.pathLength = static_cast<std::uint16_t>(std::strlen(staged.path));
    std::vector<std::uint8_t> record(commit_record::PartSize(&staged, 1));
    ASSERT_GT(commit_record::WritePart(commit_record::kPrepareTag, &staged, 1, record.data(), record.size()), 0u);
    ASSERT_TRUE(fixture::WriteWholeFile(root + commit_record::kRecordName, std::string(record.begin(), record.end())));
    PROCESS_INFORMATION holder{};
    ASSERT_TRUE(fixture::StartBeside("hold_file.exe", "\"" + root + commit_record::kRecordName + "\" \"" + root + "held.flag\"",
                                     &holder));
    while (!fixture::Exists(root + "held.flag") && WaitForSingleObject(holder.hProcess, 10) == WAIT_TIMEOUT) {
    }
    ASSERT_TRUE(fixture::Exists(root + "held.flag"));
    RemoveFile((root + "held.flag").c_str());
    ResetChangeOutcomes();
    ClearRecordedStatus();
    RetryAnswers() = {true, false};
    EXPECT_FALSE(RecoverChangeCommit(root.c_str()));
    TerminateProcess(holder.hProcess, 0);
    WaitForSingleObject(holder.hProcess, INFINITE);
    CloseHandle(holder.hProcess);
    CloseHandle(holder.hThread);
    std::vector<StatusEvent> boxes = RecordedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const StatusEvent& box : boxes) {
        EXPECT_EQ(box.kind, "retry");
        EXPECT_NE(box.text.find(commit_record::kRecordName), std::string::npos) << box.text;
    }
    EXPECT_TRUE(fixture::Exists(root + "readme.txt~new"));
    ClearRecordedStatus();
    EXPECT_TRUE(RecoverChangeCommit(root.c_str()));
    EXPECT_TRUE(RecordedBoxes().empty());
    EXPECT_TRUE(GameFiles(root) == game) << Leftovers(GameFiles(root));
}
