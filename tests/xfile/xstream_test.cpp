// Entry streams over archived entries and plain files, resolved by name.
#include "tests/xfile/test_support.h"

#include "paths/named_streams.h"
#include "paths/path_config.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/file_io.h"

#include <cstring>

namespace {

struct Named {
    explicit Named(const char* text) { std::strncpy(name, text, sizeof name - 1); }
    char name[128] = {};
};

XStream* OpenNamed(const char* text, std::int32_t mode, std::int32_t* result = nullptr) {
    Named n(text);
    XStream* stream = reinterpret_cast<XStream*>(0x1);  // must be reset to none
    std::int32_t r = StreamOpen(n.name, mode, &stream);
    if (result) *result = r;
    if (r < 0) EXPECT_EQ(stream, nullptr);
    return stream;
}

std::string ReadSome(XStream* stream, std::int32_t ask) {
    std::string bytes(static_cast<std::size_t>(ask > 0 ? ask : 1), '\0');
    std::int32_t got = StreamRead(stream, &bytes[0], ask);
    return got < 0 ? "<" + std::to_string(got) + ">" : bytes.substr(0, static_cast<std::size_t>(got));
}

// An archive "game.xf" in the test folder with entries a (1000 bytes),
// b (400) and c (300), and the path table naming them and a plain file.
class StreamTest : public XfileTest {
protected:
    void SetUp() override {
        XfileTest::SetUp();
        ArchiveImage image({{"a", a_}, {"b", b_}, {"c", c_}});
        image.Write("game.xf");
        ASSERT_TRUE(fixture::WriteWholeFile("plain.txt", plain_));
        SetPathTable({{"a", "", "game.xf"},
                      {"b", "", "game.xf"},
                      {"c", "", "game.xf"},
                      {"new", "", "game.xf"},
                      {"plain.txt", "", ""}});
    }
    const std::string a_ = fixture::Bytes(1000, 20), b_ = fixture::Bytes(400, 21), c_ = fixture::Bytes(300, 22);
    const std::string plain_ = fixture::Bytes(1000, 23);
    const std::int32_t aStart_ = kXFileHeaderSize, bStart_ = aStart_ + 1000,
                       cStart_ = bStart_ + 400, end_ = cStart_ + 300;
};

}  // namespace

TEST_F(StreamTest, ResolvedNamesOpenEntriesOrPlainFiles) {
    std::int32_t r;
    XStream* s = OpenNamed("  B \r\n", 4, &r);
    ASSERT_EQ(r, kXfOk);
    EXPECT_STREQ(s->name, "b");
    EXPECT_NE(s->owner, 0u);
    EXPECT_EQ(s->mode, 4u);
    EXPECT_EQ(StreamSize(s), 400);
    EXPECT_EQ(StreamTell(s), 0);
    EXPECT_EQ(ReadSome(s, 1000), b_) << "reads stay within the entry";
    EXPECT_EQ(ReadSome(s, 10), "");
    EXPECT_EQ(StreamClose(s), 0);

    XStream* p = OpenNamed("PLAIN.TXT", 0, &r);
    ASSERT_EQ(r, kXfOk);
    EXPECT_EQ(p->owner, 0u);
    EXPECT_EQ(p->start, 0);
    EXPECT_EQ(StreamSize(p), 1000);
    EXPECT_EQ(ReadSome(p, 4000), plain_) << "plain files are not clamped";
    EXPECT_EQ(ReadSome(p, 10), "");
    EXPECT_EQ(StreamClose(p), 0);
    EXPECT_TRUE(CanOpenExclusively("plain.txt"));

    // A name outside the path table is a plain file of that name.
    ASSERT_TRUE(fixture::WriteWholeFile("loose.bin", "loose"));
    p = OpenNamed("Loose.BIN", 0, &r);
    ASSERT_EQ(r, kXfOk);
    EXPECT_STREQ(p->name, "loose.bin");
    EXPECT_EQ(ReadSome(p, 100), "loose");
    StreamClose(p);
    ASSERT_TRUE(fixture::WriteWholeFile("a-rather-long-file-name.bin", "x"));
    p = OpenNamed("a-rather-long-file-name.bin", 0, &r);
    ASSERT_EQ(r, kXfOk);
    EXPECT_STREQ(p->name, "a-rather-long-file-") << "a plain stream's name is a label, cut";
    StreamClose(p);
}

TEST_F(StreamTest, ResultCodes) {
    XStream* held = OpenNamed("c", 0);
    ASSERT_NE(held, nullptr);
    struct Row {
        const char* name;
        std::int32_t result;
    };
    const Row rows[] = {
        {"missing.bin", kXfOpenFailed},
        {"c", kXfAlreadyOpen},
        {"new", kXfNoEntry},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::int32_t r;
        OpenNamed(row.name, 0, &r);
        EXPECT_EQ(r, row.result);
    }
    StreamClose(held);

    // No stream, or a closed one.
    char byte = 0;
    EXPECT_EQ(StreamRead(nullptr, &byte, 1), kXfNotOpen);
    EXPECT_EQ(StreamWrite(nullptr, &byte, 1), kXfNotOpen);
    EXPECT_EQ(StreamSeek(nullptr, 0, 0), kXfNotOpen);
    EXPECT_EQ(StreamTell(nullptr), kXfNotOpen);
    EXPECT_EQ(StreamSize(nullptr), kXfNotOpen);
    EXPECT_EQ(StreamClose(nullptr), 0);
    EXPECT_EQ(StreamRead(held, &byte, 1), kXfNotOpen);
    EXPECT_EQ(StreamSeek(held, 0, 0), kXfNotOpen);
    EXPECT_EQ(StreamSize(held), kXfNotOpen);

    // OpenStreamOrComplain shows the failure.
    ClearRecordedStatus();
    Named missing("Missing.bin");
    EXPECT_EQ(OpenStreamOrComplain(missing.name), nullptr);
    ASSERT_EQ(RecordedStatus().size(), 1u);
    EXPECT_EQ(RecordedStatus()[0].kind, "error");
    EXPECT_EQ(RecordedStatus()[0].text, "missing.bin");
    EXPECT_EQ(RecordedStatus()[0].caption, "Can't open file(-7):");
    Named good("a");
    XStream* s = OpenStreamOrComplain(good.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(RecordedStatus().size(), 1u);
    StreamClose(s);
}

TEST_F(StreamTest, ClampsSeeksAndGrowth) {
    // Reading and writing near the end of an entry without the growth bit.
    XStream* b = OpenNamed("b", 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(StreamSeek(b, -30, 2), -30);
    EXPECT_EQ(StreamTell(b), 370);
    EXPECT_EQ(ReadSome(b, 100), b_.substr(370));
    EXPECT_EQ(ReadSome(b, 100), "");
    // A position before the entry's start is accepted: the tell is negative
    // and a read there runs on to the entry's end.
    EXPECT_EQ(StreamSeek(b, -10, 0), -10);
    EXPECT_EQ(StreamTell(b), -10);
    EXPECT_EQ(ReadSome(b, 1000), a_.substr(990) + b_);
    EXPECT_EQ(StreamTell(b), 400);
    StreamClose(b);
    CloseAllArchives();

    // Writes need a read-write registration: a creation in the archive.
    Named fresh("new");
    XStream* created = nullptr;
    ASSERT_EQ(StreamCreate(fresh.name, 12, &created, "", kExtractDone), kXfOk);
    EXPECT_EQ(created->start, end_);
    EXPECT_EQ(created->mode, kModeCreatedEntry);
    const std::string tail = fixture::Bytes(20, 24);
    EXPECT_EQ(StreamWrite(created, tail.data(), 20), 20);
    EXPECT_NE(StreamClose(created), 0);

    const std::string x(100, 'x');
    b = OpenNamed("b", 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(StreamSeek(b, -30, 2), -30);
    EXPECT_EQ(StreamWrite(b, x.data(), 100), 30);
    EXPECT_EQ(StreamWrite(b, x.data(), 100), 0);
    EXPECT_EQ(StreamSeek(b, -180, 2), -180);
    EXPECT_EQ(StreamTell(b), 220);
    EXPECT_EQ(StreamSize(b), 400);
    StreamClose(b);

    // With the growth bit an existing entry may grow into free room only:
    // b is followed by c and cannot run past its end; "new", the last entry,
    // grows at the end of the file.
    b = OpenNamed("b", kModeGrowth);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(StreamSeek(b, -10, 2), -10);
    EXPECT_EQ(StreamWrite(b, x.data(), 100), 10);
    EXPECT_EQ(StreamSize(b), 400);
    EXPECT_EQ(StreamWrite(b, x.data(), 100), 0);
    EXPECT_NE(StreamClose(b), 0);
    XStream* last = OpenNamed("new", kModeGrowth);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(StreamSeek(last, 0, 2), 0);
    EXPECT_EQ(StreamWrite(last, x.data(), 100), 100);
    EXPECT_EQ(StreamSize(last), 120);
    EXPECT_NE(StreamClose(last), 0);
    CloseAllArchives();

    std::string file = fixture::ReadWholeFile("game.xf");
    std::string expected = a_ + b_.substr(0, 370) + std::string(30, 'x') + c_ + tail + x;
    ASSERT_EQ(file.size(), static_cast<std::size_t>(kXFileHeaderSize) + expected.size());
    EXPECT_EQ(file.substr(kXFileHeaderSize), expected);
    auto header = ReadHeader("game.xf");
    EXPECT_EQ(header->slots[1].size, 400);
    EXPECT_EQ(header->slots[3].size, 120);

    // A plain file with the growth bit: a write sets the size to its end.
    XStream* p = OpenNamed("plain.txt", kModeGrowth);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(StreamWrite(p, x.data(), 10), 10);
    EXPECT_EQ(StreamSize(p), 10);
    EXPECT_EQ(StreamSeek(p, 0, 2), 0);
    EXPECT_EQ(StreamTell(p), 10);
    EXPECT_EQ(StreamSeek(p, -20, 1), kXfNotOpen) << "before the file's first byte";
    EXPECT_EQ(StreamTell(p), 10);
    StreamClose(p);
    EXPECT_EQ(fixture::ReadWholeFile("plain.txt"), std::string(10, 'x') + plain_.substr(10));
}

// Streams of one archive share its handle; cachedPos keeps them apart and
// saves the seeks of a stream that reads on its own.
TEST_F(StreamTest, InterleavedStreamsShareTheHandle) {
    XStream* a = OpenNamed("a", 0);
    XStream* c = OpenNamed("c", 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    FileCalls.SetFilePointer = CountingSetFilePointer;
    SeekCalls = 0;
    std::string gotA, gotC;
    for (int i = 0; i < 10; ++i) {
        gotA += ReadSome(a, 7);
        gotC += ReadSome(c, 13);
    }
    EXPECT_EQ(gotA, a_.substr(0, 70));
    EXPECT_EQ(gotC, c_.substr(0, 130));
    EXPECT_EQ(SeekCalls.load(), 20) << "one seek at every switch";
    SeekCalls = 0;
    gotA = ReadSome(a, 100) + ReadSome(a, 100) + ReadSome(a, 1000);
    EXPECT_EQ(gotA, a_.substr(70));
    EXPECT_EQ(SeekCalls.load(), 1) << "a stream reading on its own does not seek";
    StreamClose(a);
    StreamClose(c);
}

TEST_F(StreamTest, CreatedStreams) {
    // A name outside the path table: a plain file, emptied, writing only.
    ASSERT_TRUE(fixture::WriteWholeFile("out.bin", "old contents"));
    Named out("Out.bin");
    XStream* s = nullptr;
    EXPECT_EQ(StreamCreate(out.name, 12, &s, nullptr, kExtractDone), kXfPlainFile);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, 14u) << "the growth bit is added";
    EXPECT_EQ(StreamSize(s), 0);
    EXPECT_EQ(StreamWrite(s, "hello", 5), 5);
    EXPECT_EQ(StreamSize(s), 5);
    FileCalls.GetTickCount = FakeTickCount;
    char byte;
    EXPECT_EQ(StreamRead(s, &byte, 1), kXfReadFailed) << "created plain files are write-only";
    RestoreFileCalls();
    EXPECT_EQ(StreamWrite(s, " world", 6), 6) << "the failed read did not move the stream";
    EXPECT_EQ(StreamClose(s), 0);
    EXPECT_EQ(fixture::ReadWholeFile("out.bin"), "hello world");
    ASSERT_EQ(RecordedStatus().size(), 1u);
    EXPECT_EQ(RecordedStatus()[0].caption, "File Read error:");
    ClearRecordedStatus();

    // A name assigned to an existing archive: an entry at its end.
    Named entry("NEW");
    EXPECT_EQ(StreamCreate(entry.name, 12, &s, "", kExtractDone), kXfOk);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "new");
    EXPECT_EQ(s->extractState, kExtractDone);
    EXPECT_EQ(StreamWrite(s, "abc", 3), 3);
    EXPECT_NE(StreamClose(s), 0);
    CloseAllArchives();
    auto header = ReadHeader("game.xf");
    EXPECT_STREQ(header->slots[3].name, "new");
    EXPECT_EQ(header->slots[3].start, end_);
    EXPECT_EQ(header->slots[3].size, 3);

    // An archive path that does not fit is refused.
    std::string longPath(120, 'p');
    Named other("other");
    EXPECT_EQ(StreamCreate(other.name, 12, &s, longPath.c_str(), kExtractDone), kXfCreateFailed);
    EXPECT_EQ(s, nullptr);
}

TEST_F(StreamTest, FailuresLeaveStreamsUsable) {
    // A write that fails does not move the stream, and the next transfer
    // finds its position again.
    Named fresh("new");
    XStream* s = nullptr;
    ASSERT_EQ(StreamCreate(fresh.name, 12, &s, "", kExtractDone), kXfOk);
    EXPECT_EQ(StreamWrite(s, "12345", 5), 5);
    FileCalls.WriteFile = FailingWriteFile;
    EXPECT_EQ(StreamWrite(s, "xxxxx", 5), kXfWriteFailed);
    RestoreFileCalls();
    EXPECT_EQ(StreamTell(s), 5);
    EXPECT_EQ(StreamWrite(s, "678", 3), 3);
    EXPECT_EQ(StreamSize(s), 8);
    // A failed header write-back at the close is reported by its result.
    FileCalls.WriteFile = FailingWriteFile;
    EXPECT_EQ(StreamClose(s), 0);
    RestoreFileCalls();
    XStream* again = OpenNamed("new", 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ReadSome(again, 100), "12345678");
    StreamClose(again);

    // Without memory for its record a plain stream fails and closes its file.
    {
        ClearRecordedStatus();
        FileCalls.GlobalAlloc = NoGlobalMemory;
        std::int32_t r;
        OpenNamed("plain.txt", 0, &r);
        EXPECT_EQ(r, kXfNoMemory);
        Named out("made.bin");
        XStream* made = nullptr;
        EXPECT_EQ(StreamCreate(out.name, 0, &made, nullptr, 0), kXfNoMemory);
        RestoreFileCalls();
        EXPECT_TRUE(CanOpenExclusively("plain.txt"));
        EXPECT_TRUE(CanOpenExclusively("made.bin"));
        EXPECT_EQ(RecordedOfKind("notice").size(), 2u);
    }
}
