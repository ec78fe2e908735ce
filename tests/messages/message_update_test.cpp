// UpdateMessages on real files: its checks, the rebuild, the mark, and the
// database left as it was whenever the rebuild cannot be completed.
#include "messages/messages.h"
#include "patch/message_update.h"
#include "tests/messages/compiled_source.h"
#include "tests/messages/message_folder.h"
#include "tests/support/recording_status.h"
#include "xfile/file_io.h"

#include <windows.h>

#include <atomic>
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
        WriteFileBytes(Hd("message.dat"), Bytes(db.dat.bytes));
        WriteFileBytes(Hd("message.str"), Bytes(db.str.bytes));
    }
    void Update(const std::string& argument) {
        std::string text = argument;
        ClearRecordedStatus();
        UpdateMessages(&text[0]);
    }
    std::string Dat() const { return ReadFileBytes(Hd("message.dat")); }
    std::string Str() const { return ReadFileBytes(Hd("message.str")); }
    void ExpectNoLeftovers() {
        EXPECT_FALSE(FileThere(Hd("message.txt")));
        EXPECT_TRUE(KeptFiles(Hd("")).empty());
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
        Install(kOldSource);
        for (const char* name : {"new.txt", "newtxt", ".new", "sub.dir.txt"}) WriteFileBytes(Game(name), kNewSource);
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
        ExpectNoLeftovers();
    }
}

TEST_F(MessageUpdateTest, TheMarkStopsEveryLaterUpdate) {
    Install(kOldSource);
    WriteFileBytes(Game("new.txt"), kNewSource);
    Update("new.txt #1 Old");
    const std::string dat = Dat(), str = Str();
    EXPECT_EQ("02", dat.substr(0, 2));
    // Even one whose version check passes against the rebuilt texts.
    WriteFileBytes(Game("other.txt"), kOldSource);
    Update("other.txt #1 New first");
    EXPECT_EQ(dat, Dat());
    EXPECT_EQ(str, Str());
    EXPECT_TRUE(ProgressLines().empty());

    // A game without any database: only an empty expected text passes, and
    // the new database is built and marked.
    DeleteFileA(Hd("message.dat").c_str());
    DeleteFileA(Hd("message.str").c_str());
    Update("new.txt #1 New");
    EXPECT_FALSE(FileThere(Hd("message.dat")));
    Update("new.txt #1");
    EXPECT_EQ(Marked(Bytes(CompiledSource(kNewSource).dat.bytes)), Dat());
    ExpectNoLeftovers();
}

// Whatever stops the rebuild, the game keeps its database as it was, unmarked.
TEST_F(MessageUpdateTest, AFailedRebuildPutsTheDatabaseBack) {
    const CompiledSource oldDb(kOldSource);
    struct Row {
        const char* what;
        int writesAllowed;  // -1: no fault
        bool holdStr;
        bool installed;
    };
    const Row rows[] = {
        {"the copy of the source fails", 0, false, true},
        {"a write of the compilation fails", 2, false, true},
        {"message.str is held open by the game", -1, true, true},
        {"a compilation into no database fails", 2, false, false},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(rows[i].what);
        DeleteFileA(Hd("message.dat").c_str());
        DeleteFileA(Hd("message.str").c_str());
        if (rows[i].installed) Install(kOldSource);
        WriteFileBytes(Game("new.txt"), kNewSource);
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
        Update("new.txt #1");
        RestoreFileCalls();
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        if (rows[i].installed) {
            EXPECT_EQ(Bytes(oldDb.dat.bytes), Dat());
            EXPECT_EQ(Bytes(oldDb.str.bytes), Str());
        } else {
            EXPECT_FALSE(FileThere(Hd("message.dat")));
            EXPECT_FALSE(FileThere(Hd("message.str")));
        }
        EXPECT_EQ(std::vector<std::string>{"Change new message files ..."}, ProgressLines());
        ExpectNoLeftovers();
    }
}
