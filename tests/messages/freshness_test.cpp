// The freshness check on real files in a fresh current folder, which is also
// HdDir (empty), so the bare names and the compiler's files are the same.
// A compilation shows as message.dat rebuilt from an empty source: empty.
#include "messages/freshness.h"

#include "paths/path_config.h"
#include "tests/support/file_fixture.h"
#include "xfile/file_io.h"
#include "xfile/xfile.h"
#include "xfile/xmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::int64_t kSecond = 10000000;  // in 100 ns units

// Joins the two 32-bit halves so that a carry or borrow crosses between them. A negative shift
// works through unsigned wrap-around: high 1, low 0 shifted by -1 gives high 0, low 0xFFFFFFFF.
FILETIME Shifted(FILETIME t, std::int64_t by) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    v.QuadPart += static_cast<ULONGLONG>(by);
    return FILETIME{v.LowPart, v.HighPart};
}

// A null pointer skips that time. Returns false when the file cannot be opened or its times cannot
// be read.
bool Times(const std::string& path, FILETIME* creation, FILETIME* access, FILETIME* write) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = GetFileTime(h, creation, access, write);
    CloseHandle(h);
    return ok;
}

// The null arguments leave creation and access time as they are. The open shares nothing, so it
// fails while another handle to the file is open for reading or writing.
bool SetWriteTime(const std::string& path, FILETIME write) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = SetFileTime(h, nullptr, nullptr, &write);
    CloseHandle(h);
    return ok;
}

bool Same(FILETIME a, FILETIME b) { return CompareFileTime(&a, &b) == 0; }

// Put into FileCalls to make reading a time fail on a file that does open. It leaves the output
// times untouched, so zeros seen afterwards come from the caller.
BOOL WINAPI NoFileTime(HANDLE, LPFILETIME, LPFILETIME, LPFILETIME) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// The tests change process-wide state: the current directory, HdDir, FileCalls and the path table.
// TearDown also runs after a failed assertion, so a test that stops early does not pass its hook
// or table on to the next.
class FreshnessTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        saved_ = fixture::CurrentFolder();
        ASSERT_TRUE(SetCurrentDirectoryA(dir_.path().c_str()));
        HdDir[0] = '\0';
    }
    void TearDown() override {
        RestoreFileCalls();
        CloseAllArchives();
        // The table must come from XmemAlloc, since it is released here. Clearing pointer and
        // count keeps later lookups out of freed memory.
        if (PathTable) XmemFree(PathTable);
        PathTable = nullptr;
        PathTableCount = 0;
        // Windows does not remove a folder that is a process's current directory, so it is left
        // before dir_ is destroyed.
        SetCurrentDirectoryA(saved_.c_str());
    }
    // The marker tells an absent database from an empty one, which is the sign of a compilation.
    std::string Dat() {
        std::string content;
        return fixture::ReadWholeFile("message.dat", &content) ? content : "<missing>";
    }

    fixture::TempDir dir_;
    std::string saved_;
};

TEST_F(FreshnessTest, GetNamedFileTime) {
    ASSERT_TRUE(fixture::WriteWholeFile("plain.txt", "x"));
    FILETIME creation, access, write;
    ASSERT_TRUE(Times("plain.txt", &creation, &access, &write));
    // Neither a real time nor zero, so the checks can tell an untouched output from a cleared one.
    // An unknown kind returns 1 and leaves it untouched; the failures below clear it.
    const FILETIME sentinel = {0xdeadbeef, 0x01234567};
    struct Row {
        std::uint8_t kind;
        bool filled;
        FILETIME expected;
    };
    const Row rows[] = {
        {kCreationTime, true, creation}, {kLastAccessTime, true, access}, {kLastWriteTime, true, write},
        {0, false, sentinel},            {4, false, sentinel},            {255, false, sentinel},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        FILETIME got = sentinel;
        char name[] = "  PLAIN.txt ";  // resolved like any game file; left as given
        EXPECT_EQ(GetNamedFileTime(name, &got, row.kind), 1);
        EXPECT_STREQ(name, "  PLAIN.txt ");
        EXPECT_TRUE(Same(got, row.expected));
    }

    FILETIME got = sentinel;
    EXPECT_EQ(GetNamedFileTime("missing.txt", &got, kLastWriteTime), -7);
    EXPECT_TRUE(Same(got, FILETIME{}));
    got = sentinel;
    // An overlong name gives the same result as a missing file, and also clears the time.
    EXPECT_EQ(GetNamedFileTime(std::string(kResolvedPathSize, 'n').c_str(), &got, 1), -7);
    EXPECT_TRUE(Same(got, FILETIME{}));

    got = sentinel;
    // The file exists here but its time cannot be read, which gives -8 instead of -7.
    FileCalls.GetFileTime = NoFileTime;
    EXPECT_EQ(GetNamedFileTime("plain.txt", &got, kLastWriteTime), -8);
    EXPECT_TRUE(Same(got, FILETIME{}));
    RestoreFileCalls();

    // An archived entry answers with its archive file's time.
    auto header = std::make_unique<XFileHeader>();
    std::memset(header.get(), 0, sizeof *header);
    std::strcpy(header->slots[0].name, "entry.dat");
    header->slots[0].start = kXFileHeaderSize;
    // The archive is a header without entry data, as only its file time is asked for.
    ASSERT_TRUE(fixture::WriteWholeFile("pack.xf", std::string(reinterpret_cast<char*>(header.get()), sizeof *header)));
    // One hour back, -36,000,000,000 units, sets this time apart from that of plain.txt and from
    // the archive's own creation time. It is set after the content is written, because writing
    // would update it.
    FILETIME packed = Shifted(write, -3600 * kSecond);
    ASSERT_TRUE(SetWriteTime("pack.xf", packed));
    auto* table = static_cast<PathEntry*>(XmemAlloc(2 * sizeof(PathEntry)));
    ASSERT_NE(table, nullptr);
    std::memset(table, 0, 2 * sizeof(PathEntry));
    std::strcpy(table[0].name, "entry.dat");
    std::strcpy(table[0].archive, "pack.xf");
    PathTable = table;
    PathTableCount = 2;
    EXPECT_EQ(GetNamedFileTime("entry.dat", &got, kLastWriteTime), 1);
    EXPECT_TRUE(Same(got, packed));
}

// The result tells the cases apart: -7 without a source, 0 after a compilation, 1 when the
// database is left alone. The content of message.dat confirms it independently: empty after a
// compilation, still "junk" otherwise.
TEST_F(FreshnessTest, RefreshMessagesCompilesOnlyWhenTheSourceIsNewer) {
    // Neither file: the compiler finds no source.
    EXPECT_EQ(RefreshMessages(), -7);
    EXPECT_FALSE(fixture::Exists("message.dat"));

    // Source only: compiled.
    ASSERT_TRUE(fixture::WriteWholeFile("message.txt", ""));
    EXPECT_EQ(RefreshMessages(), 0);
    EXPECT_EQ(Dat(), "");

    // Database only: nothing to compare with, nothing compiled.
    ASSERT_TRUE(DeleteFileA("message.txt"));
    ASSERT_TRUE(fixture::WriteWholeFile("message.dat", "junk"));
    EXPECT_EQ(RefreshMessages(), 1);
    EXPECT_EQ(Dat(), "junk");

    // Against the database's creation time: later source or equal compiles,
    // earlier does not.
    ASSERT_TRUE(fixture::WriteWholeFile("message.txt", ""));
    FILETIME created;
    ASSERT_TRUE(Times("message.dat", &created, nullptr, nullptr));
    struct Row {
        const char* what;
        std::int64_t sourceOffset;
        std::int32_t result;
        const char* dat;
    };
    const Row rows[] = {
        {"source older", -2 * kSecond, 1, "junk"},
        {"same time", 0, 0, ""},
        {"source newer", 2 * kSecond, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(fixture::WriteWholeFile("message.dat", "junk"));
        // Read again for each row, since the rewrite or the previous row's compilation may have
        // replaced the file and its creation time.
        ASSERT_TRUE(Times("message.dat", &created, nullptr, nullptr));
        FILETIME source = Shifted(created, row.sourceOffset);
        ASSERT_TRUE(SetWriteTime("message.txt", source));
        FILETIME check;
        ASSERT_TRUE(Times("message.txt", nullptr, nullptr, &check));
        // A file system with coarser timestamps would round the value and could turn the equal
        // case into an older or newer one, so the row goes on only if the time was stored exactly.
        ASSERT_TRUE(Same(check, source));
        EXPECT_EQ(RefreshMessages(), row.result);
        EXPECT_EQ(Dat(), row.dat);
    }

    // A source held open elsewhere counts as absent.
    ASSERT_TRUE(fixture::WriteWholeFile("message.dat", "junk"));
    ASSERT_TRUE(Times("message.dat", &created, nullptr, nullptr));
    ASSERT_TRUE(SetWriteTime("message.txt", Shifted(created, 2 * kSecond)));
    // Share mode 0 makes other attempts to open the file for reading fail. The write time has to
    // be set before this, because SetWriteTime needs a handle of its own.
    HANDLE held = CreateFileA("message.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RefreshMessages(), 1);
    CloseHandle(held);
    EXPECT_EQ(Dat(), "junk");
}

}  // namespace
