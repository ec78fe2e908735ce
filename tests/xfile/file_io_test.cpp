#include "tests/xfile/test_support.h"

#include "paths/named_streams.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/file_io.h"

#include <cstring>
#include <iterator>

namespace {

std::atomic<int> OpenCalls{0};
int OpenFailures = 0;  // the first this many opens fail

HANDLE WINAPI CountingCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                 DWORD disposition, DWORD flags, HANDLE templ) {
    if (++OpenCalls <= OpenFailures) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileA(path, access, share, sa, disposition, flags, templ);
}

std::atomic<int> ReadCalls{0};
int ReadFailures = 0;  // the first this many reads consume bytes and fail

BOOL WINAPI FlakyReadFile(HANDLE file, LPVOID buffer, DWORD n, LPDWORD got, LPOVERLAPPED ov) {
    if (++ReadCalls <= ReadFailures) {
        ::ReadFile(file, buffer, n / 2 + 1, got, ov);  // moves the handle on
        *got = 0;
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    return ::ReadFile(file, buffer, n, got, ov);
}

// The clock of the retry loops, driven by the test: it stands still except
// where an attempt takes its time.
std::atomic<DWORD> Now{0};
DWORD AttemptMs = 0;  // how long one open attempt takes

DWORD WINAPI SteeredTickCount() { return Now.load(); }

HANDLE WINAPI SlowCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                             DWORD disposition, DWORD flags, HANDLE templ) {
    ++OpenCalls;
    HANDLE file = ::CreateFileA(path, access, share, sa, disposition, flags, templ);
    DWORD error = GetLastError();
    Now += AttemptMs;
    SetLastError(error);
    return file;
}

// Starts the holder program, which opens path without sharing until the
// release file appears or this process has ended. Both sides wait without a
// time limit of their own: the test's timeout is the one bound.
struct Holder {
    Holder(const std::string& path, const std::string& folder) : release(folder + "\\release") {
        std::string ready = folder + "\\ready";
        started = fixture::StartBeside("xfile_holder.exe",
                                       "\"" + path + "\" \"" + ready + "\" \"" + release + "\" " +
                                           std::to_string(GetCurrentProcessId()),
                                       &process);
        // Until the holder says it holds the file, or has ended without.
        while (started && GetFileAttributesA(ready.c_str()) == INVALID_FILE_ATTRIBUTES &&
               WaitForSingleObject(process.hProcess, 5) == WAIT_TIMEOUT) {
        }
        held = GetFileAttributesA(ready.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    ~Holder() {
        EXPECT_TRUE(fixture::WriteWholeFile(release, "x"));
        if (started) {
            WaitForSingleObject(process.hProcess, INFINITE);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }
    std::string release;
    PROCESS_INFORMATION process = {};
    bool started = false;
    bool held = false;
};

}  // namespace

// A file that another process holds without sharing: the open is tried again
// until the retry time has passed on the clock, however long one attempt
// takes (on a loaded machine one attempt can outlast the whole retry time).
// The clock is the test's, so the count of attempts is exact.
TEST_F(XfileTest, OpenFileRetryGivesUpOnAHeldFile) {
    ASSERT_TRUE(fixture::WriteWholeFile("held.bin", "held"));
    Holder holder(folder_ + "\\held.bin", folder_);
    ASSERT_TRUE(holder.held);

    struct Row {
        DWORD start;      // the tick count when the open begins
        DWORD attemptMs;
        int attempts;
    };
    const Row rows[] = {
        {1000, 1, 15},
        {1000, 4, 4},           // after 4, 8 and 12 ms it tries again, after 16 it stops
        {1000, 7, 3},
        {1000, 14, 2},
        {1000, 15, 1},          // one attempt takes the whole retry time
        {1000, 40, 1},          // or more: it is not repeated
        {0xFFFFFFF8u, 1, 15},   // the tick count wraps around during the retry
    };
    FileCalls.CreateFileA = SlowCreateFile;
    FileCalls.GetTickCount = SteeredTickCount;
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        const Row& r = rows[row];
        Now = r.start;
        AttemptMs = r.attemptMs;
        OpenCalls = 0;
        SetLastError(0xdeadbeef);
        HANDLE file = OpenFileRetry("held.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(OpenCalls.load(), r.attempts);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    RestoreFileCalls();

    // The layers above give up the same way (on the real clock: the outcome
    // is the same however fast the machine is).
    XStream* stream = nullptr;
    EXPECT_EQ(OpenArchiveEntry("held.bin", "entry", 0, &stream), kXfNotOpen);
    char name[] = "held.bin";
    EXPECT_EQ(StreamOpen(name, 0, &stream), kXfOpenFailed);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(XfileTest, OpenFileRetryReturnsOnceTheFileIsFree) {
    ASSERT_TRUE(fixture::WriteWholeFile("free.bin", "free"));
    FileCalls.CreateFileA = CountingCreateFile;
    FileCalls.GetTickCount = FakeTickCount;
    OpenCalls = 0;
    OpenFailures = 3;
    HANDLE file = OpenFileRetry("free.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    OpenFailures = 0;
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenCalls.load(), 4);
    CloseHandle(file);
}

TEST_F(XfileTest, ReadFileRetry) {
    const std::string content = fixture::Bytes(300, 1);
    ASSERT_TRUE(fixture::WriteWholeFile("data.bin", content));
    FileCalls.ReadFile = FlakyReadFile;
    FileCalls.GetTickCount = FakeTickCount;

    struct Row {
        int failures;     // reads that fail before one succeeds
        DWORD offset;     // where the read starts
        DWORD ask;
        BOOL ok;
        DWORD got;
        int calls;
        bool box;
    };
    const Row rows[] = {
        {0, 0, 100, TRUE, 100, 1, false},
        {1, 100, 100, TRUE, 100, 2, false},            // retried from the same position
        {3, 250, 100, TRUE, 50, 4, false},             // a short read is a success
        {0, 300, 100, TRUE, 0, 1, false},              // at the end: 0 bytes, no retry
        {1 << 30, 0, 100, FALSE, 0, 0, true},          // fails for the whole retry time
    };
    for (std::size_t row = 0; row < sizeof rows / sizeof rows[0]; ++row) {
        SCOPED_TRACE(row);
        const Row& r = rows[row];
        ClearRecordedStatus();
        HANDLE file = CreateFileA("data.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        SetFilePointer(file, static_cast<LONG>(r.offset), nullptr, FILE_BEGIN);
        ReadCalls = 0;
        ReadFailures = r.failures;
        char buffer[100];
        DWORD got = 0xdeadbeef;
        BOOL ok = ReadFileRetry(file, buffer, r.ask, &got, nullptr);
        EXPECT_EQ(ok != 0, r.ok != 0);
        EXPECT_EQ(got, r.got);
        if (r.ok) {
            EXPECT_EQ(ReadCalls.load(), r.calls);
            EXPECT_EQ(std::string(buffer, got), content.substr(r.offset, got));
        } else {
            // One attempt per millisecond of the retry time (and the first).
            EXPECT_GE(ReadCalls.load(), static_cast<int>(kReadRetryMs) - 2);
            EXPECT_LE(ReadCalls.load(), static_cast<int>(kReadRetryMs) + 1);
        }
        ASSERT_EQ(RecordedStatus().size(), r.box ? 1u : 0u);
        if (r.box) {
            EXPECT_EQ(RecordedStatus()[0].kind, "error");
            EXPECT_EQ(RecordedStatus()[0].text, " ");
            EXPECT_EQ(RecordedStatus()[0].caption, "File Read error:");
        }
        CloseHandle(file);
    }
    ReadFailures = 0;
}
