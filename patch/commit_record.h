// The commit record of a change-list patch: "patch.commit" in the game
// folder, which tells a later run what a run cut short was doing.
//
// The record has two parts, each written whole and flushed:
//
//   the preparation part, before the first byte of the game is written:
//     every archive that grows behind its end (with its old size), every
//     file made under a temporary name, every folder made, and whether the
//     message database is staged. A run that finds only this part undoes
//     all of it: the game reads exactly as before.
//   the commit part, appended once everything is staged and flushed: every
//     changed archive's old and new header, old and new size, every rename
//     and removal, and the database's swap, in the order they are made. A
//     run that finds it complete makes every step again (each is harmless
//     to repeat) before anything else.
//
// Part, 16 bytes and its items, then a 32-byte SHA-256 of both:
//
//   offset  width  field
//   0       4      tag: "Prep" (preparation) or "Cmit" (commit)
//   4       4      item count, u32
//   8       8      length of the items in bytes, u64
//   16      ..     items, back to back
//   ..      32     SHA-256 of the part's header and items
//
// Item, a 24-byte head and its texts (and, for kArchiveHeaders, the two
// headers of kXFileHeaderSize bytes each, old then new):
//
//   offset  width  field
//   0       1      kind (RecordKind)
//   1       1      reserved, 0
//   2       2      path length L, u16 (at most kRecordPathMax)
//   4       2      second path length L2, u16 (kRename only)
//   6       2      reserved, 0
//   8       8      old size, u64 (archives)
//   16      8      new size, u64 (archives)
//   24      L      path, relative to the game folder
//   24+L    L2     second path: the rename's target
//
// All numbers little-endian. A part whose tag, lengths, kinds or digest do
// not hold counts as never written (it was cut short while written: nothing
// that depends on it was done yet).
#pragma once

#include "base/sha256.h"

#include <cstddef>
#include <cstdint>

namespace commit_record {

constexpr char kRecordName[] = "patch.commit";
constexpr std::size_t kPartHeaderSize = 16;
constexpr std::size_t kItemHeadSize = 24;
constexpr std::size_t kRecordPathMax = 259;
constexpr std::size_t kHeaderBytes = 26344;  // an archive header (kXFileHeaderSize)
constexpr char kPrepareTag[] = "Prep";
constexpr char kCommitTag[] = "Cmit";

enum class RecordKind : std::uint8_t {
    // Preparation part.
    kArchiveGrown = 1,  // path: archive; old size: its size before
    kStagedFile = 2,    // path: a file made under a temporary name
    kMadeFolder = 3,    // path: a folder made for a new file
    kStagedDatabase = 4,  // the message database compiled beside the live pair
    // Commit part.
    kArchiveHeaders = 5,  // path, old and new size, old and new header
    kRename = 6,          // path: staged file; second path: its target
    kRemoval = 7,         // path: file to remove
    kDatabaseSwap = 8,    // the staged database pair takes the live pair's place
};

struct RecordItem {
    RecordKind kind;
    const char* path;    // not NUL-terminated in a parsed record: use pathLength
    std::uint16_t pathLength;
    const char* second;
    std::uint16_t secondLength;
    std::uint64_t oldSize;
    std::uint64_t newSize;
    const std::uint8_t* oldHeader;  // kArchiveHeaders: kHeaderBytes each
    const std::uint8_t* newHeader;
};

// Bytes that item takes in a part.
std::size_t ItemSize(const RecordItem& item);

// Writes one part into buffer (capacity bytes): the header, the items, the
// digest. The part's size, or 0 when it does not fit, an item is malformed
// or the digest fails.
std::size_t WritePart(const char (&tag)[5], const RecordItem* items, std::size_t count, std::uint8_t* buffer,
                      std::size_t capacity);

// Bytes a part of these items takes.
std::size_t PartSize(const RecordItem* items, std::size_t count);

enum class RecordState { kEmpty, kPrepared, kCommitted };

// A record as found: which parts hold, and where their items lie.
struct ParsedRecord {
    RecordState state = RecordState::kEmpty;
    const std::uint8_t* prepareItems = nullptr;
    std::uint32_t prepareCount = 0;
    const std::uint8_t* commitItems = nullptr;
    std::uint32_t commitCount = 0;
};

// Reads the record's bytes. A first part that does not hold gives kEmpty; a
// commit part that does not hold gives kPrepared.
ParsedRecord ParseRecord(const std::uint8_t* bytes, std::size_t size);

// Walks the items of a part checked by ParseRecord: *cursor starts at the
// part's first item and moves past each.
RecordItem NextItem(const std::uint8_t** cursor);

}  // namespace commit_record
