// The appended block: BlockWriter writes it after a small program image with
// a payload area, OpenBlock and ItemReader read it back; then every field is
// damaged (with the index's hash made to hold again where the check behind
// it is the one meant), the file is cut at each region, and names are
// checked. Runs on the host and under Wine.
#include "payload/block_reader.h"
#include "payload/block_writer.h"
#include "tests/support/block_fixture.h"
#include "tests/support/filler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using blockfix::Bytes;
using blockfix::SinkOf;
using blockfix::SourceOf;
using blockfix::ToBytes;
using payload::BlockItemInfo;
using payload::BlockProblem;
using payload::BlockRecordState;
using payload::CodecChoice;

constexpr std::size_t kAreaAt = 1000;
constexpr std::size_t kArea = 4096;
const std::size_t kRecordAt = kAreaAt + payload::BlockRecordOffsetOf(kArea);

// A program image: code bytes, an area filled with no entries (all '.', as
// the packer leaves one whose files all went into the block), more bytes.
Bytes Image() {
    Bytes file(kAreaAt, 0x90);
    file.insert(file.end(), kArea, '.');
    std::memcpy(file.data() + kAreaAt + kArea - 4, "End", 4);
    file.insert(file.end(), 500, 0xCC);
    return file;
}

// Writes writer's block after image and its record into the area.
Bytes Pack(payload::BlockWriter& writer, Bytes file = Image()) {
    payload::BlockSink sink = SinkOf(&file);
    payload::BlockRecord record;
    std::string problem;
    EXPECT_TRUE(writer.Write(sink, file.size(), &record, &problem)) << problem;
    EXPECT_TRUE(payload::PutBlockRecord(file.data() + kAreaAt, kArea, record));
    return file;
}

BlockRecordState Open(const Bytes& file, payload::Block* block) {
    return payload::OpenBlock(SourceOf(file), file.data() + kAreaAt, kArea, block);
}

// The whole content of item, read capacity bytes at a time; *last is the
// final result of Read (0 when it held, -1 when damaged).
std::string ReadItem(const Bytes& file, const BlockItemInfo& item, std::int64_t* last, const Bytes* reference = nullptr,
                     std::size_t capacity = 7000) {
    payload::ItemReader reader;
    *last = -2;
    const std::uint8_t* old = reference ? reference->data() : nullptr;
    if (!reader.Open(SourceOf(file), item, old, reference ? reference->size() : 0)) {
        return "(not opened)";
    }
    std::string content;
    std::vector<char> buffer(capacity);
    std::int64_t n;
    int calls = 0;
    while ((n = reader.Read(buffer.data(), buffer.size())) > 0 && ++calls < 100000) content.append(buffer.data(), n);
    *last = n;
    EXPECT_EQ(n == 0, reader.Verified());
    EXPECT_EQ(reader.Read(buffer.data(), buffer.size()), n) << "the end repeats";
    return content;
}

std::string Text(std::size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of the arena's script\r\n";
    s.resize(n);
    return s;
}


template <typename T>
T Get(const Bytes& file, std::size_t at) {
    T value;
    std::memcpy(&value, file.data() + at, sizeof value);
    return value;
}
template <typename T>
void Put(Bytes& file, std::size_t at, T value) {
    std::memcpy(file.data() + at, &value, sizeof value);
}

std::size_t BlockAt(const Bytes& file) { return static_cast<std::size_t>(Get<std::uint64_t>(file, kRecordAt + 8)); }

// Makes the record's hash hold for the header and index as they now are.
void Rehash(Bytes& file) {
    std::size_t at = BlockAt(file);
    std::size_t length = 32 + static_cast<std::size_t>(Get<std::uint64_t>(file, at + 16));
    if (at + length > file.size()) return;
    orvex::Sha256Digest digest;
    ASSERT_TRUE(orvex::Sha256Of(file.data() + at, length, &digest));
    std::memcpy(file.data() + kRecordAt + 24, digest.bytes, 32);
}

// Offset in file of index item i.
std::size_t ItemAt(const Bytes& file, std::size_t i) {
    std::size_t at = BlockAt(file) + 32;
    while (i-- > 0) at += 60 + Get<std::uint16_t>(file, at + 2);
    return at;
}

}  // namespace

TEST(Block, WrittenItemsReadBackWithTheirCodecs) {
    struct Row {
        const char* name;
        std::string content;
        CodecChoice choice;
        std::uint8_t codec;
    };
    const Row rows[] = {
        {"readme.txt", Text(300000), CodecChoice::kBest, payload::kCodecZstd},
        {"data\\maps\\arena.map", Text(5000), CodecChoice::kZstd, payload::kCodecZstd},
        {"data\\sounds\\noise.wav", filler::Bytes(200000, 1, 0), CodecChoice::kBest, payload::kCodecStored},
        {"data\\noise-forced.bin", filler::Bytes(3000, 2, 0), CodecChoice::kZstd, payload::kCodecZstd},
        {"empty.txt", "", CodecChoice::kBest, payload::kCodecStored},
        {"empty-zstd.txt", "", CodecChoice::kZstd, payload::kCodecZstd},
        {"stored.txt", Text(1 << 20), CodecChoice::kStored, payload::kCodecStored},
        {"one.bin", "x", CodecChoice::kBest, payload::kCodecStored},
    };
    payload::BlockWriter writer;
    std::string problem;
    for (const Row& row : rows) {
        // From memory and from a file alike; the file route is the packer's.
        ASSERT_TRUE(writer.AddBytes(payload::kRolePayloadFile, row.name, ToBytes(row.content), row.choice, &problem))
            << problem;
    }
    Bytes file = Pack(writer);
    payload::Block block;
    ASSERT_EQ(Open(file, &block), BlockRecordState::kFound) << payload::BlockProblemText(block.Problem());
    ASSERT_EQ(payload::BlockItemCount(block), std::size(rows));
    std::uint64_t total = 0;
    ASSERT_TRUE(payload::BlockContentSize(block, &total));
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        expected += row.content.size();
        BlockItemInfo item;
        ASSERT_TRUE(payload::BlockItem(block, static_cast<std::uint32_t>(i), &item));
        EXPECT_STREQ(item.name, row.name);
        EXPECT_EQ(item.role, payload::kRolePayloadFile);
        EXPECT_EQ(item.codec, row.codec);
        EXPECT_EQ(item.size, row.content.size());
        EXPECT_EQ(item.codec, writer.Written()[i].codec);
        if (row.codec == payload::kCodecZstd && row.choice == CodecChoice::kBest) {
            EXPECT_LT(item.storedLength, item.size / 4) << "text compresses";
        }
        for (std::size_t capacity : {1u, 4096u, 1u << 20}) {
            if (capacity == 1 && row.content.size() > 10000) continue;
            SCOPED_TRACE(capacity);
            std::int64_t last;
            EXPECT_TRUE(ReadItem(file, item, &last, nullptr, capacity) == row.content);
            EXPECT_EQ(last, 0);
        }
    }
    EXPECT_EQ(total, expected);
    BlockItemInfo beyond;
    EXPECT_FALSE(payload::BlockItem(block, static_cast<std::uint32_t>(std::size(rows)), &beyond));
}

TEST(Block, DeltaReadsOnlyAgainstItsReference) {
    const std::string oldContent = filler::Bytes(400000, 7, 0);
    std::string newContent = oldContent;
    newContent.replace(1000, 5, "CHANGED");
    newContent += filler::Bytes(3000, 3, 0);
    payload::BlockWriter writer;
    std::string problem;
    ASSERT_TRUE(writer.AddBytes(payload::kRoleChangeList, "changes", ToBytes("list"), CodecChoice::kBest, &problem));
    ASSERT_TRUE(writer.AddDelta(
        "delta-1",
        [&](Bytes* content, Bytes* reference, std::string*) {
            *content = ToBytes(newContent);
            *reference = ToBytes(oldContent);
            return true;
        },
        &problem));
    Bytes file = Pack(writer);
    payload::Block block;
    ASSERT_EQ(Open(file, &block), BlockRecordState::kFound) << payload::BlockProblemText(block.Problem());
    BlockItemInfo item;
    ASSERT_TRUE(payload::BlockItem(block, 1, &item));
    EXPECT_EQ(item.codec, payload::kCodecZstdDelta);
    EXPECT_LT(item.storedLength, 5000u) << "a delta carries the change, not the content";

    const Bytes right = ToBytes(oldContent);
    Bytes wrong = right;
    wrong[200000] ^= 1;
    std::int64_t last;
    EXPECT_TRUE(ReadItem(file, item, &last, &right) == newContent);
    EXPECT_EQ(last, 0);
    ReadItem(file, item, &last, &wrong);
    EXPECT_EQ(last, -1) << "another reference gives other bytes, which the hash refuses";
    EXPECT_EQ(ReadItem(file, item, &last, nullptr), "(not opened)");
}

TEST(Block, RecordPlaceHoldsFillerARecordOrTheList) {
    payload::BlockWriter writer;
    std::string problem;
    ASSERT_TRUE(writer.AddBytes(payload::kRolePayloadFile, "a.txt", ToBytes("abc"), CodecChoice::kBest, &problem));
    const Bytes packed = Pack(writer);
    struct Row {
        const char* what;
        void (*damage)(Bytes&);
        BlockRecordState state;
    };
    const Row rows[] = {
        {"as written", [](Bytes&) {}, BlockRecordState::kFound},
        {"all filler", [](Bytes& f) { std::memset(f.data() + kRecordAt, '.', 56); }, BlockRecordState::kNone},
        {"one tag byte changed", [](Bytes& f) { f[kRecordAt] = 'b'; }, BlockRecordState::kDamaged},
        {"filler with one other byte", [](Bytes& f) { std::memset(f.data() + kRecordAt, '.', 56); f[kRecordAt + 40] = 0; },
         BlockRecordState::kDamaged},
        {"reserved not 0", [](Bytes& f) { f[kRecordAt + 4] = 1; }, BlockRecordState::kDamaged},
        // An area filled up to the record's place by a tool that writes no
        // block: entry bytes there are no record.
        {"entry list covers the place",
         [](Bytes& f) {
             std::size_t size = payload::BlockRecordOffsetOf(kArea) + 10 - 24;
             std::memcpy(f.data() + kAreaAt, "big.dat\0\0\0\0\0\0\0\0\0\0\0\0", 20);
             Put<std::int32_t>(f, kAreaAt + 20, static_cast<std::int32_t>(size));
             std::memset(f.data() + kAreaAt + 24, 'x', size);
             std::memset(f.data() + kAreaAt + 24 + size, '.', 46);
         },
         BlockRecordState::kNone},
        {"entry list runs into the tagged record",
         [](Bytes& f) {
             std::size_t size = payload::BlockRecordOffsetOf(kArea) + 10 - 24;
             std::memcpy(f.data() + kAreaAt, "big.dat\0\0\0\0\0\0\0\0\0\0\0\0", 20);
             Put<std::int32_t>(f, kAreaAt + 20, static_cast<std::int32_t>(size));
             std::memset(f.data() + kAreaAt + 24, 'x', payload::BlockRecordOffsetOf(kArea) - 24);
         },
         BlockRecordState::kDamaged},
        {"entry list unreadable", [](Bytes& f) { std::memcpy(f.data() + kAreaAt, "Begin", 5); },
         BlockRecordState::kDamaged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes file = packed;
        row.damage(file);
        payload::Block block;
        EXPECT_EQ(Open(file, &block), row.state) << payload::BlockProblemText(block.Problem());
        if (row.state == BlockRecordState::kDamaged) EXPECT_EQ(block.Problem(), BlockProblem::kRecordDamaged);
    }
    payload::Block block;
    EXPECT_EQ(payload::OpenBlock(SourceOf(packed), packed.data() + kAreaAt, payload::kMinBlockAreaSize - 1, &block),
              BlockRecordState::kNone)
        << "an area too small for a record has none";
}

// Each field damaged; where a check lies behind the index's hash, the hash is
// made to hold again so that the check meant is the one that refuses.
TEST(Block, EveryDamagedFieldIsRefused) {
    payload::BlockWriter writer;
    std::string problem;
    ASSERT_TRUE(writer.AddBytes(payload::kRolePayloadFile, "data\\one.txt", ToBytes(Text(20000)), CodecChoice::kBest,
                                &problem));
    ASSERT_TRUE(writer.AddBytes(payload::kRolePayloadFile, "two.bin", ToBytes(filler::Bytes(3000, 4, 0)),
                                CodecChoice::kBest, &problem));
    ASSERT_TRUE(writer.AddBytes(payload::kRolePayloadFile, "data\\six.txt", ToBytes(Text(100)), CodecChoice::kZstd,
                                &problem));
    const Bytes packed = Pack(writer);
    const std::size_t block = BlockAt(packed);
    const std::size_t item0 = ItemAt(packed, 0), item1 = ItemAt(packed, 1), item2 = ItemAt(packed, 2);

    struct Row {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool rehash;
        BlockProblem problem;
    };
    auto byte = [](std::size_t at, std::uint8_t value) { return [=](Bytes& f) { f[at] = value; }; };
    auto u64 = [](std::size_t at, std::int64_t delta) {
        return [=](Bytes& f) { Put<std::uint64_t>(f, at, Get<std::uint64_t>(f, at) + delta); };
    };
    auto both = [](std::function<void(Bytes&)> a, std::function<void(Bytes&)> b) {
        return [=](Bytes& f) { a(f); b(f); };
    };
    const Row rows[] = {
        {"block offset beyond the file", u64(kRecordAt + 8, 1 << 20), false, BlockProblem::kRecordBeyondFile},
        {"block length beyond the file", u64(kRecordAt + 16, 1), false, BlockProblem::kRecordBeyondFile},
        {"block length below a header", [](Bytes& f) { Put<std::uint64_t>(f, kRecordAt + 16, 31); }, false,
         BlockProblem::kRecordBeyondFile},
        {"block offset moved", u64(kRecordAt + 8, -1), false, BlockProblem::kHeaderDamaged},
        {"block length shorter", u64(kRecordAt + 16, -1), false, BlockProblem::kHeaderDamaged},
        {"record hash", byte(kRecordAt + 30, 0), false, BlockProblem::kIndexHashDiffers},
        {"magic", byte(block + 3, 'x'), true, BlockProblem::kHeaderDamaged},
        {"version", byte(block + 8, 2), true, BlockProblem::kHeaderDamaged},
        {"index length", u64(block + 16, 1), true, BlockProblem::kHeaderDamaged},
        {"data length", u64(block + 24, -1), true, BlockProblem::kHeaderDamaged},
        {"index length and data length moved together", both(u64(block + 16, 1), u64(block + 24, -1)), true,
         BlockProblem::kStoredRangeDamaged},
        {"index longer than a reader holds",
         both(u64(block + 16, 5u << 20), [](Bytes& f) { Put<std::uint64_t>(f, kRecordAt + 16, 1ull << 40); }), false,
         BlockProblem::kRecordBeyondFile},
        {"item count one more", u64(block + 12, 1), true, BlockProblem::kItemTruncated},
        {"item count huge", [=](Bytes& f) { Put<std::uint32_t>(f, block + 12, 0xFFFFFFFFu); }, true,
         BlockProblem::kItemTruncated},
        {"item count one less", [=](Bytes& f) { Put<std::uint32_t>(f, block + 12, 2); }, true,
         BlockProblem::kIndexLengthDiffers},
        {"index byte without rehash", byte(item1 + 40, 0), false, BlockProblem::kIndexHashDiffers},
        {"role 0", byte(item0, 0), true, BlockProblem::kUnknownRole},
        {"role 4", byte(item1, 4), true, BlockProblem::kUnknownRole},
        {"codec 3", byte(item0 + 1, 3), true, BlockProblem::kUnknownCodec},
        {"delta as a payload file", byte(item0 + 1, 2), true, BlockProblem::kUnknownCodec},
        {"name length 0", [=](Bytes& f) { Put<std::uint16_t>(f, item2 + 2, 0); }, true, BlockProblem::kNameProblem},
        {"name length past the index", [=](Bytes& f) { Put<std::uint16_t>(f, item2 + 2, 300); }, true,
         BlockProblem::kItemTruncated},
        {"stored offset", u64(item1 + 4, 1), true, BlockProblem::kStoredRangeDamaged},
        {"stored length longer", u64(item0 + 12, 1), true, BlockProblem::kStoredRangeDamaged},
        {"stored length past the data", u64(item2 + 12, 1ull << 62), true, BlockProblem::kStoredRangeDamaged},
        {"stored size differs", u64(item1 + 20, 1), true, BlockProblem::kStoredSizeDiffers},
        {"name with ..", [=](Bytes& f) { std::memcpy(f.data() + item0 + 60, "..\\x", 4); }, true, BlockProblem::kNameProblem},
        {"name of a device", [=](Bytes& f) { std::memcpy(f.data() + item1 + 60, "nul", 3); }, true,
         BlockProblem::kNameProblem},
        {"name repeats case-blind", [=](Bytes& f) { std::memcpy(f.data() + item2 + 60 + 5, "ONE", 3); }, true,
         BlockProblem::kNameRepeats},
        {"name is the folder of another", [=](Bytes& f) {
             // "data\six.txt" becomes "data" and the index shorter.
             Put<std::uint16_t>(f, item2 + 2, 4);
             f.erase(f.begin() + item2 + 64, f.begin() + item2 + 72);
             Put<std::uint64_t>(f, block + 16, Get<std::uint64_t>(f, block + 16) - 8);
             Put<std::uint64_t>(f, kRecordAt + 16, Get<std::uint64_t>(f, kRecordAt + 16) - 8);
         },
         true, BlockProblem::kNameRepeats},
        {"change list beside payload files", byte(item1, 2), true, BlockProblem::kRolesMixed},
        {"content without a change list", byte(item1, 3), true, BlockProblem::kRolesMixed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes file = packed;
        row.damage(file);
        if (row.rehash) Rehash(file);
        payload::Block opened;
        EXPECT_EQ(Open(file, &opened), BlockRecordState::kDamaged);
        EXPECT_EQ(payload::BlockProblemText(opened.Problem()), std::string(payload::BlockProblemText(row.problem)));
        EXPECT_EQ(payload::BlockItemCount(opened), 0u);
    }
}

// Damage behind the index: the block opens, the item's content does not hold.
TEST(Block, DamagedContentFailsItsItemOnly) {
    payload::BlockWriter writer;
    std::string problem;
    ASSERT_TRUE(writer.AddBytes(payload::kRolePayloadFile, "text.txt", ToBytes(Text(50000)), CodecChoice::kBest,
                                &problem));
    ASSERT_TRUE(writer.AddBytes(payload::kRolePayloadFile, "noise.bin", ToBytes(filler::Bytes(5000, 5, 0)),
                                CodecChoice::kBest, &problem));
    const Bytes packed = Pack(writer);
    const std::size_t item0 = ItemAt(packed, 0), item1 = ItemAt(packed, 1);
    payload::Block block;
    ASSERT_EQ(Open(packed, &block), BlockRecordState::kFound);
    BlockItemInfo text, noise;
    ASSERT_TRUE(payload::BlockItem(block, 0, &text));
    ASSERT_TRUE(payload::BlockItem(block, 1, &noise));
    ASSERT_EQ(text.codec, payload::kCodecZstd);
    ASSERT_EQ(noise.codec, payload::kCodecStored);

    struct Row {
        const char* what;
        std::function<void(Bytes&)> damage;
        unsigned failing;  // bit i: item i fails
    };
    const Row rows[] = {
        {"compressed byte", [&](Bytes& f) { f[text.storedOffset + text.storedLength / 2] ^= 0x10; }, 1},
        {"frame header", [&](Bytes& f) { f[text.storedOffset] ^= 0xFF; }, 1},
        {"last compressed byte", [&](Bytes& f) { f[text.storedOffset + text.storedLength - 1] ^= 0x01; }, 1},
        {"stored byte", [&](Bytes& f) { f[noise.storedOffset + 100] ^= 0x01; }, 2},
        {"content hash", [&](Bytes& f) { f[item0 + 28] ^= 0x01; }, 1},
        // A frame that decodes to more than the size, or to fewer.
        {"size smaller", [&](Bytes& f) { Put<std::uint64_t>(f, item0 + 20, Get<std::uint64_t>(f, item0 + 20) - 1); }, 1},
        {"size larger", [&](Bytes& f) { Put<std::uint64_t>(f, item0 + 20, Get<std::uint64_t>(f, item0 + 20) + 1); }, 1},
        // The frame cut short: the first item's stored length shrinks, the
        // second item starts earlier, so the ranges still add up (and the
        // second, now other bytes, fails too).
        {"frame cut short",
         [&](Bytes& f) {
             Put<std::uint64_t>(f, item0 + 12, Get<std::uint64_t>(f, item0 + 12) - 7);
             Put<std::uint64_t>(f, item1 + 4, Get<std::uint64_t>(f, item1 + 4) - 7);
             Put<std::uint64_t>(f, item1 + 12, Get<std::uint64_t>(f, item1 + 12) + 7);
             Put<std::uint64_t>(f, item1 + 20, Get<std::uint64_t>(f, item1 + 20) + 7);
         },
         3},
        // The frame followed by bytes that are no frame.
        {"frame with trailing bytes",
         [&](Bytes& f) {
             Put<std::uint64_t>(f, item0 + 12, Get<std::uint64_t>(f, item0 + 12) + 7);
             Put<std::uint64_t>(f, item1 + 4, Get<std::uint64_t>(f, item1 + 4) + 7);
             Put<std::uint64_t>(f, item1 + 12, Get<std::uint64_t>(f, item1 + 12) - 7);
             Put<std::uint64_t>(f, item1 + 20, Get<std::uint64_t>(f, item1 + 20) - 7);
         },
         3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes file = packed;
        row.damage(file);
        Rehash(file);
        payload::Block opened;
        ASSERT_EQ(Open(file, &opened), BlockRecordState::kFound) << payload::BlockProblemText(opened.Problem());
        for (std::uint32_t i = 0; i < 2; ++i) {
            BlockItemInfo item;
            ASSERT_TRUE(payload::BlockItem(opened, i, &item));
            std::int64_t last;
            ReadItem(file, item, &last);
            EXPECT_EQ(last, (row.failing >> i) & 1 ? -1 : 0) << "item " << i;
        }
    }
}

// A file cut anywhere: the block is refused, or (cut inside the data) the
// items beyond the cut fail. Never a read beyond the file.
TEST(Block, CutFileIsRefusedAtEveryRegion) {
    payload::BlockWriter writer;
    std::string problem;
    ASSERT_TRUE(writer.AddBytes(payload::kRolePayloadFile, "a.txt", ToBytes(Text(30000)), CodecChoice::kBest, &problem));
    ASSERT_TRUE(writer.AddBytes(payload::kRolePayloadFile, "b.bin", ToBytes(filler::Bytes(2000, 6, 0)),
                                CodecChoice::kBest, &problem));
    const Bytes packed = Pack(writer);
    const std::size_t block = BlockAt(packed);
    const std::size_t cuts[] = {kAreaAt + kArea + 10, block, block + 31, block + 32, block + 100,
                                ItemAt(packed, 1) + 60, packed.size() - 1000, packed.size() - 1};
    for (std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        Bytes file(packed.begin(), packed.begin() + cut);
        payload::Block opened;
        EXPECT_EQ(Open(file, &opened), BlockRecordState::kDamaged);
        EXPECT_EQ(opened.Problem(), BlockProblem::kRecordBeyondFile);
    }
    // A source that lies about its size: the reads themselves fail.
    payload::BlockSource lying = SourceOf(packed);
    Bytes cut(packed.begin(), packed.end() - 500);
    lying.context = &cut;
    payload::Block opened;
    ASSERT_EQ(payload::OpenBlock(lying, packed.data() + kAreaAt, kArea, &opened), BlockRecordState::kFound);
    BlockItemInfo last;
    ASSERT_TRUE(payload::BlockItem(opened, 1, &last));
    payload::ItemReader reader;
    ASSERT_TRUE(reader.Open(lying, last));
    char buffer[4096];
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), -1);
}

TEST(Block, NamesTheInstallerMayWrite) {
    struct Row {
        const char* name;
        bool good;
    };
    const Row rows[] = {
        {"readme.txt", true}, {"data\\maps\\arena.map", true}, {".hidden", true}, {"a b\\c d.txt", true},
        {"console.txt", true}, {"com10", true}, {"lpt", true}, {"nul_file", true}, {"con.d\\x", false},
        {"", false}, {"..", false}, {"data\\..\\x", false}, {"...", false}, {"data\\.\\x", false},
        {"c:\\x", false}, {"c:x", false}, {"\\x", false}, {"x\\", false}, {"a\\\\b", false}, {"a/b", false},
        {"a<b", false}, {"a>b", false}, {"a\"b", false}, {"a|b", false}, {"a?b", false}, {"a*b", false},
        {"a\tb", false}, {"caf\xc3\xa9", false}, {"x.", false}, {"x ", false},
        {"con", false}, {"CON", false}, {"con.txt", false}, {"Con.tar.gz", false}, {"data\\aux", false},
        {"prn", false}, {"nul", false}, {"com1", false}, {"COM9.log", false}, {"lpt1", false}, {"LPT9", false},
        {"con .txt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(payload::BlockNameProblem(payload::kRolePayloadFile, row.name, std::strlen(row.name)) == nullptr,
                  row.good);
    }
    EXPECT_EQ(payload::BlockNameProblem(payload::kRolePayloadFile, std::string(255, 'a').c_str(), 255), nullptr);
    EXPECT_NE(payload::BlockNameProblem(payload::kRolePayloadFile, std::string(256, 'a').c_str(), 256), nullptr);
    EXPECT_NE(payload::BlockNameProblem(payload::kRoleContent, "a\\b", 3), nullptr) << "identifiers have no folders";
    EXPECT_EQ(payload::BlockNameProblem(payload::kRoleContent, "new-17", 6), nullptr);
    EXPECT_TRUE(payload::BlockPathFits(100, 150, 8));
    EXPECT_FALSE(payload::BlockPathFits(100, 152, 8));
}

TEST(Block, WriterRefusesWhatReadersWould) {
    struct Row {
        std::uint8_t role1;
        const char* name1;
        std::uint8_t role2;
        const char* name2;
        const char* says;
    };
    const Row rows[] = {
        {1, "data\\a.txt", 1, "DATA\\A.TXT", "repeats"},
        {1, "data", 1, "data\\a.txt", "clashes"},
        {1, "data\\a.txt", 1, "Data", "clashes"},
        {1, "a.txt", 2, "changes", "a block holds"},
        {2, "changes", 2, "more", "a block holds"},
        {3, "c1", 1, "a.txt", "a block holds"},
        {1, "a.txt", 1, "con", "device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name2);
        payload::BlockWriter writer;
        std::string problem;
        ASSERT_TRUE(writer.AddBytes(row.role1, row.name1, {}, CodecChoice::kBest, &problem)) << problem;
        EXPECT_FALSE(writer.AddBytes(row.role2, row.name2, {}, CodecChoice::kBest, &problem));
        EXPECT_NE(problem.find(row.says), std::string::npos) << problem;
        EXPECT_EQ(writer.Count(), 1u);
    }
    payload::BlockWriter contentOnly;
    std::string problem;
    ASSERT_TRUE(contentOnly.AddBytes(payload::kRoleContent, "c1", {}, CodecChoice::kBest, &problem));
    Bytes file = Image();
    payload::BlockSink sink = SinkOf(&file);
    payload::BlockRecord record;
    EXPECT_FALSE(contentOnly.Write(sink, file.size(), &record, &problem));
    EXPECT_EQ(file, Image());
}

// The integrity record follows the same rule: only filler, or an entry list
// over its place, means "no record".
TEST(Block, IntegrityRecordOnlyFillerMeansNone) {
    struct Row {
        const char* what;
        const char* place;  // 12 bytes at the integrity record's place
        bool coveredByList;
        payload::IntegrityState state;
    };
    const Row rows[] = {
        {"filler", "............", false, payload::IntegrityState::kNone},
        {"tag changed, no list", "chk1\0\0\0\0\0\0\0\0", false, payload::IntegrityState::kBroken},
        {"one byte", "......x.....", false, payload::IntegrityState::kBroken},
        {"entry data over the place", "xxxxxx......", true, payload::IntegrityState::kNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes area(kArea, '.');
        std::memcpy(area.data() + kArea - 4, "End", 4);
        const std::size_t place = payload::IntegrityOffsetOf(kArea);
        if (row.coveredByList) {
            std::size_t size = place + 6 - 24;
            std::memcpy(area.data(), "big.dat", 7);
            std::memset(area.data() + 7, 0, 13);
            Put<std::int32_t>(area, 20, static_cast<std::int32_t>(size));
        }
        std::memcpy(area.data() + place, row.place, 12);
        EXPECT_EQ(payload::CheckIntegrity(area.data(), kArea), row.state);
    }
}
