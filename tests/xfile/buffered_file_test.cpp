// The buffered file against real spill files in a fresh folder: the named
// cases, failing file calls, and a randomized run against an in-memory queue.
#include "xfile/buffered_file.h"

#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/file_io.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// Counts the file calls made on spill files and can make one kind fail.
struct CallLog {
    int reads = 0, writes = 0, seeks = 0;
    int failWriteAt = 0;  // 1-based number of the WriteFile call that fails; 0: none
    int failReadAt = 0;   // -1: every ReadFile fails
};
CallLog g_log;

BOOL WINAPI CountingRead(HANDLE h, LPVOID buffer, DWORD n, LPDWORD got, LPOVERLAPPED o) {
    if (++g_log.reads == g_log.failReadAt || g_log.failReadAt < 0) {
        if (got) *got = 0;
        SetLastError(ERROR_READ_FAULT);
        return FALSE;
    }
    return ::ReadFile(h, buffer, n, got, o);
}

BOOL WINAPI CountingWrite(HANDLE h, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED o) {
    if (++g_log.writes == g_log.failWriteAt) {
        if (written) *written = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return ::WriteFile(h, data, n, written, o);
}

// Half a second per call: the read retries give up after a few calls.
DWORD WINAPI FastClock() {
    static DWORD now = 0;
    return now += 500;
}

DWORD WINAPI CountingSeek(HANDLE h, LONG distance, PLONG high, DWORD method) {
    ++g_log.seeks;
    return ::SetFilePointer(h, distance, high, method);
}

class BufferedFileTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        g_log = CallLog{};
        FileCalls.ReadFile = CountingRead;
        FileCalls.WriteFile = CountingWrite;
        FileCalls.SetFilePointer = CountingSeek;
    }
    void TearDown() override { RestoreFileCalls(); }

    BufferedFile* Create(std::int32_t capacity) {
        return BufferedFileCreate((dir_ / "queue.tmp").c_str(), capacity);
    }
    std::int32_t Write(BufferedFile* file, const std::string& data) {
        return BufferedFileWrite(file, data.data(), static_cast<std::int32_t>(data.size()));
    }
    std::string Read(BufferedFile* file, std::int32_t n) {
        std::string out(static_cast<std::size_t>(n), '\0');
        std::int32_t got = BufferedFileRead(file, &out[0], n);
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return out;
    }

    fixture::TempDir dir_;
};

TEST_F(BufferedFileTest, SpillsWhatDoesNotFitAndReadsItBackInOrder) {
    BufferedFile* file = Create(100);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(fixture::Exists(dir_ / "queue.tmp"));
    std::string data = fixture::Bytes(110, 1);
    EXPECT_EQ(Write(file, data), 110);
    EXPECT_EQ(file->fill, 100);
    EXPECT_EQ(file->fileEnd, 10);
    EXPECT_EQ(file->fileReadOff, 0);

    EXPECT_EQ(Read(file, 110), data);
    EXPECT_EQ(file->fileEnd, 0);
    EXPECT_EQ(file->fileReadOff, 0);
    EXPECT_EQ(Read(file, 10), "");
    EXPECT_EQ(BufferedFileClose(file), 0);
    EXPECT_FALSE(fixture::Exists(dir_ / "queue.tmp"));
}

TEST_F(BufferedFileTest, QueueWithinTheBufferNeverTouchesTheFile) {
    BufferedFile* file = Create(64);
    ASSERT_NE(file, nullptr);
    std::string a = fixture::Bytes(40, 2), b = fixture::Bytes(24, 3);
    EXPECT_EQ(Write(file, a), 40);
    EXPECT_EQ(Read(file, 30), a.substr(0, 30));
    EXPECT_EQ(Write(file, b), 24);
    EXPECT_EQ(Read(file, 34), a.substr(30) + b);
    EXPECT_EQ(g_log.reads + g_log.writes + g_log.seeks, 0);
    BufferedFileClose(file);
}

TEST_F(BufferedFileTest, WritesQueueBehindPendingBytesWhileTheBufferIsNearlyFull) {
    BufferedFile* file = Create(90);
    ASSERT_NE(file, nullptr);
    std::string first = fixture::Bytes(100, 4), second = fixture::Bytes(7, 5);
    ASSERT_EQ(Write(file, first), 100);  // 90 buffered, 10 pending in the file
    ASSERT_EQ(Read(file, 5), first.substr(0, 5));
    // 85 unread + 10 pending leave less than a third free: no compaction.
    EXPECT_EQ(Write(file, second), 7);
    EXPECT_EQ(file->fill, 90);
    EXPECT_EQ(file->fileEnd, 17);
    EXPECT_EQ(Read(file, 200), first.substr(5) + second);
    BufferedFileClose(file);
}

TEST_F(BufferedFileTest, CompactionPullsSpilledBytesBackWhenAThirdStaysFree) {
    BufferedFile* file = Create(90);
    ASSERT_NE(file, nullptr);
    std::string first = fixture::Bytes(100, 6), second = fixture::Bytes(5, 7);
    ASSERT_EQ(Write(file, first), 100);
    ASSERT_EQ(Read(file, 60), first.substr(0, 60));  // 30 unread, 10 pending
    EXPECT_EQ(Write(file, second), 5);
    EXPECT_EQ(file->readPos, 0);
    EXPECT_EQ(file->fill, 45);
    EXPECT_EQ(file->fileEnd, 0);
    EXPECT_EQ(file->fileReadOff, 0);
    EXPECT_EQ(Read(file, 100), first.substr(60) + second);
    BufferedFileClose(file);
}

TEST_F(BufferedFileTest, FailedFileCallsLoseNoQueuedByte) {
    // The spill of a write fails: the buffered part counts, the rest is not
    // queued.
    BufferedFile* file = Create(50);
    ASSERT_NE(file, nullptr);
    std::string data = fixture::Bytes(80, 8);
    g_log.failWriteAt = 1;
    EXPECT_EQ(Write(file, data), 50);
    EXPECT_EQ(file->fileEnd, 0);
    EXPECT_EQ(Read(file, 100), data.substr(0, 50));

    // A compaction whose read-back fails accepts nothing; the queue stays whole.
    std::string more = fixture::Bytes(80, 9), tail = fixture::Bytes(4, 10);
    ASSERT_EQ(Write(file, more), 80);  // 50 buffered, 30 pending
    ASSERT_EQ(Read(file, 48), more.substr(0, 48));  // 2 unread, 30 pending
    g_log.failReadAt = g_log.reads + 1;
    EXPECT_EQ(Write(file, tail), 0);
    g_log.failReadAt = 0;
    EXPECT_EQ(Read(file, 100), more.substr(48));

    // A write behind pending bytes that fails accepts nothing.
    ASSERT_EQ(Write(file, more), 80);
    g_log.failWriteAt = g_log.writes + 1;
    EXPECT_EQ(Write(file, tail), 0);
    EXPECT_EQ(file->fileEnd, 30);
    EXPECT_EQ(Read(file, 100), more);

    // A refill that keeps failing: the read delivers what it had, the box
    // is shown once, and the spilled bytes wait for the next read.
    ASSERT_EQ(Write(file, more), 80);
    ClearRecordedStatus();
    FileCalls.GetTickCount = FastClock;
    g_log.failReadAt = -1;
    EXPECT_EQ(Read(file, 100), more.substr(0, 50));
    g_log.failReadAt = 0;
    ASSERT_EQ(RecordedStatus().size(), 1u);
    EXPECT_EQ(RecordedStatus()[0].caption, "File Read error:");
    EXPECT_EQ(Read(file, 100), more.substr(50));
    BufferedFileClose(file);
}

TEST_F(BufferedFileTest, CreationRefusals) {
    // A path that does not fit the 255-byte name field is refused, not cut.
    std::string longest = dir_.path() + std::string(254 - dir_.path().size(), 'a');
    std::string tooLong = longest + "b";
    BufferedFile* file = BufferedFileCreate(longest.c_str(), 10);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file->name), longest);
    BufferedFileClose(file);
    EXPECT_FALSE(fixture::Exists(longest));
    EXPECT_EQ(BufferedFileCreate(tooLong.c_str(), 10), nullptr);
    EXPECT_FALSE(fixture::Exists(tooLong.substr(0, 254)));

    EXPECT_EQ(BufferedFileCreate((dir_ / "no\\such\\folder.tmp").c_str(), 10), nullptr);
    EXPECT_EQ(Create(0), nullptr);
    EXPECT_EQ(Create(-5), nullptr);
    EXPECT_EQ(BufferedFileClose(nullptr), 0);

    // An existing file is emptied.
    ASSERT_TRUE(fixture::WriteWholeFile(dir_ / "queue.tmp", "old content"));
    file = Create(4);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Read(file, 4), "");
    EXPECT_EQ(BufferedFileWrite(file, nullptr, 4), 0);
    EXPECT_EQ(BufferedFileWrite(nullptr, "abcd", 4), 0);
    EXPECT_EQ(Write(file, ""), 0);
    BufferedFileClose(file);
}

void CheckInvariants(const BufferedFile* file) {
    ASSERT_LE(0, file->readPos);
    ASSERT_LE(file->readPos, file->fill);
    ASSERT_LE(file->fill, file->capacity);
    ASSERT_LE(0, file->fileReadOff);
    ASSERT_LE(file->fileReadOff, file->fileEnd);
}

// Random writes and reads against a plain queue: every byte, in order.
TEST_F(BufferedFileTest, MatchesAnInMemoryQueue) {
    std::vector<std::int32_t> capacities;
    for (std::int32_t c = 1; c <= 40; ++c) capacities.push_back(c);
    for (std::int32_t c : {47, 64, 99, 100, 101, 128, 255, 256, 1000, 4096}) capacities.push_back(c);

    for (std::int32_t capacity : capacities) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        std::mt19937 random(static_cast<std::uint32_t>(capacity) * 7919u + 17u);
        BufferedFile* file = Create(capacity);
        ASSERT_NE(file, nullptr);
        std::deque<char> oracle;
        std::uint32_t next = 0;
        std::int32_t maxSize = capacity * 3 + 5;
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            std::int32_t n = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(maxSize));
            if (random() % 2 == 0) {
                std::string data(static_cast<std::size_t>(n), '\0');
                for (char& c : data) c = static_cast<char>(next++ * 131u >> 3);
                ASSERT_EQ(Write(file, data), n);
                oracle.insert(oracle.end(), data.begin(), data.end());
            } else {
                std::string got = Read(file, n);
                std::size_t expected = std::min<std::size_t>(static_cast<std::size_t>(n), oracle.size());
                ASSERT_EQ(got.size(), expected);
                ASSERT_TRUE(std::equal(got.begin(), got.end(), oracle.begin()));
                oracle.erase(oracle.begin(), oracle.begin() + static_cast<std::ptrdiff_t>(expected));
            }
            ASSERT_NO_FATAL_FAILURE(CheckInvariants(file));
        }
        std::string remaining = Read(file, static_cast<std::int32_t>(oracle.size()) + 1);
        ASSERT_EQ(remaining.size(), oracle.size());
        ASSERT_TRUE(std::equal(remaining.begin(), remaining.end(), oracle.begin()));
        EXPECT_EQ(file->fileEnd, 0);
        BufferedFileClose(file);
        EXPECT_FALSE(fixture::Exists(dir_ / "queue.tmp"));
    }
}

}  // namespace
