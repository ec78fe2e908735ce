// Blocks of patch files written by the tests themselves, field by field from
// the layout the README documents (not through the packer's writer), so that
// a test can store what the packer refuses and a reader that agrees with the
// writer on a wrong layout still fails. Portable.
//
//   std::string block = testblock::Bytes({{"data\\a.bin", content}});
//   std::string record = testblock::Record(offsetInFile, block);
#pragma once

#include "base/sha256.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testblock {

constexpr std::size_t kRecordSize = 56;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kItemFixedSize = 60;

struct Item {
    std::string name;
    std::string content;           // after decoding
    std::uint8_t role = 1;         // 1 payload file, 2 change list, 3 content
    std::uint8_t codec = 0;        // 0 stored
    std::string stored = "";       // the stored bytes when codec is not 0
};

inline void Put(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

inline std::string Digest(const std::string& bytes) {
    orvex::Sha256Digest digest{};
    orvex::Sha256Of(bytes.data(), bytes.size(), &digest);
    return std::string(reinterpret_cast<const char*>(digest.bytes), sizeof digest.bytes);
}

// Offsets of the parts of a block of these items (from the block's start).
struct Layout {
    std::size_t indexStart = kHeaderSize;
    std::vector<std::size_t> itemStart;  // each index item
    std::size_t dataStart = 0;
    std::vector<std::size_t> storedStart;  // each item's stored bytes
};

inline Layout LayoutOf(const std::vector<Item>& items) {
    Layout layout;
    std::size_t at = kHeaderSize;
    for (const Item& item : items) {
        layout.itemStart.push_back(at);
        at += kItemFixedSize + item.name.size();
    }
    layout.dataStart = at;
    for (const Item& item : items) {
        layout.storedStart.push_back(at);
        at += item.codec == 0 ? item.content.size() : item.stored.size();
    }
    return layout;
}

// Header, index and data, every field as the items give it.
inline std::string Bytes(const std::vector<Item>& items) {
    std::string index, data;
    for (const Item& item : items) {
        const std::string& stored = item.codec == 0 ? item.content : item.stored;
        index += static_cast<char>(item.role);
        index += static_cast<char>(item.codec);
        Put(index, item.name.size(), 2);
        Put(index, data.size(), 8);
        Put(index, stored.size(), 8);
        Put(index, item.content.size(), 8);
        index += Digest(item.content);
        index += item.name;
        data += stored;
    }
    std::string block = "OrvexBlk";
    Put(block, 1, 4);
    Put(block, items.size(), 4);
    Put(block, index.size(), 8);
    Put(block, data.size(), 8);
    return block + index + data;
}

// The record of block at offset in the program file: tag, reserved, offset,
// length, the SHA-256 of header and index (indexEnd: where the index ends
// in block).
inline std::string Record(std::uint64_t offset, const std::string& block, std::size_t indexEnd) {
    std::string record = "Blk1";
    Put(record, 0, 4);
    Put(record, offset, 8);
    Put(record, block.size(), 8);
    return record + Digest(block.substr(0, indexEnd));
}

inline std::string Record(std::uint64_t offset, const std::string& block, const std::vector<Item>& items) {
    return Record(offset, block, LayoutOf(items).dataStart);
}

}  // namespace testblock
