// Writing the appended block, for the tools: items with a role, a name and
// their content, each stored or compressed with zstd (or as a zstd delta
// against a reference), then the header and index, and the record that the
// caller puts into the program's payload area. Portable C++17.
//
//   payload::BlockWriter writer;
//   writer.AddFile(payload::kRolePayloadFile, "data\\maps\\arena.map", path, payload::CodecChoice::kBest);
//   ...
//   payload::BlockRecord record;
//   if (!writer.Write(sink, imageLength, &record, &problem)) ...
//   payload::PutBlockRecord(area, areaSize, record);   // then seal the area
//
// Content from files is streamed: a block of any size is written with a few
// MiB of memory (a delta holds its reference and content while it is
// written). The output goes to a BlockSink that writes at offsets, so the
// index can be written after the data it describes.
#pragma once

#include "base/sha256.h"
#include "payload/block_format.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace payload {

// Writes n bytes at offset of the output (within or right at its end);
// cut ends the output at length, dropping what lies beyond.
struct BlockSink {
    void* context;
    bool (*writeAt)(void* context, std::uint64_t offset, const void* data, std::size_t n);
    bool (*cut)(void* context, std::uint64_t length);
};

enum class CodecChoice {
    kStored,   // codec 0
    kZstd,     // codec 1, always
    kBest,     // codec 1 where it saves at least 1/64 of the content, else codec 0
};

struct BlockWriterOptions {
    int level = 19;   // zstd's compression level for codecs 1 and 2
};

// A delta's two sides, loaded when the item is written and released after:
// the new content and the old content it is made against.
using DeltaLoader = std::function<bool(std::vector<std::uint8_t>* content, std::vector<std::uint8_t>* reference,
                                       std::string* problem)>;

// An item's stored bytes, encoded already by a caller that chose among the
// codecs (EncodeFrame): length bytes at offset of a file, copied as they are.
struct EncodedItem {
    std::uint8_t codec;
    std::filesystem::path path;
    std::uint64_t offset;
    std::uint64_t storedLength;
    std::uint64_t size;          // of the content, decoded
    orvex::Sha256Digest hash;    // of the content, decoded
};

// One zstd frame of content as the block's codec 1 writes it, or, with a
// reference, as codec 2 does (a delta against it). A frame that would take
// more than limit bytes is not finished: frame is left empty. False with a
// reason (a delta that would span more than a reader allows, no memory).
bool EncodeFrame(const std::uint8_t* content, std::size_t size, const std::uint8_t* reference,
                 std::size_t referenceSize, int level, std::vector<std::uint8_t>* frame, std::string* problem,
                 std::size_t limit = SIZE_MAX);
// The same frame of codec 1 for content too large to hold: size bytes
// taken from read piece by piece, the frame given to write as it grows.
// hash receives the content's SHA-256, frameLength the frame's length.
bool EncodeFrameStream(std::uint64_t size, int level, const std::function<bool(std::uint8_t*, std::size_t)>& read,
                       const std::function<bool(const std::uint8_t*, std::size_t)>& write, orvex::Sha256Digest* hash,
                       std::uint64_t* frameLength, std::string* problem);
// The memory EncodeFrame takes for it beside content and reference, its
// output included; UINT64_MAX for a delta beyond what a reader allows.
std::uint64_t EncodeFrameMemory(std::uint64_t size, std::uint64_t referenceSize, bool delta, int level);

// What was written for one item, in index order.
struct WrittenItem {
    std::uint8_t role;
    std::uint8_t codec;
    std::string name;
    std::uint64_t storedOffset;   // absolute, in the output
    std::uint64_t storedLength;
    std::uint64_t size;
    orvex::Sha256Digest hash;
};

class BlockWriter {
public:
    explicit BlockWriter(BlockWriterOptions options = {});

    // Each Add checks the name for its role (BlockNameProblem) and against
    // the names added before (case-blind, and no name the folder of
    // another), and refuses with a reason. A role-2 or role-3 item beside a
    // role-1 item, or a second change list, is refused too.
    bool AddFile(std::uint8_t role, const std::string& name, const std::filesystem::path& path, CodecChoice codec,
                 std::string* problem);
    bool AddBytes(std::uint8_t role, const std::string& name, std::vector<std::uint8_t> content, CodecChoice codec,
                  std::string* problem);
    // A content item (role 3) written as a zstd delta (codec 2) against the
    // reference that load gives. Write refuses one whose reference and
    // content together exceed 2^kMaxDeltaWindowLog bytes.
    bool AddDelta(const std::string& name, DeltaLoader load, std::string* problem);
    // An item whose stored bytes are encoded already.
    bool AddEncoded(std::uint8_t role, const std::string& name, EncodedItem encoded, std::string* problem);

    std::size_t Count() const { return items_.size(); }
    // The index's length: it depends on the names alone.
    std::uint64_t IndexLength() const;

    // Writes the block at blockOffset of sink (the output's end: the program
    // image lies before it), the data first, then header and index, and
    // ends the output there. record receives the block's record. False with
    // a reason when a content cannot be read (or changed its size while it
    // was read), compression fails or the sink cannot write.
    bool Write(const BlockSink& sink, std::uint64_t blockOffset, BlockRecord* record, std::string* problem);

    // The items as Write wrote them.
    const std::vector<WrittenItem>& Written() const { return written_; }
    // After a failed Write: true when the sink failed, false when a content
    // could not be had or compressed.
    bool OutputFailed() const { return outputFailed_; }

private:
    struct Item {
        std::uint8_t role;
        std::string name;
        CodecChoice codec;
        std::filesystem::path path;         // content from this file when set
        std::vector<std::uint8_t> bytes;    // otherwise these
        DeltaLoader delta;                  // or a delta
        std::shared_ptr<EncodedItem> encoded;  // or stored bytes encoded already
    };
    bool Add(Item item, std::string* problem);
    bool WriteItems(const BlockSink& sink, std::uint64_t blockOffset, BlockRecord* record, std::string* problem);

    BlockWriterOptions options_;
    std::vector<Item> items_;
    std::vector<WrittenItem> written_;
    bool outputFailed_ = false;
};

// Puts record at its place in area (areaSize bytes, as the packer fills
// it). False when the area has no place for a record.
bool PutBlockRecord(std::uint8_t* area, std::size_t areaSize, const BlockRecord& record);

}  // namespace payload
