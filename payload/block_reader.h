// Reading the appended block: finding and checking it, then streaming one
// item's content, decoded and checked. Portable (no Win32, no exceptions, no
// iostream): the installer and the tools share it over a BlockSource, a
// "read n bytes at offset" callback of their own.
//
//   payload::Block block;
//   switch (payload::OpenBlock(source, area, areaSize, &block)) { ... }
//   for (std::uint32_t i = 0; i < payload::BlockItemCount(block); ++i) {
//       payload::BlockItemInfo item;
//       payload::BlockItem(block, i, &item);
//       payload::ItemReader reader;
//       if (!reader.Open(source, item)) ...          // out of memory
//       std::int64_t n;
//       while ((n = reader.Read(buffer, sizeof buffer)) > 0) ... write n bytes
//       if (n < 0) ...                                // damaged: size or hash
//   }
//
// Memory: the index (at most kMaxBlockIndexLength) and four bytes per item
// while a Block is open; per ItemReader an input buffer of 128 KiB and
// zstd's decoder, whose window is at most 8 MiB for codecs 0 and 1 and at
// most 2^kMaxDeltaWindowLog for deltas. A damaged or hostile block is
// refused, never read beyond what the file holds, and never loops.
#pragma once

#include "base/sha256.h"
#include "payload/block_format.h"

#include <cstddef>
#include <cstdint>

namespace payload {

// n bytes at offset of the program file into buffer; false on a failed or
// short read. fileSize is the file's whole size.
struct BlockSource {
    void* context;
    bool (*read)(void* context, std::uint64_t offset, void* buffer, std::size_t n);
    std::uint64_t fileSize;
};

struct BlockItemInfo {
    std::uint8_t role;
    std::uint8_t codec;
    std::uint16_t nameLength;
    char name[kMaxBlockNameLength + 1];  // NUL-terminated
    std::uint64_t storedOffset;          // absolute, in the program file
    std::uint64_t storedLength;
    std::uint64_t size;                  // after decoding
    orvex::Sha256Digest hash;            // of the content after decoding
};

// An open block: its record, header and index, checked.
class Block {
public:
    Block() = default;
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    const BlockRecord& Record() const { return record_; }
    const BlockHeader& Header() const { return header_; }
    // Why OpenBlock refused the block, kNone when it did not.
    BlockProblem Problem() const { return problem_; }
    // The item whose name or role OpenBlock refused (kNameProblem,
    // kNameRepeats, kRolesMixed ...), or the item count when none.
    std::uint32_t ProblemItem() const { return problemItem_; }

private:
    friend BlockRecordState OpenBlock(const BlockSource&, const std::uint8_t*, std::size_t, Block*);
    friend std::uint32_t BlockItemCount(const Block&);
    friend bool BlockItem(const Block&, std::uint32_t, BlockItemInfo*);
    void Release();

    BlockRecord record_{};
    BlockHeader header_{};
    std::uint8_t* index_ = nullptr;     // header_.indexLength bytes
    std::uint32_t* items_ = nullptr;    // each item's offset in index_
    std::uint32_t count_ = 0;           // of checked items: 0 unless kFound
    std::uint64_t dataOffset_ = 0;      // absolute
    BlockProblem problem_ = BlockProblem::kNone;
    std::uint32_t problemItem_ = 0;
};

// Finds the block record in area (areaSize bytes, as stored) and checks the
// block it names: the block lies within the file, the header's magic,
// version and lengths add up to the record's length, the SHA-256 of header
// and index matches the record, and every item of the index holds (known
// role and codec, stored ranges back to back within the data, a stored
// item's length equal to its size, names as BlockNameProblem allows them,
// no name repeated case-blind nor the folder of another, payload files
// alone or one change list with its content). kNone when the area holds no
// record, kFound when all of it holds, kDamaged otherwise (out->Problem()
// says why). Any earlier content of out is released.
BlockRecordState OpenBlock(const BlockSource& source, const std::uint8_t* area, std::size_t areaSize, Block* out);

// The number of items of a block OpenBlock found (0 otherwise), and item
// index of it; false for an index beyond the count.
std::uint32_t BlockItemCount(const Block& block);
bool BlockItem(const Block& block, std::uint32_t index, BlockItemInfo* out);

// The sum of the content sizes of a block's items, for the free-space check
// (false when it does not fit 64 bits, which no file system holds).
bool BlockContentSize(const Block& block, std::uint64_t* total);

// Streams one item's content: reads its stored bytes once, decodes them
// (codec 1; codec 2 against the reference given, as zstd prefix), counts
// and hashes what comes out.
class ItemReader {
public:
    ItemReader() = default;
    ~ItemReader();
    ItemReader(const ItemReader&) = delete;
    ItemReader& operator=(const ItemReader&) = delete;

    // Starts reading item from source. reference (referenceSize bytes) is
    // the old content a delta (codec 2) was made against; it must stay
    // valid until the end, and is not used for other codecs. False when
    // memory for the decoder cannot be had, or a delta has no reference.
    // A reader may be opened again for another item; its memory is reused.
    bool Open(const BlockSource& source, const BlockItemInfo& item, const void* reference = nullptr,
              std::size_t referenceSize = 0);

    // Up to capacity (> 0) decoded bytes into buffer, fewer only at the
    // end. 0 once the whole content has been given and it holds (its size
    // and SHA-256 as the index says); -1 when the stored bytes are damaged
    // (they cannot be read or decoded, decode to more or fewer bytes than
    // the size, or the hash differs). After -1 every call gives -1.
    std::int64_t Read(void* buffer, std::size_t capacity);

    // Leaves the content's SHA-256 to the caller (who hashes what Read
    // gives, on another thread, say, and compares it with the item's): Read
    // then checks the sizes alone. Call after Open; Open hashes again.
    void LeaveHashToCaller() { hashHere_ = false; }

    // True once Read gave 0: the content was whole and its hash held (or,
    // left to the caller, its size).
    bool Verified() const { return state_ == kVerified; }
    // Decoded bytes given so far.
    std::uint64_t Done() const { return done_; }

private:
    enum State { kClosed, kReading, kVerified, kDamaged };
    std::int64_t Fail();
    std::int64_t Finish();
    bool Refill();

    State state_ = kClosed;
    BlockSource source_{};
    BlockItemInfo item_{};
    std::uint64_t consumed_ = 0;   // stored bytes read from the source
    std::uint64_t done_ = 0;
    orvex::Sha256 hash_;
    void* stream_ = nullptr;       // zstd's decoder, kept across items
    std::uint8_t* input_ = nullptr;
    std::size_t inputSize_ = 0;    // bytes in input_
    std::size_t inputPos_ = 0;     // of them, given to the decoder
    bool frameOpen_ = false;       // a zstd frame has begun and not ended
    bool hashHere_ = true;         // false: the caller checks the SHA-256
};

}  // namespace payload
