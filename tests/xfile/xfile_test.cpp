// The archive container and its registry, on real archive files.
#include "tests/xfile/test_support.h"

#include "paths/named_streams.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/file_io.h"

#include <cstring>
#include <iterator>

namespace {

XStream* Create(const char* archive, const char* entry, std::int32_t* result = nullptr,
                std::int16_t extractState = kExtractDone) {
    char name[64];
    std::strcpy(name, entry);
    XStream* stream = nullptr;
    std::int32_t r = StreamCreate(name, 12, &stream, archive, extractState);
    if (result) *result = r;
    return stream;
}

XStream* Open(const char* archive, const char* entry, std::int32_t mode,
              std::int32_t* result = nullptr) {
    XStream* stream = nullptr;
    std::int32_t r = OpenArchiveEntry(archive, entry, mode, &stream);
    if (result) *result = r;
    return stream;
}

std::string ReadEntry(XStream* stream, std::int32_t ask = 1 << 16) {
    std::string bytes(static_cast<std::size_t>(ask), '\0');
    std::int32_t got = StreamRead(stream, &bytes[0], ask);
    return got < 0 ? "<failed>" : bytes.substr(0, static_cast<std::size_t>(got));
}

BOOL WINAPI FailingReadFile(HANDLE, LPVOID, DWORD, LPDWORD got, LPOVERLAPPED) {
    *got = 0;
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
}

}  // namespace

// Entries created, closed, and the archive read back from disk.
TEST_F(XfileTest, ArchiveFormatRoundTrip) {
    const std::string alpha = fixture::Bytes(100, 1), beta = fixture::Bytes(50, 2);
    char path[] = "Game.XF";  // created archives are registered in lower case
    XStream* a = Create(path, "Alpha");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "alpha");
    EXPECT_EQ(a->start, kXFileHeaderSize);
    EXPECT_EQ(a->mode, kModeCreatedEntry);
    EXPECT_EQ(StreamWrite(a, alpha.data(), 100), 100);
    EXPECT_EQ(StreamSize(a), 100);
    XStream* b = Create(path, "beta");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->mode & kModeGrowth, 0u) << "the older entry lost its growth bit";
    EXPECT_EQ(b->start, kXFileHeaderSize + 100);
    EXPECT_EQ(StreamWrite(b, beta.data(), 50), 50);
    EXPECT_EQ(StreamClose(a), 0) << "no growth bit: nothing written";
    EXPECT_NE(StreamClose(b), 0) << "the growing entry writes the header";

    ASSERT_NE(FindArchive("game.xf"), nullptr);
    EXPECT_EQ(FindArchive("Game.XF"), nullptr);
    EXPECT_EQ(CloseAllArchives(), kXfNoArchive);
    EXPECT_EQ(ArchiveRegistry, nullptr);

    std::string file = fixture::ReadWholeFile("game.xf");
    ASSERT_EQ(file.size(), static_cast<std::size_t>(kXFileHeaderSize + 150));
    EXPECT_EQ(file.substr(kXFileHeaderSize), alpha + beta);
    auto header = ReadHeader("game.xf");
    EXPECT_EQ(std::memcmp(header->signature, "XFile V1.0 DS:SI\0", 17), 0);
    EXPECT_EQ(std::string(header->patchMark, 3), std::string(3, '\0'));
    EXPECT_STREQ(header->path, "game.xf");
    EXPECT_EQ(header->createdCount, 2);
    EXPECT_EQ(header->cachedPos, kXFileHeaderSize + 150);
    const struct {
        const char* name;
        std::int32_t start, size;
    } slots[] = {{"alpha", kXFileHeaderSize, 100}, {"beta", kXFileHeaderSize + 100, 50}, {"", 0, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const XFileSlot& slot = header->slots[i];
        EXPECT_STREQ(slot.name, slots[i].name);
        EXPECT_EQ(slot.start, slots[i].start);
        EXPECT_EQ(slot.size, slots[i].size);
        if (i < 2) {
            EXPECT_EQ(slot.mode, kModeCreatedEntry & ~kModeGrowth);
            EXPECT_EQ(slot.extractState, kExtractDone);
            EXPECT_EQ(slot.openFlags, 0);
        }
    }

    // Reopened through the registry: the entries read back.
    std::int32_t r;
    XStream* again = Open("game.xf", "beta", 0, &r);
    ASSERT_EQ(r, kXfOk);
    EXPECT_EQ(ReadEntry(again), beta);
    EXPECT_EQ(ReadEntry(again), "");
    Open("game.xf", "beta", 0, &r);
    EXPECT_EQ(r, kXfAlreadyOpen);
    Open("game.xf", "gamma", 0, &r);
    EXPECT_EQ(r, kXfNoEntry);
    EXPECT_EQ(StreamClose(again), 0);
    again = Open("game.xf", "beta", 0);
    EXPECT_EQ(ReadEntry(again), beta) << "open again after the close";
    StreamClose(again);
}

TEST_F(XfileTest, CreatingAnEntryInAFileThatHoldsNoArchive) {
    struct Row {
        const char* what;
        std::string content;
    };
    const Row rows[] = {{"missing", ""}, {"100 bytes", fixture::Bytes(100, 3)}, {"header less one", std::string(kXFileHeaderSize - 1, 'x')}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.content.empty()) ASSERT_TRUE(fixture::WriteWholeFile("new.xf", row.content));
        std::int32_t r;
        XStream* s = Create("new.xf", "first", &r);
        ASSERT_EQ(r, kXfOk);
        EXPECT_EQ(s->start, kXFileHeaderSize);
        StreamClose(s);
        CloseAllArchives();
        EXPECT_EQ(fixture::ReadWholeFile("new.xf").size(), static_cast<std::size_t>(kXFileHeaderSize));
        EXPECT_STREQ(ReadHeader("new.xf")->slots[0].name, "first");
        DeleteFileA("new.xf");
    }
    // Opening an entry of a file that holds no archive is refused.
    ASSERT_TRUE(fixture::WriteWholeFile("short.xf", fixture::Bytes(100, 4)));
    std::int32_t r;
    Open("short.xf", "first", 0, &r);
    EXPECT_EQ(r, kXfNotOpen);
    Open("missing.xf", "first", 0, &r);
    EXPECT_EQ(r, kXfNotOpen);
    // Any file of a header's size is an archive: zero bytes mean no entries.
    ASSERT_TRUE(fixture::WriteWholeFile("zero.xf", std::string(kXFileHeaderSize, '\0')));
    Open("zero.xf", "first", 0, &r);
    EXPECT_EQ(r, kXfNoEntry);
}

// An archive whose header cannot be read is never emptied to make a new one.
TEST_F(XfileTest, UnreadableArchiveIsKept) {
    ArchiveImage image({{"keep", fixture::Bytes(40, 5)}});
    image.Write("keep.xf");
    const std::string before = fixture::ReadWholeFile("keep.xf");
    FileCalls.ReadFile = FailingReadFile;
    FileCalls.GetTickCount = FakeTickCount;
    std::int32_t r;
    EXPECT_EQ(Create("keep.xf", "other", &r), nullptr);
    EXPECT_EQ(r, kXfNotOpen);
    RestoreFileCalls();
    EXPECT_EQ(fixture::ReadWholeFile("keep.xf"), before);
    ASSERT_EQ(RecordedStatus().size(), 1u);
    EXPECT_EQ(RecordedStatus()[0].caption, "File Read error:");
    ClearRecordedStatus();
}

TEST_F(XfileTest, NewArchiveHeaderWriteFailure) {
    FileCalls.WriteFile = FailingWriteFile;
    std::int32_t r;
    EXPECT_EQ(Create("full.xf", "entry", &r), nullptr);
    EXPECT_EQ(r, kXfWriteFailed);
    EXPECT_EQ(ArchiveRegistry, nullptr);
    EXPECT_TRUE(CanOpenExclusively("full.xf")) << "the handle was closed";
}

TEST_F(XfileTest, CreationLimitsAndExtractedSlots) {
    // 500 entries created in one registration: the next is refused even
    // with free slots left (empty names leave their slots free), and from
    // then on lookups by name fail too.
    ArchiveImage image({{"old", fixture::Bytes(10, 6)}});
    image.Write("many.xf");
    for (int i = 0; i < kSlotCount; ++i) {
        std::int32_t r;
        XStream* s = Create("many.xf", "", &r, kExtractNone);
        ASSERT_EQ(r, kXfOk) << i;
        StreamClose(s);
    }
    std::int32_t r;
    Create("many.xf", "more", &r);
    EXPECT_EQ(r, kXfNoFreeSlot);
    XFileHeader* header = FindArchive("many.xf");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(FindFreeSlot(header), nullptr);
    EXPECT_EQ(FindSlotByName(header, "old"), nullptr);
    Open("many.xf", "old", 0, &r);
    EXPECT_EQ(r, kXfNoEntry);
    CloseAllArchives();

    // The first free slot was extracted: nothing is created, after a bounded
    // number of attempts the archive counts as full. A name that does not
    // fit a slot is refused.
    ArchiveImage extracted({{"one", fixture::Bytes(10, 7)}});
    extracted.header->slots[1].extractState = kExtractDone;
    extracted.Write("ext.xf");
    const std::string before = fixture::ReadWholeFile("ext.xf");
    EXPECT_EQ(Create("ext.xf", "two", &r), nullptr);
    EXPECT_EQ(r, kXfNoFreeSlot);
    char archive[] = "ext.xf", entry[] = "two";
    XStream* slot = nullptr;
    EXPECT_EQ(CreateArchiveEntry(archive, entry, &slot, kExtractDone), kXfSlotExtracted);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(Create("ext.xf", "a-name-of-twenty-chr", &r), nullptr);
    EXPECT_EQ(r, kXfNoFreeSlot);
    CloseAllArchives();
    EXPECT_EQ(fixture::ReadWholeFile("ext.xf"), before);
}

// While an archive is registered, nobody else opens it, whatever sharing the
// other opener offers: the archive's own handle shares nothing. Once it is
// closed, the same opens work, so the refusals are the registration's.
TEST_F(XfileTest, RegisteredArchiveIsHeldWithoutSharing) {
    constexpr DWORD kFullSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Row {
        bool registeredByCreate;  // else by an open: a read-only handle
        bool otherProcess;
        DWORD access;
        DWORD share;
    };
    const Row rows[] = {
        {false, true, GENERIC_READ, 0},
        {false, true, GENERIC_READ, FILE_SHARE_READ},
        {false, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {false, true, GENERIC_READ | GENERIC_WRITE, kFullSharing},
        {false, false, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {true, true, GENERIC_READ, 0},
        {true, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
        {true, true, GENERIC_READ | GENERIC_WRITE, kFullSharing},
        {true, false, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
    };
    auto openError = [](const Row& r) -> DWORD {
        if (r.otherProcess) return OpenFromAnotherProcess("held.xf", r.access, r.share);
        SetLastError(0xdeadbeef);
        HANDLE file = CreateFileA("held.xf", r.access, r.share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return GetLastError();
        CloseHandle(file);
        return 0;
    };
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        const Row& r = rows[row];
        ArchiveImage({{"one", fixture::Bytes(30, 11)}}).Write("held.xf");
        std::int32_t result;
        XStream* stream = r.registeredByCreate ? Create("held.xf", "two", &result)
                                               : Open("held.xf", "one", 0, &result);
        ASSERT_EQ(result, kXfOk);
        StreamClose(stream);
        ASSERT_NE(FindArchive("held.xf"), nullptr) << "closing the entry keeps the archive registered";
        EXPECT_EQ(openError(r), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        CloseAllArchives();
        EXPECT_EQ(openError(r), 0u);
    }
}

// Opening an entry of another archive closes the registry's head first,
// writing its header back when one of its slots has the growth bit. With no
// entry open, such a bit can only come from disk; an archive registered
// read-only cannot take the write.
TEST_F(XfileTest, OpeningAnotherArchiveClosesTheHead) {
    struct Row {
        bool growthOnDisk;
        bool readWrite;  // registered by a creation (that found no usable slot)
    };
    const Row rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.growthOnDisk << row.readWrite);
        ArchiveImage a({{"a1", fixture::Bytes(20, 8)}, {"a2", fixture::Bytes(20, 9)}});
        if (row.growthOnDisk) a.header->slots[1].mode |= kModeGrowth;
        a.header->slots[2].extractState = kExtractDone;
        a.Write("a.xf");
        ArchiveImage({{"b1", fixture::Bytes(5, 10)}}).Write("b.xf");
        const std::string before = fixture::ReadWholeFile("a.xf");

        std::int32_t r;
        if (row.readWrite) {
            Create("a.xf", "a3", &r);
            EXPECT_EQ(r, kXfNoFreeSlot);
        } else {
            StreamClose(Open("a.xf", "a1", 0, &r));
            EXPECT_EQ(r, kXfOk);
        }
        ASSERT_NE(FindArchive("a.xf"), nullptr);
        EXPECT_FALSE(CanOpenExclusively("a.xf")) << "a registered archive is held without sharing";
        XStream* s = Open("b.xf", "b1", 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(FindArchive("a.xf"), nullptr);
        EXPECT_EQ(ArchiveRegistry, FindArchive("b.xf"));
        EXPECT_TRUE(CanOpenExclusively("a.xf")) << "the head's handle was closed";
        std::string after = fixture::ReadWholeFile("a.xf");
        if (row.growthOnDisk && row.readWrite) {
            auto header = ReadHeader("a.xf");
            EXPECT_STREQ(header->path, "a.xf");
            EXPECT_EQ(header->slots[1].mode & kModeGrowth, 0u);
            EXPECT_EQ(after.substr(kXFileHeaderSize), before.substr(kXFileHeaderSize));
        } else {
            EXPECT_EQ(after, before);
        }
        StreamClose(s);
        CloseAllArchives();
    }
}

// An archive whose entries are still open is kept when the registry's head
// would be closed: its streams stay valid.
TEST_F(XfileTest, ArchiveWithOpenEntriesIsKept) {
    ArchiveImage({{"a1", fixture::Bytes(30, 11)}}).Write("a.xf");
    ArchiveImage({{"b1", fixture::Bytes(30, 12)}}).Write("b.xf");
    ArchiveImage({{"c1", fixture::Bytes(30, 13)}}).Write("c.xf");
    XStream* a = Open("a.xf", "a1", 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ReadEntry(a, 10), fixture::Bytes(30, 11).substr(0, 10));
    EXPECT_EQ(CloseArchive(FindArchive("a.xf")), kXfArchiveInUse);
    XStream* b = Open("b.xf", "b1", 0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(FindArchive("a.xf"), nullptr);
    EXPECT_EQ(ReadEntry(a), fixture::Bytes(30, 11).substr(10));
    StreamClose(b);
    XStream* c = Open("c.xf", "c1", 0);  // closes b, which has nothing open
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(FindArchive("b.xf"), nullptr);
    EXPECT_NE(FindArchive("a.xf"), nullptr);
    StreamClose(c);
    CloseAllArchives();  // a still has an open entry
    EXPECT_EQ(ArchiveRegistry, FindArchive("a.xf"));
    StreamClose(a);
    CloseAllArchives();
    EXPECT_EQ(ArchiveRegistry, nullptr);
    EXPECT_EQ(CloseArchive(nullptr), kXfNoArchive);
}

// Header fields read from disk are untrusted. Whatever they say, reads and
// writes stay inside the buffers and inside the entry's span, reads deliver
// what the file really holds there, and writes never touch the header or
// another entry's bytes, nor make the file grow.
TEST_F(XfileTest, DamagedHeadersStayInBounds) {
    const std::string first = fixture::Bytes(64, 14), second = fixture::Bytes(64, 15);
    const std::int32_t end = kXFileHeaderSize + 128;
    struct Row {
        const char* what;
        std::int32_t start, size;
        std::int64_t from, count;  // what a read of the whole entry delivers
        std::int32_t writes;       // what a write of 256 bytes at the start writes
    };
    const Row rows[] = {
        {"sound", kXFileHeaderSize, 64, kXFileHeaderSize, 64, 64},
        {"negative size", kXFileHeaderSize, -5, 0, 0, 0},
        {"huge size over the next entry", kXFileHeaderSize + 64, 0x7FFFFFFF, kXFileHeaderSize + 64, 64, 0},
        {"huge size at the end", end, 0x7FFFFFFF, 0, 0, 0},
        {"negative start", -100, 200, 0, 0, 0},
        {"most negative start", INT32_MIN, 0x7FFFFFFF, 0, 0, 0},
        {"start beyond the end", end + 1000, 50, 0, 0, 0},
        {"start at the top", 0x7FFFFFF0, 0x7FFFFFFF, 0, 0, 0},
        {"start inside the header", 0, 17, 0, 17, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ArchiveImage image({{"first", first}, {"second", second}});
        image.header->slots[0].start = row.start;
        image.header->slots[0].size = row.size;
        image.Write("bad.xf");
        const std::string disk = fixture::ReadWholeFile("bad.xf");

        // A creation registers the archive for reading and writing.
        std::int32_t r;
        StreamClose(Create("bad.xf", "zzz", &r));
        ASSERT_EQ(r, kXfOk);
        XStream* s = Open("bad.xf", "first", 0);
        ASSERT_NE(s, nullptr);
        std::string buffer(300, '#');
        std::int32_t got = StreamRead(s, &buffer[8], 256);
        ASSERT_GE(got, 0);
        EXPECT_EQ(got, row.count);
        EXPECT_EQ(buffer.substr(8, static_cast<std::size_t>(got)),
                  disk.substr(static_cast<std::size_t>(row.from), static_cast<std::size_t>(got)));
        EXPECT_EQ(buffer.substr(0, 8), std::string(8, '#'));
        EXPECT_EQ(buffer.substr(8 + static_cast<std::size_t>(got)),
                  std::string(292 - static_cast<std::size_t>(got), '#'));
        // The other entry still reads right through the shared handle.
        XStream* other = Open("bad.xf", "second", 0);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(ReadEntry(other), second);
        StreamClose(other);

        StreamSeek(s, 0, 0);
        const std::string junk(256, '!');
        EXPECT_EQ(StreamWrite(s, junk.data(), 256), row.writes);
        StreamClose(s);
        CloseAllArchives();
        std::string now = fixture::ReadWholeFile("bad.xf");
        std::string expected = disk.substr(kXFileHeaderSize);
        if (row.writes > 0) {
            expected.replace(static_cast<std::size_t>(row.start - kXFileHeaderSize),
                             static_cast<std::size_t>(row.writes), junk.substr(0, row.writes));
        }
        ASSERT_EQ(now.size(), disk.size());
        EXPECT_EQ(now.substr(kXFileHeaderSize), expected);
        EXPECT_EQ(now.substr(0, 17), disk.substr(0, 17));
        DeleteFileA("bad.xf");
    }
}

TEST_F(XfileTest, DamagedNamesAndCursors) {
    // A name without a NUL in its 20 bytes matches nothing and is never read
    // past its field.
    ArchiveImage image({{"visible", fixture::Bytes(8, 16)}, {"x", fixture::Bytes(8, 17)}});
    std::memset(image.header->slots[1].name, 'n', kSlotNameSize);
    image.header->slots[1].handle = 0xFFFFFFFF;  // runtime fields from disk are ignored
    image.header->slots[1].openFlags = 1;
    image.header->extractCursor = -3;
    image.Write("names.xf");
    std::int32_t r;
    for (const char* name : {"nnnnnnnnnnnnnnnnnnnn", "nnnnnnnnnnnnnnnnnnn", "nnnnnnnnnnnnnnnnnnnnx"}) {
        SCOPED_TRACE(name);
        Open("names.xf", name, 0, &r);
        EXPECT_EQ(r, kXfNoEntry);
    }
    // A negative extraction cursor never indexes outside the slots.
    static std::vector<XFileSlot*> visited;
    visited.clear();
    ExtractionStep = [](XFileSlot* slot) { visited.push_back(slot); };
    ExtractionEnabled = 1;
    XFileHeader* header = FindArchive("names.xf");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->slots[1].openFlags, 0) << "open flags are cleared at registration";
    XStream* s = Open("names.xf", "visible", 0, &r);
    ASSERT_EQ(r, kXfOk);
    EXPECT_EQ(header->extractCursor, 1);
    ASSERT_EQ(visited.size(), 1u);
    EXPECT_EQ(visited[0], &header->slots[0]);
    StreamClose(s);
    // Without the flag nothing runs.
    ExtractionEnabled = 0;
    header->extractCursor = 0;
    visited.clear();
    s = Open("names.xf", "visible", 0, &r);
    EXPECT_TRUE(visited.empty());
    StreamClose(s);
}
