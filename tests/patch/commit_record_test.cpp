// The commit record's parts: a record cut at any length, or with any byte
// changed, reads as the parts that are whole and never as more.
#include "patch/commit_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using commit_record::ParseRecord;
using commit_record::RecordItem;
using commit_record::RecordKind;
using commit_record::RecordState;

// Keeps the pointers, not copies, so both strings must outlive the item; the callers pass
// literals. Fields not set here are zero or null, and the caller fills in the sizes and headers
// its kind needs.
RecordItem Item(RecordKind kind, const char* path, const char* second = "") {
    RecordItem item{};
    item.kind = kind;
    item.path = path;
    item.pathLength = static_cast<std::uint16_t>(std::strlen(path));
    item.second = second;
    item.secondLength = static_cast<std::uint16_t>(std::strlen(second));
    return item;
}

// The array of 5 takes a tag of four characters and its closing zero. The buffer has exactly the
// size PartSize gives, so PartSize and WritePart must agree to the byte.
std::vector<std::uint8_t> Part(const char (&tag)[5], const std::vector<RecordItem>& items) {
    std::vector<std::uint8_t> bytes(commit_record::PartSize(items.data(), items.size()));
    EXPECT_EQ(commit_record::WritePart(tag, items.data(), items.size(), bytes.data(), bytes.size()), bytes.size());
    return bytes;
}

struct Record {
    std::vector<std::uint8_t> prepare, commit, bytes;
    // Both headers are filled by their initializers before the constructor's body runs, which
    // matters because the items there point into them.
    std::vector<std::uint8_t> oldHeader = std::vector<std::uint8_t>(commit_record::kHeaderBytes, 'o');
    std::vector<std::uint8_t> newHeader = std::vector<std::uint8_t>(commit_record::kHeaderBytes, 'n');
    Record() {
        RecordItem grown = Item(RecordKind::kArchiveGrown, "data\\gfx.xf");
        // Above 4294967295, so a size cut to 32 bits would not read back the same.
        grown.oldSize = 123456789012ull;
        prepare = Part(commit_record::kPrepareTag, {Item(RecordKind::kMadeFolder, "maps"), grown,
                                                    Item(RecordKind::kStagedFile, "maps\\a.map~new"),
                                                    Item(RecordKind::kStagedDatabase, "")});
        RecordItem headers = Item(RecordKind::kArchiveHeaders, "data\\gfx.xf");
        // Small and different from each other, so that swapped sizes would show.
        headers.oldSize = 5;
        headers.newSize = 7;
        headers.oldHeader = oldHeader.data();
        headers.newHeader = newHeader.data();
        commit = Part(commit_record::kCommitTag, {headers, Item(RecordKind::kRename, "maps\\a.map~new", "maps\\a.map"),
                                                  Item(RecordKind::kRemoval, "old.cfg"),
                                                  Item(RecordKind::kDatabaseSwap, "")});
        bytes = prepare;
        // The commit part follows the preparation part with no gap, so r.prepare.size() is the
        // offset at which it begins.
        bytes.insert(bytes.end(), commit.begin(), commit.end());
    }
};

}  // namespace

TEST(CommitRecord, ReadsBackWhatWasWritten) {
    Record r;
    commit_record::ParsedRecord parsed = ParseRecord(r.bytes.data(), r.bytes.size());
    ASSERT_EQ(parsed.state, RecordState::kCommitted);
    ASSERT_EQ(parsed.prepareCount, 4u);
    ASSERT_EQ(parsed.commitCount, 4u);
    const std::uint8_t* cursor = parsed.prepareItems;
    // Items vary in length, so they can only be walked in order; this steps over the made folder
    // to reach the grown archive.
    commit_record::NextItem(&cursor);
    RecordItem grown = commit_record::NextItem(&cursor);
    // Built from pointer and length, as the path inside the record need not end in a zero.
    EXPECT_EQ(std::string(grown.path, grown.pathLength), "data\\gfx.xf");
    EXPECT_EQ(grown.oldSize, 123456789012ull);
    cursor = parsed.commitItems;
    RecordItem headers = commit_record::NextItem(&cursor);
    EXPECT_EQ(headers.kind, RecordKind::kArchiveHeaders);
    EXPECT_EQ(headers.newSize, 7u);
    EXPECT_EQ(std::memcmp(headers.oldHeader, r.oldHeader.data(), r.oldHeader.size()), 0);
    EXPECT_EQ(std::memcmp(headers.newHeader, r.newHeader.data(), r.newHeader.size()), 0);
    RecordItem rename = commit_record::NextItem(&cursor);
    EXPECT_EQ(std::string(rename.second, rename.secondLength), "maps\\a.map");
}

// Cut at every length: only whole parts count.
TEST(CommitRecord, ACutRecordReadsAsItsWholeParts) {
    Record r;
    // Every length up to 200 bytes into the commit part, then each 97th to keep the number of
    // parses down.
    for (std::size_t n = 0; n <= r.bytes.size(); n += n < r.prepare.size() + 200 ? 1 : 97) {
        SCOPED_TRACE(n);
        // At exactly r.prepare.size() bytes the record is already prepared; one byte less and it
        // is empty.
        RecordState expected = n < r.prepare.size()   ? RecordState::kEmpty
                               : n < r.bytes.size()   ? RecordState::kPrepared
                                                      : RecordState::kCommitted;
        EXPECT_EQ(ParseRecord(r.bytes.data(), n).state, expected);
    }
}

// Any byte changed: its part does not hold. Every byte of the preparation
// part and of the commit part's items and digest, a stride through the
// headers it carries.
TEST(CommitRecord, AChangedByteUndoesItsPart) {
    Record r;
    // Holds only while the headers item is the first of the commit part and has no second string,
    // so that its path is followed directly by the two headers.
    const std::size_t headersBegin = r.prepare.size() + commit_record::kPartHeaderSize + commit_record::kItemHeadSize +
                                     std::strlen("data\\gfx.xf");
    const std::size_t headersEnd = headersBegin + 2 * commit_record::kHeaderBytes;
    for (std::size_t at = 0; at < r.bytes.size(); at += at >= headersBegin && at < headersEnd ? 331 : 1) {
        SCOPED_TRACE(at);
        // A fresh copy each time, so that just one byte differs from the whole record.
        std::vector<std::uint8_t> damaged = r.bytes;
        damaged[at] ^= 0x20;
        // A damaged preparation part makes the record empty even though the commit part behind it
        // is whole: a commit does not count without its preparation. Damage in the commit part
        // leaves the preparation standing.
        EXPECT_EQ(ParseRecord(damaged.data(), damaged.size()).state,
                  at < r.prepare.size() ? RecordState::kEmpty : RecordState::kPrepared);
    }
}
