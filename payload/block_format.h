// The appended block's layout, shared by the installer, the tools and the
// tests. Portable: no Win32. All numbers are little-endian.
//
// A program may carry a block of patch files after the last byte of its
// image. The block is found through a record in the payload area's filler,
// right before the integrity record ("Chk1"), never by looking at the end
// of the file, so that a signature may follow the block.
//
// The block record, 56 bytes at BlockRecordOffsetOf(areaSize):
//
//   offset  width  field
//   0       4      tag "Blk1"
//   4       4      reserved, 0
//   8       8      block offset: absolute offset in the program file
//   16      8      block length
//   24      32     SHA-256 of the block's header and index (its first
//                  32 + index length bytes)
//
// The record's place holds '.' filler in a program without a block: only
// all-filler bytes there mean "no record". Where the area's entry list
// covers the place (an area filled without a block record), there is no
// record either. Anything else is a record that must hold.
//
// At the block offset, the block header, 32 bytes:
//
//   0       8      magic "OrvexBlk"
//   8       4      version, 1
//   12      4      item count N
//   16      8      index length in bytes
//   24      8      data length in bytes; block length = 32 + index + data
//   32      ..     index: N items, back to back
//   ..      ..     data: the items' stored bytes, in index order, back to back
//
// One index item, 60 bytes and its name:
//
//   0       1      role (kRole*)
//   1       1      codec (kCodec*)
//   2       2      name length L, 1 to 255
//   4       8      stored offset, relative to the start of the data
//   12      8      stored length
//   20      8      content size after decoding
//   28      32     SHA-256 of the content after decoding
//   60      L      name, no NUL
#pragma once

#include "base/device_name.h"
#include "base/sha256.h"
#include "payload/payload_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace payload {

#pragma pack(push, 1)
struct BlockRecord {
    char tag[4];
    std::uint32_t reserved;
    std::uint64_t blockOffset;
    std::uint64_t blockLength;
    std::uint8_t indexHash[orvex::kSha256Size];
};

struct BlockHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t itemCount;
    std::uint64_t indexLength;
    std::uint64_t dataLength;
};

struct BlockItemHeader {
    std::uint8_t role;
    std::uint8_t codec;
    std::uint16_t nameLength;
    std::uint64_t storedOffset;
    std::uint64_t storedLength;
    std::uint64_t size;
    std::uint8_t hash[orvex::kSha256Size];
};
#pragma pack(pop)

static_assert(sizeof(BlockRecord) == 56, "BlockRecord is 56 bytes");
static_assert(offsetof(BlockRecord, blockOffset) == 8, "block offset at 8");
static_assert(offsetof(BlockRecord, indexHash) == 24, "index hash at 24");
static_assert(sizeof(BlockHeader) == 32, "BlockHeader is 32 bytes");
static_assert(offsetof(BlockHeader, indexLength) == 16, "index length at 16");
static_assert(sizeof(BlockItemHeader) == 60, "BlockItemHeader is 60 bytes");
static_assert(offsetof(BlockItemHeader, storedOffset) == 4, "stored offset at 4");
static_assert(offsetof(BlockItemHeader, hash) == 28, "hash at 28");

constexpr char kBlockRecordTag[] = "Blk1";
constexpr std::size_t kBlockRecordTagLength = 4;
constexpr char kBlockMagic[] = "OrvexBlk";
constexpr std::size_t kBlockMagicLength = 8;
constexpr std::uint32_t kBlockVersion = 1;

// Roles: a payload file, written into the game folder under its name (a
// path relative to it, with backslashes); the change list (at most one);
// content that the change list names. A block holds either payload files
// only, or one change list and its content.
constexpr std::uint8_t kRolePayloadFile = 1;
constexpr std::uint8_t kRoleChangeList = 2;
constexpr std::uint8_t kRoleContent = 3;

// Codecs: stored as they are (stored length = size); one or more zstd
// frames; zstd frames decoded with a reference (old content that the change
// list names) as prefix. Deltas are content only.
constexpr std::uint8_t kCodecStored = 0;
constexpr std::uint8_t kCodecZstd = 1;
constexpr std::uint8_t kCodecZstdDelta = 2;

constexpr std::size_t kMaxBlockNameLength = 255;
// The reader holds the index in memory: a hostile length cannot make it
// take more than this.
constexpr std::uint64_t kMaxBlockIndexLength = 4u << 20;
// zstd frames of codecs 0 and 1 use a window of at most 8 MiB, so the
// decoder's memory stays bounded; a delta's window covers its reference
// and new content, up to 256 MiB.
constexpr int kBlockWindowLog = 23;
constexpr int kMaxDeltaWindowLog = 28;
// Longest full path (folder, name and NUL) the installer writes.
constexpr std::size_t kMaxFullPath = 260;

// The record's place in an area of areaSize bytes, and the room for entries
// beside it: one '.' of filler still ends the list before the record. Areas
// smaller than kMinBlockAreaSize have no place for a record.
constexpr std::size_t kMinBlockAreaSize = kMinAreaSize + sizeof(BlockRecord);
constexpr bool HasBlockRecordPlace(std::size_t areaSize) { return areaSize >= kMinBlockAreaSize; }
constexpr std::size_t BlockRecordOffsetOf(std::size_t areaSize) {
    return IntegrityOffsetOf(areaSize) - sizeof(BlockRecord);
}
constexpr std::size_t MaxEntriesBesideBlockOf(std::size_t areaSize) { return BlockRecordOffsetOf(areaSize) - 1; }

static_assert(kAreaSize != kDefaultAreaSize || BlockRecordOffsetOf(kAreaSize) == 600529,
              "block record right before the integrity record");

// Why a block, its record or index is refused. BlockProblemText gives the
// tools a text for each; the installer only tells "damaged".
enum class BlockProblem : std::uint8_t {
    kNone,
    kRecordDamaged,        // not filler, not a record that holds
    kRecordBeyondFile,     // the block does not lie within the file
    kHeaderUnreadable,
    kHeaderDamaged,        // magic, version or lengths
    kIndexTooLong,
    kIndexHashDiffers,
    kItemTruncated,        // an item runs past the index
    kUnknownRole,
    kUnknownCodec,
    kStoredRangeDamaged,   // not back to back, or beyond the data
    kStoredSizeDiffers,    // a stored item whose stored length is not its size
    kNameProblem,
    kNameRepeats,
    kRolesMixed,           // payload files beside a change list, or two lists
    kIndexLengthDiffers,   // the items do not fill the index exactly
    kOutOfMemory,
    kReadFailed,
};

inline const char* BlockProblemText(BlockProblem problem) {
    switch (problem) {
    case BlockProblem::kNone: return "no problem";
    case BlockProblem::kRecordDamaged: return "the block record is damaged";
    case BlockProblem::kRecordBeyondFile: return "the block lies beyond the end of the file";
    case BlockProblem::kHeaderUnreadable: return "the block's header cannot be read";
    case BlockProblem::kHeaderDamaged: return "the block's header is damaged (magic, version or lengths)";
    case BlockProblem::kIndexTooLong: return "the block's index is longer than a reader holds";
    case BlockProblem::kIndexHashDiffers: return "the SHA-256 of the block's header and index differs from the record";
    case BlockProblem::kItemTruncated: return "an index item runs past the index";
    case BlockProblem::kUnknownRole: return "an index item has an unknown role";
    case BlockProblem::kUnknownCodec: return "an index item has an unknown codec";
    case BlockProblem::kStoredRangeDamaged: return "an item's stored bytes are not back to back within the data";
    case BlockProblem::kStoredSizeDiffers: return "a stored item's stored length differs from its size";
    case BlockProblem::kNameProblem: return "an item's name is refused";
    case BlockProblem::kNameRepeats: return "an item's name repeats (case-blind) or is the folder of another";
    case BlockProblem::kRolesMixed: return "the block mixes payload files with a change list, or holds two";
    case BlockProblem::kIndexLengthDiffers: return "the items do not fill the index exactly";
    case BlockProblem::kOutOfMemory: return "not enough memory for the block's index";
    case BlockProblem::kReadFailed: return "the file cannot be read";
    }
    return "unknown problem";
}

inline char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Why name (length bytes) cannot be an item's name for role, or null when it
// can. A payload file's name is a path below the game folder: components
// split by '\', none empty, none of dots only ("..", and "..." which Win32
// reads as ".."), none ending in '.' or ' ' (Win32 drops those), none a
// device name with or without an extension; no drive, no leading '\', no
// character Windows forbids in names. Names are printable ASCII, so that
// case-blind comparison and the full path's length mean the same to every
// reader. The other roles' names are identifiers: one such component.
inline const char* BlockNameProblem(std::uint8_t role, const char* name, std::size_t length) {
    if (length == 0) return "empty name";
    if (length > kMaxBlockNameLength) return "name longer than 255 characters";
    if (name[0] == '\\') return "absolute name (leading '\\')";
    std::size_t start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length) {
            char c = name[i];
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                return "name with a character that is not printable ASCII";
            }
            if (c == ':') return "absolute name (a drive) or a ':'";
            if (std::strchr("<>\"/|?*", c)) return "name with a character Windows forbids (< > \" / | ? *)";
            if (c != '\\') continue;
            if (role != kRolePayloadFile) return "identifier with a '\\'";
        }
        std::size_t n = i - start;
        const char* component = name + start;
        if (n == 0) return "name with an empty component";
        bool dotsOnly = true;
        for (std::size_t j = 0; j < n && dotsOnly; ++j) dotsOnly = component[j] == '.';
        if (dotsOnly) return "name with a \".\" or \"..\" component";
        if (component[n - 1] == '.' || component[n - 1] == ' ') return "name with a component ending in '.' or ' '";
        if (orvex::IsDeviceName(component, n)) return "name with a Windows device name as a component";
        start = i + 1;
    }
    return nullptr;
}

// True when a file of nameLength characters fits below a folder of
// folderLength characters (ending in '\') with reserve characters to spare
// (a temporary suffix) and the NUL, within kMaxFullPath.
constexpr bool BlockPathFits(std::size_t folderLength, std::size_t nameLength, std::size_t reserve) {
    return folderLength + nameLength + reserve < kMaxFullPath;
}

enum class BlockRecordState { kNone, kFound, kDamaged };

// Reads the block record of area (areaSize bytes, as stored) into record:
// kNone when the area has no place for one, its place holds only filler or
// the entry list covers it; kFound for a tagged record with its reserved
// field 0, beside an entry list that ends before it; kDamaged otherwise.
// The record's numbers are checked against the file by the reader.
inline BlockRecordState ReadBlockRecord(const std::uint8_t* area, std::size_t areaSize, BlockRecord* record) {
    if (!HasBlockRecordPlace(areaSize)) return BlockRecordState::kNone;
    const std::uint8_t* place = area + BlockRecordOffsetOf(areaSize);
    std::size_t i = 0;
    while (i < sizeof(BlockRecord) && place[i] == static_cast<std::uint8_t>(kFiller)) ++i;
    if (i == sizeof(BlockRecord)) return BlockRecordState::kNone;
    std::size_t end = 0;
    bool listEnds = FindListEnd(area, MaxEntriesSizeOf(areaSize), &end);
    std::memcpy(record, place, sizeof *record);
    if (std::memcmp(record->tag, kBlockRecordTag, kBlockRecordTagLength) == 0) {
        return listEnds && end < BlockRecordOffsetOf(areaSize) && record->reserved == 0 ? BlockRecordState::kFound
                                                                                       : BlockRecordState::kDamaged;
    }
    return listEnds && end > BlockRecordOffsetOf(areaSize) ? BlockRecordState::kNone : BlockRecordState::kDamaged;
}

}  // namespace payload
