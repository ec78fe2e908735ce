// ExtractPayload against real files in a fresh folder of the test prefix.
// The area is filled by the test itself from a few lines of description; the
// scramble is checked against an oracle written from the format's rule.
#include "payload/payload.h"

#include "base/change_report.h"
#include "tests/support/recording_status.h"
#include "tests/support/file_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using fixture::Bytes;
using fixture::Exists;
using fixture::ReadWholeFile;
using fixture::RemoveTree;

struct Item {
    std::string name;
    std::string data;
};

// Byte k of an entry is combined with key character (k mod 10240) mod 19.
std::string OracleScramble(const std::string& plain) {
    std::string out = plain;
    for (std::size_t k = 0; k < out.size(); ++k) out[k] ^= PayloadKey[(k % 10240) % 19];
    return out;
}

void ResetArea() {
    std::memset(PayloadArea.bytes, '.', payload::kAreaSize - 1);
    std::memcpy(PayloadArea.bytes, "Begin", 5);
    std::memcpy(PayloadArea.bytes + payload::kEndMarkerOffset, "End", 4);
}

// Lays the items down as the packer does; the rest stays '.' filler.
void FillArea(const std::vector<Item>& items) {
    ResetArea();
    std::size_t pos = 0;
    for (const Item& item : items) {
        payload::PayloadEntry entry{};
        std::memcpy(entry.name, item.name.data(), std::min(item.name.size(), sizeof entry.name));
        entry.size = static_cast<std::int32_t>(item.data.size());
        std::memcpy(PayloadArea.bytes + pos, &entry, sizeof entry);
        pos += sizeof entry;
        std::string scrambled = OracleScramble(item.data);
        std::memcpy(PayloadArea.bytes + pos, scrambled.data(), scrambled.size());
        pos += scrambled.size();
    }
    ASSERT_LE(pos, payload::kMaxEntriesSize);
    std::memset(PayloadArea.bytes + pos, '.', payload::kEndMarkerOffset - pos);
}

class ExtractPayloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fixture::NewFolder("orvex-payload-", "-");
        ASSERT_FALSE(folder_.empty());
        RestorePayloadFileCalls();
        ClearRecordedStatus();
        ResetChangeOutcomes();
    }
    void TearDown() override {
        RestorePayloadFileCalls();
        RemoveTree(folder_);
    }

    void ExpectFile(const Item& item) {
        std::string content;
        ASSERT_TRUE(ReadWholeFile(folder_ + item.name, &content)) << item.name;
        EXPECT_EQ(content.size(), item.data.size()) << item.name;
        EXPECT_TRUE(content == item.data) << item.name << " differs";
    }

    std::string folder_;
};

TEST_F(ExtractPayloadTest, UnfilledAreaAsBuilt) {
    EXPECT_TRUE(PayloadAreaUnfilled());
    EXPECT_EQ(std::memcmp(PayloadArea.bytes, "Begin", 5), 0);
    for (std::size_t i = 5; i < payload::kEndMarkerOffset; ++i) {
        ASSERT_EQ(PayloadArea.bytes[i], '.') << "offset " << i;
    }
    EXPECT_EQ(std::memcmp(PayloadArea.bytes + 600597, "End", 4), 0);
    EXPECT_EQ(std::strlen(PayloadKey), 19u);
}

TEST_F(ExtractPayloadTest, WritesEveryEntryByteExact) {
    // Block boundaries: 10240 is one block, 10241 two with the last byte
    // combined with key character 0; 30000 has three blocks.
    std::vector<Item> items = {
        {"empty.bin", ""},
        {"one.bin", Bytes(1, 1)},
        {"block.bin", Bytes(10240, 2)},
        {"blockplus.bin", Bytes(10241, 3)},
        {"three.bin", Bytes(30000, 4)},
        {"nineteen-chars-name", Bytes(19, 5)},
    };
    FillArea(items);
    std::vector<std::uint8_t> stored(PayloadArea.bytes, PayloadArea.bytes + payload::kAreaSize);
    EXPECT_FALSE(PayloadAreaUnfilled());

    EXPECT_EQ(ExtractPayload(folder_.c_str()), 1);
    for (std::size_t row = 0; row < items.size(); ++row) {
        SCOPED_TRACE(row);
        ExpectFile(items[row]);
    }
    // The area was consumed in place: data descrambled, sizes counted to 0.
    std::size_t pos = 0;
    for (const Item& item : items) {
        payload::PayloadEntry entry;
        std::memcpy(&entry, PayloadArea.bytes + pos, sizeof entry);
        EXPECT_EQ(entry.size, 0) << item.name;
        EXPECT_EQ(std::memcmp(PayloadArea.bytes + pos + sizeof entry, item.data.data(), item.data.size()), 0);
        pos += sizeof entry + item.data.size();
    }
    EXPECT_EQ(std::memcmp(PayloadArea.bytes + pos, stored.data() + pos, payload::kAreaSize - pos), 0);
}

TEST_F(ExtractPayloadTest, ReplacesExistingFileAndWritesIntoExistingSubfolder) {
    {
        std::ofstream old(folder_ + "patch.ini", std::ios::binary);
        old << std::string(50000, 'x');
    }
    ASSERT_TRUE(CreateDirectoryA((folder_ + "data").c_str(), nullptr));
    std::vector<Item> items = {{"patch.ini", "[work]\r\n"}, {"data\\readme.txt", "hello"}};
    FillArea(items);
    EXPECT_EQ(ExtractPayload(folder_.c_str()), 1);
    ExpectFile(items[0]);
    ExpectFile(items[1]);
}

TEST_F(ExtractPayloadTest, AreaWithoutEntriesWritesNothing) {
    FillArea({});
    EXPECT_EQ(ExtractPayload(folder_.c_str()), 1);
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder_ + "*.*").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int files = 0;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    } while (FindNextFileA(h, &found));
    FindClose(h);
    EXPECT_EQ(files, 0);
}

// An entry that cannot or may not be written ends the extraction: the ones
// before it exist, it and the ones after it do not.
TEST_F(ExtractPayloadTest, RefusedOrFailedEntryStopsTheRest) {
    struct Row {
        const char* third;   // name of the third of four entries
        const char* created; // path below the folder that must not appear, or null
    };
    const Row rows[] = {
        {"nodir\\c.txt", nullptr},   // folder part that does not exist: create fails
        {"..\\c.txt", "..\\c.txt"},
        {"sub\\..\\..\\c.txt", "..\\c.txt"},
        {"...\\c.txt", nullptr},
        {"c:\\c.txt", nullptr},
        {"\\c.txt", nullptr},
        {"/c.txt", nullptr},
        {"sub/../c.txt", nullptr},
        {"sub\\", nullptr},
        {".c.txt", nullptr},          // a leading '.' reads as the end of the list
        {"con", nullptr},             // would be written to the console
        {"sub\\NUL.txt", nullptr},
        {"com1\\c.txt", nullptr},
    };
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        SCOPED_TRACE(row);
        TearDown();
        SetUp();
        ASSERT_TRUE(CreateDirectoryA((folder_ + "sub").c_str(), nullptr));
        std::vector<Item> items = {
            {"a.txt", "first"}, {"b.txt", Bytes(12000, 7)}, {rows[row].third, "third"}, {"d.txt", "fourth"}};
        FillArea(items);
        std::int32_t expected = rows[row].third[0] == '.' ? 1 : -1;
        EXPECT_EQ(ExtractPayload(folder_.c_str()), expected);
        ExpectFile(items[0]);
        ExpectFile(items[1]);
        EXPECT_FALSE(Exists(folder_ + "d.txt"));
        EXPECT_FALSE(Exists(folder_ + "c.txt"));
        EXPECT_FALSE(Exists(folder_ + "sub\\c.txt"));
        if (rows[row].created) EXPECT_FALSE(Exists(folder_ + rows[row].created));
        EXPECT_FALSE(Exists("C:\\c.txt"));
    }
}

TEST_F(ExtractPayloadTest, PathThatDoesNotFitIsRefusedNotCut) {
    // folder + name of exactly 255 characters fits; one more does not.
    std::string deep = folder_;
    while (deep.size() < 236) {
        deep += "dddddddddd\\";
        ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr));
    }
    std::string fits(255 - deep.size(), 'f');
    ASSERT_LE(fits.size(), 19u);
    FillArea({{fits, "fits"}});
    EXPECT_EQ(ExtractPayload(deep.c_str()), 1);
    std::string content;
    EXPECT_TRUE(ReadWholeFile(deep + fits, &content));
    EXPECT_EQ(content, "fits");
    ASSERT_TRUE(DeleteFileA((deep + fits).c_str()));

    std::string tooLong = fits + "g";
    FillArea({{tooLong, "long"}});
    EXPECT_EQ(ExtractPayload(deep.c_str()), -1);
    EXPECT_FALSE(Exists(deep + tooLong));
    EXPECT_FALSE(Exists(deep + fits));  // not cut down to a shorter name
}

TEST_F(ExtractPayloadTest, DamagedAreaIsRefusedBeforeAnythingIsCreated) {
    struct Row {
        const char* what;
        std::int32_t size;     // size field of the only entry
        bool nameWithoutNul;
    };
    const Row rows[] = {
        {"size past the area", static_cast<std::int32_t>(payload::kMaxEntriesSize), false},
        {"size leaves no filler", static_cast<std::int32_t>(payload::kMaxEntriesSize - 24 + 1), false},
        {"negative size", -5, false},
        {"name without NUL", 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ResetArea();
        payload::PayloadEntry entry{};
        std::memcpy(entry.name, "x.bin", 5);
        if (row.nameWithoutNul) std::memset(entry.name, 'n', sizeof entry.name);
        entry.size = row.size;
        std::memcpy(PayloadArea.bytes, &entry, sizeof entry);
        EXPECT_EQ(ExtractPayload(folder_.c_str()), -1);
        EXPECT_FALSE(Exists(folder_ + "x.bin"));
        EXPECT_FALSE(Exists(folder_ + std::string(19, 'n')));
    }

    // The largest entry that leaves one '.' of filler is fine.
    std::string big = Bytes(payload::kMaxEntriesSize - 24, 9);
    FillArea({{"big.bin", big}});
    EXPECT_EQ(ExtractPayload(folder_.c_str()), 1);
    ExpectFile({"big.bin", big});
}

// Fault injection: a write that fails or delivers less than asked ends the
// extraction with -1; that file is closed and later entries are not written.
int g_writes;
int g_failAt;
bool g_short;
int g_closes;

BOOL WINAPI FaultyWrite(HANDLE file, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED ov) {
    if (++g_writes == g_failAt) {
        if (!g_short) {
            *written = 0;
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
        return WriteFile(file, data, n - 1, written, ov);
    }
    return WriteFile(file, data, n, written, ov);
}

BOOL WINAPI CountingClose(HANDLE file) {
    ++g_closes;
    return CloseHandle(file);
}

BOOL WINAPI FailingClose(HANDLE file) {
    CloseHandle(file);
    return FALSE;
}

TEST_F(ExtractPayloadTest, FailedOrShortWriteEndsWithMinusOne) {
    struct Row {
        int failAt;
        bool shortWrite;
    };
    const Row rows[] = {{1, false}, {1, true}, {3, false}, {3, true}};
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        SCOPED_TRACE(row);
        TearDown();
        SetUp();
        PayloadFiles.WriteFile = FaultyWrite;
        PayloadFiles.CloseHandle = CountingClose;
        g_writes = 0;
        g_closes = 0;
        g_failAt = rows[row].failAt;
        g_short = rows[row].shortWrite;
        // a.bin: writes 1 and 2; b.bin: writes 3 and 4.
        std::vector<Item> items = {{"a.bin", Bytes(10241, 1)}, {"b.bin", Bytes(20000, 2)}, {"c.bin", "c"}};
        FillArea(items);
        EXPECT_EQ(ExtractPayload(folder_.c_str()), -1);
        EXPECT_EQ(g_writes, g_failAt);
        // One box for the file that failed; a short write means a full disk.
        std::vector<StatusEvent> boxes = RecordedBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, "error");
        EXPECT_EQ(boxes[0].caption, "Patch error.");
        EXPECT_EQ(boxes[0].text, "Cannot change " + folder_ + (g_failAt == 1 ? "a.bin" : "b.bin") + ": " +
                                     fixture::SystemText(ERROR_DISK_FULL));
        EXPECT_EQ(ChangeOutcomes.attempted, g_failAt == 1 ? 1 : 2);
        EXPECT_EQ(ChangeOutcomes.failed, 1);
        EXPECT_EQ(g_closes, g_failAt == 1 ? 1 : 2);
        if (g_failAt == 3) ExpectFile(items[0]);
        EXPECT_FALSE(Exists(folder_ + "c.bin"));
        // The failing file was closed: it can be opened exclusively again.
        std::string failed = folder_ + (g_failAt == 1 ? "a.bin" : "b.bin");
        HANDLE h = CreateFileA(failed.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
}

TEST_F(ExtractPayloadTest, ResultIsThatOfTheLastClose) {
    PayloadFiles.CloseHandle = FailingClose;
    FillArea({{"a.bin", "a"}, {"b.bin", "b"}});
    EXPECT_EQ(ExtractPayload(folder_.c_str()), 0);
    ExpectFile({"a.bin", "a"});
    ExpectFile({"b.bin", "b"});
}

TEST_F(ExtractPayloadTest, FileHeldOpenWithoutSharingCannotBeCreated) {
    std::string held = folder_ + "b.bin";
    HANDLE h = CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FillArea({{"a.bin", "a"}, {"b.bin", "b"}, {"c.bin", "c"}});
    RetryAnswers() = {true};  // still held: asked again, then Cancel
    EXPECT_EQ(ExtractPayload(folder_.c_str()), -1);
    CloseHandle(h);
    std::vector<StatusEvent> boxes = RecordedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const StatusEvent& box : boxes) {
        EXPECT_EQ(box.kind, "retry");
        EXPECT_EQ(box.text, held + " is in use by another program. Close Orvex and choose Retry, or Cancel to skip "
                                   "this change.");
    }
    EXPECT_EQ(ChangeOutcomes.attempted, 2);
    EXPECT_EQ(ChangeOutcomes.failed, 1);
    ExpectFile({"a.bin", "a"});
    EXPECT_FALSE(Exists(folder_ + "c.bin"));
    std::string content;
    ASSERT_TRUE(ReadWholeFile(held, &content));
    EXPECT_EQ(content, "");
}

}  // namespace
