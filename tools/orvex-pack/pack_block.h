// The packer's side of the appended block: the program image of a file
// (the part that holds the payload area), the file as a block source, an
// output as a block sink, and a block read back item by item.
#pragma once

#include "payload/block_reader.h"
#include "payload/block_writer.h"
#include "tools/common/tool_io.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvexpack {

// The length of the program image that file begins with (the end of its
// last section's raw data, or of its headers), 0 when start is no PE image.
std::uint64_t ProgramImageLength(const std::vector<std::uint8_t>& start);

// Reads the program image of path into image (the whole file when it is no
// PE image), and the file's size. False with a reason.
bool ReadProgramImage(const std::filesystem::path& path, std::vector<std::uint8_t>* image, std::uint64_t* fileSize,
                      std::string* problem);

// A file read at offsets, as the block reader's source.
class FileSource {
public:
    bool Open(const std::filesystem::path& path, std::string* problem);
    payload::BlockSource Source();

private:
    static bool Read(void* context, std::uint64_t offset, void* buffer, std::size_t n);
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// The block writer's sink over an output being written.
payload::BlockSink SinkOf(tool::AtomicOutput* out);

// One item of a block as read back: its index entry and whether its content
// held (decoded whole, its size and SHA-256 as the index says). A delta
// decodes only against the game's old content: it is not checked.
struct CheckedItem {
    payload::BlockItemInfo info;
    bool checked = false;
    bool holds = false;
};

// Opens the block that the area at areaOffset (areaSize bytes) of image
// names, over source. kNone without a record; kDamaged with the reason in
// problem; kFound with every item, its content checked when checkContent.
payload::BlockRecordState CheckBlock(const payload::BlockSource& source, const std::vector<std::uint8_t>& image,
                                     std::size_t areaOffset, std::size_t areaSize, bool checkContent,
                                     std::vector<CheckedItem>* items, std::string* problem);

// Writes item's content to target (under a temporary name, renamed when
// whole and its hash held). False with a reason.
bool ExtractItem(const payload::BlockSource& source, const payload::BlockItemInfo& item,
                 const std::filesystem::path& target, std::string* problem);

// The item's name as a path below dir: each '\' a folder.
std::filesystem::path PathBelow(const std::filesystem::path& dir, const std::string& name);

}  // namespace orvexpack
