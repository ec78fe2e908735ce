/*
 * Opens a packed block inside a larger file and streams its items back out. OpenBlock goes from
 * the small record in area to the block's header, then to the index, and each step bounds the
 * lengths that the next one relies on. The index is hashed before CheckItems parses it, and a
 * sorted copy of the item offsets then shows up names that clash. BlockItem turns an index entry
 * into a BlockItemInfo, which ItemReader::Open copies. Read then pulls stored bytes through the
 * source's callback, decodes and hashes them, and Finish gives the verdict once no more bytes come
 * out.
 */
#include "payload/block_reader.h"

#include <zstd.h>

#include <cstdlib>
#include <cstring>

namespace payload {
namespace {

// Encoded bytes taken from the source at a time; stored items go straight to the caller's buffer
// instead.
constexpr std::size_t kInputCapacity = 128 * 1024;
// The shortest item: its header and a one-character name.
constexpr std::uint32_t kMinItemLength = sizeof(BlockItemHeader) + 1;

// Points into the index and has no NUL at its end, so it holds as long as the index does.
struct Name {
    const char* text;
    std::size_t length;
};

// Items are packed without padding, so a header may start at any address and is copied out rather
// than cast. The offset must be one that CheckItems has passed.
Name NameAt(const std::uint8_t* index, std::uint32_t offset) {
    BlockItemHeader header;
    std::memcpy(&header, index + offset, sizeof header);
    return {reinterpret_cast<const char*>(index + offset + sizeof header), header.nameLength};
}

// Names in case-blind order, with '\' before every other character, so that
// the names inside a folder follow the name of the folder itself.
unsigned char SortKey(char c) { return c == '\\' ? 1 : static_cast<unsigned char>(FoldCase(c)); }

// A strict order: equal names give false both ways, and a name that begins another comes first.
// "a", "a\b" and "a.txt" sort in that order, because the backslash counts as 1 and the dot as 46.
bool NameBefore(const std::uint8_t* index, std::uint32_t a, std::uint32_t b) {
    Name x = NameAt(index, a), y = NameAt(index, b);
    std::size_t n = x.length < y.length ? x.length : y.length;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char p = SortKey(x.text[i]), q = SortKey(y.text[i]);
        if (p != q) return p < q;
    }
    return x.length < y.length;
}

// True when b (following a in sorted order) repeats a case-blind or lies in
// a folder that a names.
bool Clashes(const std::uint8_t* index, std::uint32_t a, std::uint32_t b) {
    Name x = NameAt(index, a), y = NameAt(index, b);
    // In sorted order a name that a begins cannot be shorter than a. Leaving here also keeps the
    // loop below within y.
    if (y.length < x.length) return false;
    for (std::size_t i = 0; i < x.length; ++i) {
        if (FoldCase(x.text[i]) != FoldCase(y.text[i])) return false;
    }
    // With x "Data", "data" repeats it, "data\x" lies in it (y.text[4] is the backslash), and
    // "data2" is a different name.
    return y.length == x.length || y.text[x.length] == '\\';
}

// Heap sort of item offsets by name: O(n log n) whatever the index holds.
void SiftDown(const std::uint8_t* index, std::uint32_t* items, std::uint32_t root, std::uint32_t count) {
    // Keeps a heap with the largest name at its root: the children of root are 2 * root + 1 and
    // the one after it, and the larger of them moves up until neither child sorts after its
    // parent.
    for (;;) {
        std::uint32_t child = 2 * root + 1;
        if (child >= count) return;
        if (child + 1 < count && NameBefore(index, items[child], items[child + 1])) ++child;
        if (!NameBefore(index, items[root], items[child])) return;
        std::uint32_t t = items[root];
        items[root] = items[child];
        items[child] = t;
        root = child;
    }
}

void SortByName(const std::uint8_t* index, std::uint32_t* items, std::uint32_t count) {
    // Builds the heap from the last parent back to the root; with 5 items, i takes 1 and then 0.
    // No item or a single one skips both loops.
    for (std::uint32_t i = count / 2; i-- > 0;) SiftDown(index, items, i, count);
    // The root is the largest name left: it goes to the end of the range, and the heap shrinks by
    // one.
    for (std::uint32_t end = count; end > 1; --end) {
        std::uint32_t t = items[0];
        items[0] = items[end - 1];
        items[end - 1] = t;
        SiftDown(index, items, 0, end - 1);
    }
}

}  // namespace

Block::~Block() { Release(); }

// Can be called again at any time, since the pointers become null. The record and header stay as
// they were read, so a refused block can still show them.
void Block::Release() {
    std::free(index_);
    std::free(items_);
    index_ = nullptr;
    items_ = nullptr;
    count_ = 0;
    problem_ = BlockProblem::kNone;
    problemItem_ = 0;
}

// Walks the index of block (read and hashed already): every item must hold.
static BlockProblem CheckItems(const BlockHeader& header, const std::uint8_t* index,
                               std::uint32_t* items, std::uint32_t* bad) {
    std::uint64_t pos = 0;
    std::uint64_t stored = 0;
    std::uint32_t files = 0, lists = 0, contents = 0;
    // The item's number goes into bad before its checks, so that each return inside the loop names
    // the item at fault.
    for (std::uint32_t i = 0; i < header.itemCount; ++i) {
        *bad = i;
        // Tested as room left, not as pos plus a length: pos does not pass indexLength, so the
        // subtraction cannot wrap, whatever the item claims.
        if (header.indexLength - pos < sizeof(BlockItemHeader)) return BlockProblem::kItemTruncated;
        BlockItemHeader item;
        std::memcpy(&item, index + pos, sizeof item);
        if (header.indexLength - pos - sizeof item < item.nameLength) return BlockProblem::kItemTruncated;
        if (item.role == kRolePayloadFile) ++files;
        else if (item.role == kRoleChangeList) ++lists;
        else if (item.role == kRoleContent) ++contents;
        else return BlockProblem::kUnknownRole;
        // Only content may be a delta, the one codec that needs a reference from the caller.
        if (item.codec > kCodecZstdDelta || (item.codec == kCodecZstdDelta && item.role != kRoleContent)) {
            return BlockProblem::kUnknownCodec;
        }
        // Each item must start where the one before it ended: after lengths 100 and 50, the third
        // offset has to be 150. That rules out gaps and overlaps and keeps stored within
        // dataLength.
        if (item.storedOffset != stored || item.storedLength > header.dataLength - stored) {
            return BlockProblem::kStoredRangeDamaged;
        }
        stored += item.storedLength;
        // ItemReader takes size bytes from the source for a stored item, so a larger size would
        // run into the next item's bytes.
        if (item.codec == kCodecStored && item.storedLength != item.size) return BlockProblem::kStoredSizeDiffers;
        if (BlockNameProblem(item.role, reinterpret_cast<const char*>(index + pos + sizeof item), item.nameLength)) {
            return BlockProblem::kNameProblem;
        }
        // Fits 32 bits because OpenBlock has capped the index length before this walk.
        items[i] = static_cast<std::uint32_t>(pos);
        pos += sizeof item + item.nameLength;
    }
    *bad = header.itemCount;
    // Bytes left over in the index or in the data refuse the block too.
    if (pos != header.indexLength) return BlockProblem::kIndexLengthDiffers;
    if (stored != header.dataLength) return BlockProblem::kStoredRangeDamaged;
    // One list with three contents passes, and so do files alone. A second list, a list beside a
    // file, or content without a list does not.
    if (lists > 1 || (lists == 1 && files > 0) || (contents > 0 && lists == 0)) return BlockProblem::kRolesMixed;
    return BlockProblem::kNone;
}

// problem is set ahead of each check, so a jump to refused reports the step that failed. C++ does
// not let a goto skip an initialization in the same scope, which is why the locals stand before
// the first jump and the later ones sit in a block of their own.
BlockRecordState OpenBlock(const BlockSource& source, const std::uint8_t* area, std::size_t areaSize, Block* out) {
    out->Release();
    BlockRecordState state = ReadBlockRecord(area, areaSize, &out->record_);
    if (state == BlockRecordState::kNone) return state;
    BlockProblem problem = BlockProblem::kRecordDamaged;
    const BlockRecord& record = out->record_;
    BlockHeader& header = out->header_;
    std::uint32_t bad = 0;
    std::uint32_t* sorted = nullptr;
    if (state == BlockRecordState::kDamaged) goto refused;

    problem = BlockProblem::kRecordBeyondFile;
    // The offset is compared first, so that the file size minus the offset cannot wrap. A length
    // of at least one header keeps the subtractions below from wrapping as well.
    if (record.blockLength < sizeof header || record.blockOffset > source.fileSize ||
        record.blockLength > source.fileSize - record.blockOffset) {
        goto refused;
    }
    problem = BlockProblem::kHeaderUnreadable;
    if (!source.read(source.context, record.blockOffset, &header, sizeof header)) goto refused;
    problem = BlockProblem::kHeaderDamaged;
    // The index length is tested before it is subtracted; header, index and data must then fill
    // the block exactly.
    if (std::memcmp(header.magic, kBlockMagic, kBlockMagicLength) != 0 || header.version != kBlockVersion ||
        header.indexLength > record.blockLength - sizeof header ||
        header.dataLength != record.blockLength - sizeof header - header.indexLength) {
        goto refused;
    }
    problem = BlockProblem::kIndexTooLong;
    if (header.indexLength > kMaxBlockIndexLength) goto refused;
    // The count is held to what an index of this length could contain, so a false count cannot ask
    // for huge arrays or overflow the four bytes per item.
    problem = BlockProblem::kItemTruncated;
    // The index is at most 4 MiB here: a 32-bit division, no 64-bit helper.
    if (header.itemCount > static_cast<std::uint32_t>(header.indexLength) / kMinItemLength) goto refused;

    {
        std::size_t indexLength = static_cast<std::size_t>(header.indexLength);
        problem = BlockProblem::kOutOfMemory;
        // malloc may return null for zero bytes, so an empty block asks for one byte or one entry,
        // and null means no memory.
        out->index_ = static_cast<std::uint8_t*>(std::malloc(indexLength ? indexLength : 1));
        out->items_ = static_cast<std::uint32_t*>(std::malloc((header.itemCount ? header.itemCount : 1) * 4u));
        sorted = static_cast<std::uint32_t*>(std::malloc((header.itemCount ? header.itemCount : 1) * 4u));
        if (!out->index_ || !out->items_ || !sorted) goto refused;
        problem = BlockProblem::kReadFailed;
        if (indexLength && !source.read(source.context, record.blockOffset + sizeof header, out->index_, indexLength)) {
            goto refused;
        }
        orvex::Sha256 hash;
        // The hash takes in the header and then the index, before any item is parsed. The items'
        // data is not part of it: each item's own hash stands in the index, and ItemReader
        // compares that.
        hash.Update(&header, sizeof header);
        hash.Update(out->index_, indexLength);
        orvex::Sha256Digest digest;
        problem = BlockProblem::kIndexHashDiffers;
        if (!hash.Final(&digest) || std::memcmp(digest.bytes, record.indexHash, sizeof digest.bytes) != 0) {
            goto refused;
        }
    }
    problem = CheckItems(header, out->index_, out->items_, &bad);
    if (problem != BlockProblem::kNone) goto refused;

    // The copy is sorted and items_ keeps the index order, which item numbers refer to. Since a
    // folder's contents sort directly after its name, comparing neighbours is enough to find every
    // clash.
    std::memcpy(sorted, out->items_, header.itemCount * 4u);
    SortByName(out->index_, sorted, header.itemCount);
    for (std::uint32_t i = 1; i < header.itemCount; ++i) {
        if (Clashes(out->index_, sorted[i - 1], sorted[i])) {
            problem = BlockProblem::kNameRepeats;
            // Turns the offset back into an item number. The search ends because sorted holds the
            // same offsets as items_.
            bad = 0;
            while (out->items_[bad] != sorted[i]) ++bad;
            goto refused;
        }
    }
    std::free(sorted);
    // Set once everything holds, so BlockItem finds no items in a block that was refused.
    out->count_ = header.itemCount;
    out->dataOffset_ = record.blockOffset + sizeof header + header.indexLength;
    return BlockRecordState::kFound;

refused:
    std::free(sorted);
    // Release clears the problem fields, so they are filled in after it.
    out->Release();
    out->problem_ = problem;
    out->problemItem_ = bad;
    return BlockRecordState::kDamaged;
}

std::uint32_t BlockItemCount(const Block& block) { return block.count_; }

bool BlockItem(const Block& block, std::uint32_t index, BlockItemInfo* out) {
    if (index >= block.count_) return false;
    const std::uint8_t* at = block.index_ + block.items_[index];
    BlockItemHeader header;
    std::memcpy(&header, at, sizeof header);
    out->role = header.role;
    out->codec = header.codec;
    out->nameLength = header.nameLength;
    std::memcpy(out->name, at + sizeof header, header.nameLength);
    out->name[header.nameLength] = '\0';
    // The index counts offsets from the start of the data; the caller gets one from the start of
    // the file.
    out->storedOffset = block.dataOffset_ + header.storedOffset;
    out->storedLength = header.storedLength;
    out->size = header.size;
    std::memcpy(out->hash.bytes, header.hash, sizeof header.hash);
    return true;
}

bool BlockContentSize(const Block& block, std::uint64_t* total) {
    std::uint64_t sum = 0;
    BlockItemInfo item;
    for (std::uint32_t i = 0; BlockItem(block, i, &item); ++i) {
        // ~sum is the largest value that can still be added without overflow. On false, total is
        // left untouched.
        if (item.size > ~sum) return false;
        sum += item.size;
    }
    *total = sum;
    return true;
}

ItemReader::~ItemReader() {
    ZSTD_freeDStream(static_cast<ZSTD_DStream*>(stream_));
    std::free(input_);
}

bool ItemReader::Open(const BlockSource& source, const BlockItemInfo& item, const void* reference,
                      std::size_t referenceSize) {
    // Stays closed until the last line, so Read gives -1 after an Open that failed.
    state_ = kClosed;
    source_ = source;
    item_ = item;
    consumed_ = 0;
    done_ = 0;
    inputSize_ = 0;
    inputPos_ = 0;
    frameOpen_ = false;
    hashHere_ = true;
    hash_.Reset();
    if (!hash_.Ok()) return false;
    if (item.codec != kCodecStored) {
        // Made for the first item that needs decoding and kept for later ones.
        if (!stream_) stream_ = ZSTD_createDStream();
        if (!input_) input_ = static_cast<std::uint8_t*>(std::malloc(kInputCapacity));
        if (!stream_ || !input_) return false;
        ZSTD_DStream* stream = static_cast<ZSTD_DStream*>(stream_);
        bool delta = item.codec == kCodecZstdDelta;
        if (delta && !reference) return false;
        // The reset comes first: it ends a frame left half read and drops the last item's window
        // limit and prefix. zstd refers to the prefix without copying it, and for the next frame
        // only.
        if (ZSTD_isError(ZSTD_DCtx_reset(stream, ZSTD_reset_session_and_parameters)) ||
            ZSTD_isError(ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax,
                                                delta ? kMaxDeltaWindowLog : kBlockWindowLog)) ||
            (delta && ZSTD_isError(ZSTD_DCtx_refPrefix(stream, reference, referenceSize)))) {
            return false;
        }
    }
    state_ = kReading;
    return true;
}

std::int64_t ItemReader::Fail() {
    state_ = kDamaged;
    return -1;
}

std::int64_t ItemReader::Finish() {
    orvex::Sha256Digest digest;
    // The sizes are compared first, then the hash. inputPos_ matters besides consumed_, because
    // consumed_ counts bytes when they are fetched, not when they are decoded.
    if (done_ != item_.size || consumed_ != item_.storedLength || inputPos_ != inputSize_ || frameOpen_ ||
        (hashHere_ && (!hash_.Final(&digest) || digest != item_.hash))) {
        return Fail();
    }
    state_ = kVerified;
    return 0;
}

// Called once the decoder has used up input_, so overwriting it loses nothing. An item of 300 KiB
// is fetched as 128, 128 and 44 KiB.
bool ItemReader::Refill() {
    std::uint64_t left = item_.storedLength - consumed_;
    std::size_t n = left < kInputCapacity ? static_cast<std::size_t>(left) : kInputCapacity;
    if (!source_.read(source_.context, item_.storedOffset + consumed_, input_, n)) return false;
    consumed_ += n;
    inputSize_ = n;
    inputPos_ = 0;
    return true;
}

std::int64_t ItemReader::Read(void* buffer, std::size_t capacity) {
    if (state_ == kVerified) return 0;
    if (state_ != kReading) return -1;
    // An empty request must not get as far as the test for produced == 0, which would take it for
    // the end of the content.
    if (capacity == 0) return 0;
    if (capacity > (1u << 30)) capacity = 1u << 30;

    std::size_t produced = 0;
    if (item_.codec == kCodecStored) {
        std::uint64_t left = item_.size - done_;
        produced = left < capacity ? static_cast<std::size_t>(left) : capacity;
        if (produced && !source_.read(source_.context, item_.storedOffset + done_, buffer, produced)) return Fail();
        consumed_ += produced;
    } else {
        ZSTD_DStream* stream = static_cast<ZSTD_DStream*>(stream_);
        ZSTD_outBuffer out = {buffer, capacity, 0};
        while (out.pos < out.size) {
            if (inputPos_ == inputSize_ && consumed_ < item_.storedLength && !Refill()) return Fail();
            // With no input left but a frame still open, the decoder is called once more, as it
            // may hold output that did not fit before. If it then moves nothing, the frame was cut
            // short.
            bool noInput = inputPos_ == inputSize_;
            if (noInput && !frameOpen_) break;  // every stored byte decoded, the last frame ended
            ZSTD_inBuffer in = {input_, inputSize_, inputPos_};
            std::size_t before = out.pos;
            std::size_t rc = ZSTD_decompressStream(stream, &out, &in);
            if (ZSTD_isError(rc)) return Fail();
            bool moved = in.pos != inputPos_ || out.pos != before;
            inputPos_ = in.pos;
            // zstd returns 0 when a frame is fully decoded and flushed; bytes that follow start
            // another frame.
            frameOpen_ = rc != 0;
            // A frame cut short, or a decoder that moves no byte: damaged.
            if (!moved) return Fail();
            // done_ grows after the loop, so out.pos is all that this call has decoded: with size
            // 10 and 8 given before, a third byte here fails.
            if (out.pos > item_.size - done_) return Fail();  // decodes to more than the size
        }
        produced = out.pos;
    }
    if (produced > item_.size - done_) return Fail();
    if (hashHere_) hash_.Update(buffer, produced);
    done_ += produced;
    // The verdict comes in the call after the last bytes, so a caller has to read on until 0
    // before relying on what it was given.
    if (produced == 0) return Finish();
    return static_cast<std::int64_t>(produced);
}

}  // namespace payload
