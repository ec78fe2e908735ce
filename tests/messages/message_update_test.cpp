// UpdateMessages on real files: its checks, the rebuild, the mark, and the
// database left as it was whenever the rebuild cannot be completed.
#include "base/change_report.h"
#include "messages/messages.h"
#include "patch/message_update.h"
#include "patch/patch_script.h"
#include "tests/messages/compiled_source.h"
#include "tests/messages/message_folder.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/file_io.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

namespace {

std::string Bytes(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

const std::string kOldSource = Header(1, 40) + "Old first line of one\n" + Header(7, 40) + "Seven old\n" +
                               Header(4999, 40) + "Fallback text\n" + Closing();
const std::string kNewSource = Header(1, 40) + "New first\n" + Header(2, 30) + "two\n" + Closing();

std::string Marked(std::string dat) {
    if (dat.size() < 2) dat.resize(2);
    dat.replace(0, 2, "02");
    return dat;
}

}  // namespace

class MessageUpdateTest : public MessageFolderTest {
protected:
    // The installed database compiled from source; its source is removed
    // as the game ships it.
    void Install(const std::string& source) {
        CompiledSource db(source);
        EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.dat"), Bytes(db.dat.bytes)));
        EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.str"), Bytes(db.str.bytes)));
    }
    void Update(const std::string& argument) {
        std::string text = argument;
        ClearRecordedStatus();
        UpdateMessages(&text[0]);
    }
    std::string Dat() const { return fixture::ReadWholeFile(Hd("message.dat")); }
    std::string Str() const { return fixture::ReadWholeFile(Hd("message.str")); }
    void ExpectNoLeftovers() {
        EXPECT_FALSE(fixture::Exists(Hd("message.txt")));
        EXPECT_TRUE(KeptFiles(Hd("")).empty());
        for (const char* name : {"message.txt.new", "message.dat.new", "message.str.new", "message.new"}) {
            EXPECT_FALSE(fixture::Exists(Hd(name))) << name;
        }
    }
};

TEST_F(MessageUpdateTest, ChecksThenRebuildsAndMarks) {
    const CompiledSource oldDb(kOldSource), newDb(kNewSource);
    struct Row {
        std::string argument;
        bool rebuilt;
        std::string progress;  // empty: no progress line
    };
    const std::string change = "Change new message files ...";
    const Row rows[] = {
        {"new.txt #1 Old first", true, change},           // the beginning of the line matches
        {"new.txt #1   Old first line of one  ", true, change},
        {"new.txt #1 Old first line of one and more", false, ""},
        {"new.txt #1 old first", false, ""},              // letter case counts
        {"new.txt #3 Fallback", true, change},            // absent: message 4999's line
        {"new.txt #3 Old", false, ""},
        {"new.txt #1", true, change},                     // an empty expected text passes
        {"new.txt #  1 Old", false, ""},                  // the text starts after the token "#"
        {"new.txt #abc Old", false, ""},                  // number 0
        {"new.txt #0 Old", false, ""},
        {"new.txt Old first", false, ""},                 // no "#"
        {" new.txt #1", false, ""},                       // no source name
        {"", false, ""},
        {"missing.txt #1", false, "Change missing message files ..."},
        {"NEWTXT #1", true, "Change NEWTXT message files ..."},
        {".new #1", true, "Change  message files ..."},
        {"sub.dir.txt #1", true, "Change sub message files ..."},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        ResetChangeOutcomes();
        Install(kOldSource);
        for (const char* name : {"new.txt", "newtxt", ".new", "sub.dir.txt"}) EXPECT_TRUE(fixture::WriteWholeFile(Game(name), kNewSource));
        Update(rows[i].argument);
        if (rows[i].rebuilt) {
            EXPECT_EQ(Marked(Bytes(newDb.dat.bytes)), Dat());
            EXPECT_EQ(Bytes(newDb.str.bytes), Str());
        } else {
            EXPECT_EQ(Bytes(oldDb.dat.bytes), Dat());
            EXPECT_EQ(Bytes(oldDb.str.bytes), Str());
        }
        std::vector<std::string> expected;
        if (!rows[i].progress.empty()) expected.push_back(rows[i].progress);
        EXPECT_EQ(expected, ProgressLines());
        // A line stopped by its checks is quiet and not counted; one that
        // passed them is a change, made or told as failed.
        std::vector<StatusEvent> boxes = RecordedBoxes();
        const bool attempted = !rows[i].progress.empty();
        const bool failed = attempted && !rows[i].rebuilt;
        EXPECT_EQ(attempted ? 1 : 0, ChangeOutcomes.attempted);
        EXPECT_EQ(failed ? 1 : 0, ChangeOutcomes.failed);
        if (failed) {
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ("error", boxes[0].kind);
            EXPECT_EQ("Patch error.", boxes[0].caption);
            EXPECT_EQ("Cannot change missing.txt: " + fixture::SystemText(ERROR_FILE_NOT_FOUND), boxes[0].text);
        } else {
            EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        }
        ExpectNoLeftovers();
    }
}

// The copy of the new source reports its progress as its blocks go, and
// its end, before the compilation reports its own.
TEST_F(MessageUpdateTest, TheCopyOfTheNewSourceReportsItsProgress) {
    std::string source = Header(1, 40) + "New first\n";
    for (int n = 2; source.size() < 3u * kCopyBufferSize; ++n) source += Header(n, 40) + "a line of the new source\n";
    source += Closing();
    const long long size = static_cast<long long>(source.size());
    Install(kOldSource);
    ASSERT_TRUE(fixture::WriteWholeFile(Game("new.txt"), source));
    Update("new.txt #1 Old first");
    EXPECT_EQ(Marked(Bytes(CompiledSource(source).dat.bytes)), Dat());

    const std::vector<WorkProgress>& work = RecordedWorkProgress();
    std::vector<long long> copied;
    std::size_t end = 0;
    for (; end < work.size() && work[end].total == size && work[end].done < size; ++end)
        copied.push_back(work[end].done);
    EXPECT_EQ(copied, (std::vector<long long>{0, kCopyBufferSize, 2 * kCopyBufferSize, 3 * kCopyBufferSize}));
    ASSERT_LT(end, work.size());
    EXPECT_EQ(work[end].done, 0);
    EXPECT_EQ(work[end].total, 0);
    EXPECT_GT(work.size(), end + 1);  // the compilation's reports follow
}

TEST_F(MessageUpdateTest, TheMarkStopsEveryLaterUpdate) {
    Install(kOldSource);
    EXPECT_TRUE(fixture::WriteWholeFile(Game("new.txt"), kNewSource));
    Update("new.txt #1 Old");
    const std::string dat = Dat(), str = Str();
    EXPECT_EQ("02", dat.substr(0, 2));
    // Even one whose version check passes against the rebuilt texts.
    EXPECT_TRUE(fixture::WriteWholeFile(Game("other.txt"), kOldSource));
    Update("other.txt #1 New first");
    EXPECT_EQ(dat, Dat());
    EXPECT_EQ(str, Str());
    EXPECT_TRUE(ProgressLines().empty());

    // A game without any database: only an empty expected text passes, and
    // the new database is built and marked.
    DeleteFileA(Hd("message.dat").c_str());
    DeleteFileA(Hd("message.str").c_str());
    Update("new.txt #1 New");
    EXPECT_FALSE(fixture::Exists(Hd("message.dat")));
    Update("new.txt #1");
    EXPECT_EQ(Marked(Bytes(CompiledSource(kNewSource).dat.bytes)), Dat());
    ExpectNoLeftovers();
}

// A rename that fails after movesLeft renames, as on a file the user may
// not replace.
int movesLeft;
BOOL WINAPI FailingMove(LPCSTR from, LPCSTR to, DWORD flags) {
    if (movesLeft-- == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return MoveFileExA(from, to, flags);
}

// Whatever stops the rebuild, the game keeps its database as it was,
// unmarked, and the failure is told: the file and the system's reason, or
// for a file the game holds open the question to close it and retry
// (answered Cancel here).
TEST_F(MessageUpdateTest, AFailedRebuildPutsTheDatabaseBack) {
    const CompiledSource oldDb(kOldSource);
    struct Row {
        const char* what;
        int writesAllowed;  // -1: no fault
        bool holdStr;
        bool installed;
        const char* kind;   // of the one box
        const char* file;   // that the box names, under HdDir
        int movesAllowed = -1;  // renames before one fails; -1: no fault
    };
    const Row rows[] = {
        {"the copy of the source fails", 0, false, true, "error", "message.txt.new"},
        {"a write of the compilation fails", 2, false, true, "error", "message.dat"},
        {"message.str is held open by the game", -1, true, true, "retry", "message.str"},
        {"a compilation into no database fails", 2, false, false, "error", "message.dat"},
        // message.dat is aside already and comes back.
        {"message.str cannot be kept aside", -1, false, true, "error", "message.str", 1},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(rows[i].what);
        DeleteFileA(Hd("message.dat").c_str());
        DeleteFileA(Hd("message.str").c_str());
        if (rows[i].installed) Install(kOldSource);
        EXPECT_TRUE(fixture::WriteWholeFile(Game("new.txt"), kNewSource));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (rows[i].holdStr) {
            held = CreateFileA(Hd("message.str").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, held);
        }
        if (rows[i].writesAllowed >= 0) {
            writesLeft = rows[i].writesAllowed;
            FileCalls.WriteFile = FailingWrite;
        }
        if (rows[i].movesAllowed >= 0) {
            movesLeft = rows[i].movesAllowed;
            FileCalls.MoveFileExA = FailingMove;
        }
        ClearRecordedStatus();
        ResetChangeOutcomes();
        Update("new.txt #1");
        RestoreFileCalls();
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        std::vector<StatusEvent> boxes = RecordedBoxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(rows[i].kind, boxes[0].kind);
        EXPECT_EQ("Patch error.", boxes[0].caption);
        std::string path = Hd(rows[i].file);
        for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(boxes[0].kind == "retry"
                      ? path + " is in use by another program. Close Orvex and choose Retry, or Cancel to skip "
                               "this change."
                      : "Cannot change " + path + ": " +
                            fixture::SystemText(rows[i].movesAllowed >= 0 ? ERROR_ACCESS_DENIED : ERROR_DISK_FULL),
                  boxes[0].text);
        EXPECT_EQ(1, ChangeOutcomes.attempted);
        EXPECT_EQ(1, ChangeOutcomes.failed);
        if (rows[i].installed) {
            EXPECT_EQ(Bytes(oldDb.dat.bytes), Dat());
            EXPECT_EQ(Bytes(oldDb.str.bytes), Str());
        } else {
            EXPECT_FALSE(fixture::Exists(Hd("message.dat")));
            EXPECT_FALSE(fixture::Exists(Hd("message.str")));
        }
        // The held file is met at the version check, before the progress line.
        EXPECT_EQ(rows[i].holdStr ? std::vector<std::string>{}
                                  : std::vector<std::string>{"Change new message files ..."},
                  ProgressLines());
        ExpectNoLeftovers();
    }
}

namespace {

// Renames numbered from 0 in the order made; those listed fail.
std::vector<int> failingMoves;
int moveNumber;
BOOL WINAPI FailingMoves(LPCSTR from, LPCSTR to, DWORD flags) {
    if (std::find(failingMoves.begin(), failingMoves.end(), moveNumber++) != failingMoves.end()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return MoveFileExA(from, to, flags);
}

}  // namespace

// The new pair cannot take its place and the old one cannot all be put
// back: the failure is told, and the next run finishes the new pair from
// the commit record; neither the game's database nor its source is lost on
// the way.
TEST_F(MessageUpdateTest, AnUndoThatFailsLeavesWhatTheNextRunCompletes) {
    const CompiledSource oldDb(kOldSource), newDb(kNewSource);
    const std::string gameSource = Header(1, 40) + "The game's own source\n" + Closing();
    struct Row {
        const char* what;
        std::vector<int> failing;  // renames: 0 and 1 put the old pair aside, 2 and 3 the new one in
    };
    const Row rows[] = {
        {"message.str cannot come back", {2, 3}},
        {"message.dat cannot come back", {1, 2}},
        {"the compiled message.str cannot go back", {3, 4}},
        {"neither message.str can move back", {3, 4, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& name : {"message.dat~", "message.str~", "message.txt", "message.new"})
            DeleteFileA(Hd(name).c_str());
        Install(kOldSource);
        EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.txt"), gameSource));
        EXPECT_TRUE(fixture::WriteWholeFile(Game("new.txt"), kNewSource));
        failingMoves = row.failing;
        moveNumber = 0;
        FileCalls.MoveFileExA = FailingMoves;
        ResetChangeOutcomes();
        Update("new.txt #1 Old first");
        RestoreFileCalls();
        ASSERT_EQ(1u, RecordedBoxes().size());
        EXPECT_EQ(1, ChangeOutcomes.failed);
        EXPECT_TRUE(fixture::Exists(Hd("message.new")));

        Update("new.txt #1 Old first");
        EXPECT_TRUE(RecordedBoxes().empty());
        EXPECT_EQ(Marked(Bytes(newDb.dat.bytes)), Dat());
        EXPECT_EQ(Bytes(newDb.str.bytes), Str());
        ExpectNoLeftovers();
    }
}

namespace {

// Every file name in folder, sorted, in lower case.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string name = found.cFileName;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

void SetReadOnly(const std::string& path, bool readOnly) {
    SetFileAttributesA(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

const std::string kGameSource = Header(1, 40) + "The game's own source\n" + Closing();

}  // namespace

// The game's own message.txt and read-only database files: a completed
// update leaves exactly the new pair in HdDir (no "~" file, no source), a
// failed one leaves every file as it was, the game's source included.
TEST_F(MessageUpdateTest, GameSourceAndReadOnlyFiles) {
    const CompiledSource oldDb(kOldSource), newDb(kNewSource);
    struct Row {
        const char* what;
        bool gameSource;
        bool readOnly;       // message.dat, message.str and message.txt
        int writesAllowed;   // -1: no fault
        bool holdStr;
    };
    const Row rows[] = {
        {"completed, the game's source present", true, false, -1, false},
        {"completed, every file read-only", true, true, -1, false},
        {"completed, read-only pair without a source", false, true, -1, false},
        {"the copy fails", true, false, 0, false},
        {"the compilation fails", true, true, 2, false},
        {"message.str is held open", true, true, -1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const char* name : {"message.dat", "message.str", "message.txt"}) {
            SetReadOnly(Hd(name), false);
            DeleteFileA(Hd(name).c_str());
        }
        Install(kOldSource);
        if (row.gameSource) EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.txt"), kGameSource));
        for (const char* name : {"message.dat", "message.str", "message.txt"}) SetReadOnly(Hd(name), row.readOnly);
        EXPECT_TRUE(fixture::WriteWholeFile(Game("new.txt"), kNewSource));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (row.holdStr) {
            held = CreateFileA(Hd("message.str").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, held);
        }
        if (row.writesAllowed >= 0) {
            writesLeft = row.writesAllowed;
            FileCalls.WriteFile = FailingWrite;
        }
        Update("new.txt #1");  // an empty expected text: a held message.str cannot stop it
        RestoreFileCalls();
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

        bool completed = row.writesAllowed < 0 && !row.holdStr;
        // A failure is told once: an error box, or the Retry/Cancel box of a held file.
        std::vector<StatusEvent> boxes = RecordedBoxes();
        ASSERT_EQ(completed ? 0u : 1u, boxes.size());
        if (!completed) EXPECT_EQ(row.holdStr ? "retry" : "error", boxes[0].kind);
        std::vector<std::string> expected = {"message.dat", "message.str"};
        if (!completed && row.gameSource) expected.push_back("message.txt");
        EXPECT_EQ(expected, Listing(Hd("")));
        EXPECT_EQ(completed ? Marked(Bytes(newDb.dat.bytes)) : Bytes(oldDb.dat.bytes), Dat());
        EXPECT_EQ(completed ? Bytes(newDb.str.bytes) : Bytes(oldDb.str.bytes), Str());
        if (!completed && row.gameSource) EXPECT_EQ(kGameSource, fixture::ReadWholeFile(Hd("message.txt")));
        if (!completed) {
            // A failed update leaves the files as they were, attributes too.
            DWORD attributes = GetFileAttributesA(Hd("message.dat").c_str());
            EXPECT_EQ(row.readOnly, (attributes & FILE_ATTRIBUTE_READONLY) != 0);
        }
    }
}

// What an update cut short leaves behind, in the layouts of this build
// (temporary files and a commit record beside the database) and of the
// first build (compiled in place, the old pair aside as "~" files and the
// source as Message.txt): a rerun of the same line ends exactly as an
// undisturbed run.
TEST_F(MessageUpdateTest, ARerunAfterAnUpdateCutShortEndsAsAnUndisturbedRun) {
    const CompiledSource oldDb(kOldSource), newDb(kNewSource);
    const std::string oldDat = Bytes(oldDb.dat.bytes), oldStr = Bytes(oldDb.str.bytes);
    const std::string newDat = Marked(Bytes(newDb.dat.bytes)), newStr = Bytes(newDb.str.bytes);
    const std::string unmarkedDat = Bytes(newDb.dat.bytes);
    const std::string absent = "(absent)";
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // in HdDir; absent: not there
        // The live pair read-only, and renames over a read-only file refused
        // as Windows refuses them.
        bool readOnlyPair = false;
    };
    const std::vector<Row> rows = {
        {"copy of the source cut short",
         {{"message.txt", kGameSource}, {"message.txt.new", kNewSource.substr(0, 20)}}},
        {"compilation cut short",
         {{"message.txt", kGameSource},
          {"message.txt.new", kNewSource},
          {"message.dat.new", unmarkedDat.substr(0, 200)},
          {"message.str.new", ""}}},
        {"complete and marked, no commit record yet",
         {{"message.txt.new", kNewSource}, {"message.dat.new", newDat}, {"message.str.new", newStr}}},
        {"commit record, nothing moved",
         {{"message.txt", kGameSource},
          {"message.txt.new", kNewSource},
          {"message.dat.new", newDat},
          {"message.str.new", newStr},
          {"message.new", ""}}},
        {"commit record, old pair aside, message.str in place",
         {{"message.dat", absent},
          {"message.str", newStr},
          {"message.dat~", oldDat},
          {"message.str~", oldStr},
          {"message.txt.new", kNewSource},
          {"message.dat.new", newDat},
          {"message.new", ""}}},
        {"commit record, new pair in place, leftovers",
         {{"message.dat", newDat},
          {"message.str", newStr},
          {"message.str~", oldStr},
          {"message.txt", kGameSource},
          {"message.new", ""}}},
        {"first build, compilation cut short",
         {{"message.dat", unmarkedDat.substr(0, 360)},
          {"message.str", newStr.substr(0, 305)},
          {"message.dat~", oldDat},
          {"message.str~", oldStr},
          {"Message.txt", kNewSource}}},
        {"first build, cut short between keeping message.dat and message.str aside",
         {{"message.dat", absent}, {"message.dat~", oldDat}, {"Message.txt", kNewSource}}},
        {"first build, marked, one kept file left", {{"message.dat", newDat}, {"message.str", newStr},
                                                     {"message.str~", oldStr}}},
        {"commit record, nothing moved, a read-only pair",
         {{"message.txt.new", kNewSource}, {"message.dat.new", newDat}, {"message.str.new", newStr}, {"message.new", ""}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& name : Listing(Hd(""))) DeleteFileA(Hd(name).c_str());
        Install(kOldSource);
        for (const auto& [name, content] : row.files) {
            if (content == absent) {
                DeleteFileA(Hd(name).c_str());
            } else {
                EXPECT_TRUE(fixture::WriteWholeFile(Hd(name), content));
            }
        }
        EXPECT_TRUE(fixture::WriteWholeFile(Game("new.txt"), kNewSource));
        if (row.readOnlyPair) {
            for (const char* name : {"message.dat", "message.str"}) SetReadOnly(Hd(name), true);
            FileCalls.MoveFileExA = fixture::MoveRefusingReadOnlyTarget;
        }
        Update("new.txt #1 Old first");
        RestoreFileCalls();
        EXPECT_TRUE(RecordedBoxes().empty());
        EXPECT_EQ((std::vector<std::string>{"message.dat", "message.str"}), Listing(Hd("")));
        EXPECT_EQ(newDat, Dat());
        EXPECT_EQ(newStr, Str());
        for (const char* name : {"message.dat", "message.str"}) SetReadOnly(Hd(name), false);
    }
}

// A recovery of first-build traces that stops at a rename it cannot make is
// told, and leaves what the next run still reads the same way: that run
// puts the game's old pair back and completes the update, so neither file
// of the old pair is taken for a compiled one and lost.
TEST_F(MessageUpdateTest, ARecoveryThatStopsLeavesWhatTheNextRunRecovers) {
    const CompiledSource oldDb(kOldSource), newDb(kNewSource);
    const std::string oldDat = Bytes(oldDb.dat.bytes), oldStr = Bytes(oldDb.str.bytes);
    const std::string unmarkedDat = Bytes(newDb.dat.bytes), newStr = Bytes(newDb.str.bytes);
    struct Row {
        const char* what;
        bool compiling;  // else cut short before the compilation created anything
        int failingMove; // of the renames the recovery makes
    };
    const Row rows[] = {
        {"compilation cut short, first rename fails", true, 0},
        {"compilation cut short, second rename fails", true, 1},
        {"both aside, first rename fails", false, 0},
        {"both aside, second rename fails", false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& name : Listing(Hd(""))) DeleteFileA(Hd(name).c_str());
        EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.dat~"), oldDat));
        EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.str~"), oldStr));
        EXPECT_TRUE(fixture::WriteWholeFile(Hd("Message.txt"), kNewSource));
        if (row.compiling) {
            EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.dat"), unmarkedDat.substr(0, 360)));
            EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.str"), newStr.substr(0, 305)));
        }
        EXPECT_TRUE(fixture::WriteWholeFile(Game("new.txt"), kNewSource));
        failingMoves = {row.failingMove};
        moveNumber = 0;
        FileCalls.MoveFileExA = FailingMoves;
        ResetChangeOutcomes();
        Update("new.txt #1 Old first");
        RestoreFileCalls();
        EXPECT_EQ(1u, RecordedBoxes().size());
        EXPECT_EQ(1, ChangeOutcomes.failed);

        Update("new.txt #1 Old first");
        EXPECT_TRUE(RecordedBoxes().empty());
        EXPECT_EQ(Marked(unmarkedDat), Dat());
        EXPECT_EQ(newStr, Str());
        ExpectNoLeftovers();
    }
}

// A file in the update's way is told by its own name and the system's
// reason: a stale report or compiled file held open, or, once the new pair
// is in place, the game's message.txt held open or a folder. A later run
// while it stays names it again (the new pair, once in place, stays); the
// first run after it has gone completes and leaves only the new pair.
TEST_F(MessageUpdateTest, AFileInTheWayIsNamedAsItself) {
    const CompiledSource oldDb(kOldSource), newDb(kNewSource);
    struct Row {
        const char* what;
        std::string path;
        bool folder;  // else a file held open without sharing
        DWORD error;
        bool pairInPlace;  // the failure comes after the new pair took its place
    };
    const Row rows[] = {
        {"a stale message.err held", Game("message.err"), false, ERROR_SHARING_VIOLATION, false},
        {"a stale message.dat.new held", Hd("message.dat.new"), false, ERROR_SHARING_VIOLATION, false},
        {"the game's message.txt held", Hd("message.txt"), false, ERROR_SHARING_VIOLATION, true},
        {"a folder named message.txt", Hd("message.txt"), true, ERROR_ACCESS_DENIED, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& name : Listing(Hd(""))) DeleteFileA(Hd(name).c_str());
        Install(kOldSource);
        EXPECT_TRUE(fixture::WriteWholeFile(Game("new.txt"), kNewSource));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (row.folder) {
            ASSERT_TRUE(CreateDirectoryA(row.path.c_str(), nullptr));
        } else {
            ASSERT_TRUE(fixture::WriteWholeFile(row.path, kGameSource));
            held = CreateFileA(row.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, held);
        }
        std::string named = row.path;
        for (char& c : named) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string box = "Cannot change " + named + ": " + fixture::SystemText(row.error);
        for (const char* run : {"first run", "later run, still in the way"}) {
            SCOPED_TRACE(run);
            ResetChangeOutcomes();
            Update("new.txt #1 Old first");
            std::vector<StatusEvent> boxes = RecordedBoxes();
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ("error", boxes[0].kind);
            EXPECT_EQ(box, boxes[0].text);
            EXPECT_EQ(1, ChangeOutcomes.failed);
            EXPECT_EQ(row.pairInPlace ? Marked(Bytes(newDb.dat.bytes)) : Bytes(oldDb.dat.bytes), Dat());
            EXPECT_EQ(row.pairInPlace ? Bytes(newDb.str.bytes) : Bytes(oldDb.str.bytes), Str());
        }
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        if (row.folder) RemoveDirectoryA(row.path.c_str());
        Update("new.txt #1 Old first");
        EXPECT_TRUE(RecordedBoxes().empty());
        EXPECT_EQ(Marked(Bytes(newDb.dat.bytes)), Dat());
        EXPECT_EQ(Bytes(newDb.str.bytes), Str());
        ExpectNoLeftovers();
    }
}
