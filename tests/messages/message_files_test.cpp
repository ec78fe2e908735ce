// The message database on real files: CompileMessages over the streams and
// FindMessageRecord.
#include "messages/messages.h"
#include "tests/messages/compiled_source.h"
#include "tests/messages/message_folder.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/file_io.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

std::string Bytes(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

// A source with every kind of line: options, names, marks, keep-breaks,
// alignment marks, comments, gaps in the numbers and a page report.
std::string RichSource() {
    std::string s = "stray line before any header\n#RUS\n";
    s += Header(12, 16, 2, "nostop -e a.wav b.avs 3 p2 p1", 9);
    s += "The quick brown fox jumps over the lazy dog // comment\n...and on\n";
    s += "#inter\n##3 1 2 3 4 20 9 0 -c\n  kept  \ncentred\\c\n@points x\n";
    s += Header(40, 10, 1) + std::string(300, 'z') + "\n";
    s += Header(7, 299) + "path\\every\n";
    return s + Closing();
}

// Message lines of filler up to exactly size bytes; the last lines are
// comments cut to fit, which add nothing to the database.
std::string FillTo(std::size_t size) {
    std::string s;
    for (int number = 100; s.size() + 200 < size; ++number)
        s += Header(number, 30) + "some words to wrap into display lines\n";
    while (s.size() < size) {
        std::size_t n = size - s.size() < 200 ? size - s.size() : 200;
        s += n < 3 ? std::string(n, '\n') : "//" + std::string(n - 3, '-') + "\n";
    }
    return s;
}

// Equal bytes; else the sizes and the first offset that differs, not
// megabytes of a database.
::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size()
                                         << ", first difference at offset " << at;
}

// A record in the last slot of message.dat (message 65535).
const std::string kLastSlotSource = Header(3, 20) + "first\n" + Header(65535, 20) + "the last slot\n" + Closing();

// The compiler reads its source in blocks of this size.
constexpr std::size_t kReadBlock = 65536;

// Refuses the compiler's work memory, so that it writes each record to its
// slot and the lines through its small buffer.
HGLOBAL WINAPI NoLargeBlocks(UINT flags, SIZE_T size) {
    if (size >= 65536) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return GlobalAlloc(flags, size);
}

std::atomic<int> opens{0};
HANDLE WINAPI CountingCreate(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                             DWORD disposition, DWORD flags, HANDLE templ) {
    ++opens;
    return CreateFileA(path, access, share, sa, disposition, flags, templ);
}

}  // namespace

class CompileMessagesTest : public MessageFolderTest {};

// With its work memory and without it, the compiler leaves the bytes the
// text logic builds from the source as text-mode line reads deliver it,
// also where a carriage return and its line feed, a long line or the Ctrl-Z
// meet the end of a block the source is read in.
TEST_F(CompileMessagesTest, WritesWhatTheTextLogicBuilds) {
    struct Row {
        std::string source;
        bool crlf;
    };
    const Row rows[] = {{RichSource(), false}, {RichSource(), true}, {"", false},
                        {Header(3, 20) + "x\n" + Closing(), false},
                        // A NUL ends what a line holds; Ctrl-Z ends a text-mode file.
                        {Header(3, 20) + std::string("ab\0cd\n", 6) + Closing() + "\x1a" + Header(4, 20) +
                             Closing(),
                         false},
                        {FillTo(kReadBlock - 6) + "abcde\r\n" + Header(5000, 20) + "x\n" + Closing(), false},
                        {FillTo(kReadBlock - 100) + std::string(600, 'w') + "\r\n" + Closing(), false},
                        {FillTo(kReadBlock) + "\x1a" + Header(6000, 20) + "after the end\n" + Closing(), false},
                        {FillTo(3 * kReadBlock) + "\r", false},
                        // The last slot: message.dat fills the image to its last byte.
                        {kLastSlotSource, false}};
    for (std::size_t i = 0; i < 2 * sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        const bool withMemory = i % 2 == 0;
        const Row& row = rows[i / 2];
        std::string source = row.source;
        if (row.crlf) {
            std::string crlf;
            for (char c : source) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            source = crlf;
        }
        EXPECT_TRUE(fixture::WriteWholeFile(Game("message.err"), "an old report\n"));
        EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.txt"), source));
        ClearRecordedStatus();
        if (!withMemory) FileCalls.GlobalAlloc = NoLargeBlocks;
        EXPECT_EQ(0, CompileMessages());
        RestoreFileCalls();
        // The compilation reports the characters read of the source's size,
        // then its end.
        const std::vector<WorkProgress>& progress = RecordedWorkProgress();
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().done, 0);
        EXPECT_EQ(progress.back().total, 0);
        for (std::size_t p = 0; p + 1 < progress.size(); ++p) {
            SCOPED_TRACE(p);
            EXPECT_EQ(progress[p].total, static_cast<long long>(source.size()));
            EXPECT_LE(progress[p].done, progress[p].total);
            if (p > 0) EXPECT_GE(progress[p].done, progress[p - 1].done);
        }
        CompiledSource expected(row.source);
        EXPECT_TRUE(SameBytes(Bytes(expected.dat.bytes), fixture::ReadWholeFile(Hd("message.dat"))));
        EXPECT_TRUE(SameBytes(Bytes(expected.str.bytes), fixture::ReadWholeFile(Hd("message.str"))));
        // The report goes to the current directory, and only when there is one.
        EXPECT_EQ(!expected.Report().empty(), fixture::Exists(Game("message.err")));
        if (!expected.Report().empty()) EXPECT_EQ(expected.Report(), fixture::ReadWholeFile(Game("message.err")));
        EXPECT_FALSE(fixture::Exists(Hd("message.err")));
    }
    EXPECT_NE("", CompiledSource(RichSource()).Report());
    EXPECT_EQ(static_cast<std::size_t>(kMaxMessageDatSize), CompiledSource(kLastSlotSource).dat.bytes.size());
}

TEST_F(CompileMessagesTest, OpeningFailures) {
    // No source: -7, and nothing else is touched.
    EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.dat"), "old"));
    EXPECT_EQ(-7, CompileMessages());
    EXPECT_EQ("old", fixture::ReadWholeFile(Hd("message.dat")));
    EXPECT_FALSE(fixture::Exists(Hd("message.str")));

    // message.str held open elsewhere: message.dat was already replaced by
    // an empty file, no report file was created.
    EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.txt"), Header(3, 20) + "x\n" + Closing()));
    EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.str"), "held"));
    HANDLE held = CreateFileA(Hd("message.str").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(-2, CompileMessages());
    CloseHandle(held);
    EXPECT_EQ("", fixture::ReadWholeFile(Hd("message.dat")));
    EXPECT_EQ("held", fixture::ReadWholeFile(Hd("message.str")));
    EXPECT_FALSE(fixture::Exists(Game("message.err")));
}

// A write that fails on disk ends the compilation with -9, at once and
// without a retry, with the work memory and without it.
TEST_F(CompileMessagesTest, AFailingWriteEndsTheCompilation) {
    for (bool withMemory : {true, false}) {
        SCOPED_TRACE(withMemory);
        EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.txt"), Header(10, 20) + "x\n" + Header(2, 20) + "y\n" + Closing()));
        writesLeft = 0;
        FileCalls.WriteFile = FailingWrite;
        if (!withMemory) FileCalls.GlobalAlloc = NoLargeBlocks;
        EXPECT_EQ(-9, CompileMessages());
        RestoreFileCalls();
        EXPECT_EQ(-1, writesLeft.load());  // one write was tried
        EXPECT_EQ("", fixture::ReadWholeFile(Hd("message.dat")));
        EXPECT_EQ("", fixture::ReadWholeFile(Hd("message.str")));
    }
}

class FindMessageRecordTest : public MessageFolderTest {};

TEST_F(FindMessageRecordTest, LookupAndFallback) {
    const std::string withFallback = Header(5, 20) + "five\n" + Header(4999, 20) + "fallback\n" +
                                     Header(70, 20) + "seventy\n" + Closing();
    const std::string withoutFallback = Header(5, 20) + "five\n" + Header(70, 20) + Closing();
    struct Row {
        std::string source;     // compiled into message.dat; empty: no file
        std::string damage;     // "marker", "number", "cut"
        std::int32_t asked;
        std::int32_t result;
        std::int32_t numberAfter;
    };
    const Row rows[] = {
        {withFallback, "", 5, 1, 5},
        {withFallback, "", 6, 1, 4999},           // empty slot inside the file
        {withFallback, "", 6000, 1, 4999},        // beyond the end of the file
        {withFallback, "", 65536 + 5, 1, 4999},   // stored numbers have 16 bits
        {withFallback, "", 0x7fffffff, 1, 4999},
        {withFallback, "marker", 5, 1, 5},        // the patched marker changes nothing
        {withFallback, "number", 5, 1, 4999},     // a record whose number disagrees
        {withoutFallback, "", 6, 0, 6},
        {withoutFallback, "", 4999, 0, 4999},
        {withoutFallback, "cut", 70, 1, 70},      // slot cut short at the end of the file
        {"", "", 5, 0, 5},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        DeleteFileA(Hd("message.dat").c_str());
        if (!rows[i].source.empty()) {
            CompiledSource db(rows[i].source);
            std::string dat = Bytes(db.dat.bytes);
            if (rows[i].damage == "marker") dat.replace(0, 2, "02");
            if (rows[i].damage == "number") dat[5 * kMessageRecordSize + 2] = 6;
            if (rows[i].damage == "cut") dat.resize(dat.size() - 100);
            EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.dat"), dat));
        }
        std::int32_t number = rows[i].asked;
        MessageRecord record;
        std::memset(&record, 0xee, sizeof record);
        EXPECT_EQ(rows[i].result, FindMessageRecord(&number, &record));
        EXPECT_EQ(rows[i].numberAfter, number);
        if (rows[i].result == 1) {
            EXPECT_EQ(kMessageTag, record.tag);
            EXPECT_EQ(static_cast<std::uint16_t>(number), record.number);
        } else {
            EXPECT_EQ(0xeeee, record.tag);  // untouched
        }
        if (rows[i].damage == "cut") {
            EXPECT_EQ(20u, record.width);
            EXPECT_EQ(0, record.language);  // the bytes that were not read are zero
        }
    }

    // Numbers below 1 do not even open the file.
    CompiledSource db(withFallback);
    EXPECT_TRUE(fixture::WriteWholeFile(Hd("message.dat"), Bytes(db.dat.bytes)));
    opens = 0;
    FileCalls.CreateFileA = CountingCreate;
    for (std::int32_t asked : {0, -1, -30000}) {
        std::int32_t number = asked;
        MessageRecord record;
        EXPECT_EQ(0, FindMessageRecord(&number, &record));
        EXPECT_EQ(asked, number);
    }
    RestoreFileCalls();
    EXPECT_EQ(0, opens.load());
}
