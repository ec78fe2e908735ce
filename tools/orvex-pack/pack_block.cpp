#include "tools/orvex-pack/pack_block.h"

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;

namespace orvexpack {
namespace {

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Enough of a file's start for its headers and section table.
constexpr std::size_t kHeaderBytes = 64 * 1024;

bool OutputWriteAt(void* context, std::uint64_t offset, const void* data, std::size_t n) {
    std::string problem;
    return static_cast<tool::AtomicOutput*>(context)->WriteAt(offset, data, n, &problem);
}

bool OutputCut(void* context, std::uint64_t length) {
    static_cast<tool::AtomicOutput*>(context)->CutAt(length);
    return true;
}

}  // namespace

std::uint64_t ProgramImageLength(const std::vector<std::uint8_t>& start) {
    if (start.size() < 0x40 || start[0] != 'M' || start[1] != 'Z') return 0;
    std::size_t pe = Le32(start, 0x3C);
    if (pe > start.size() || start.size() - pe < 24 || std::memcmp(&start[pe], "PE\0\0", 4) != 0) return 0;
    std::size_t sections = Le16(start, pe + 6);
    std::size_t table = pe + 24 + Le16(start, pe + 20);
    if (table > start.size() || (start.size() - table) / 40 < sections) return 0;
    std::uint64_t end = table + 40 * sections;
    for (std::size_t i = 0; i < sections; ++i) {
        std::size_t at = table + 40 * i;
        std::uint64_t rawSize = Le32(start, at + 16), rawAt = Le32(start, at + 20);
        if (rawSize) end = std::max(end, rawAt + rawSize);
    }
    return end;
}

bool ReadProgramImage(const fs::path& path, std::vector<std::uint8_t>* image, std::uint64_t* fileSize,
                      std::string* problem) {
    if (!tool::ReadFileStart(path, kHeaderBytes, image, fileSize, problem)) return false;
    std::uint64_t length = ProgramImageLength(*image);
    if (length == 0 || length > *fileSize) length = *fileSize;
    return tool::ReadFileStart(path, static_cast<std::size_t>(length), image, fileSize, problem);
}

bool FileSource::Open(const fs::path& path, std::string* problem) {
    if (!tool::ReadableFileSize(path, &size_, problem)) return false;
    in_.open(path, std::ios::binary);
    if (in_) return true;
    *problem = path.string() + ": cannot be opened";
    return false;
}

payload::BlockSource FileSource::Source() { return {this, Read, size_}; }

bool FileSource::Read(void* context, std::uint64_t offset, void* buffer, std::size_t n) {
    FileSource* self = static_cast<FileSource*>(context);
    if (offset > self->size_ || n > self->size_ - offset) return false;
    self->in_.clear();
    self->in_.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(self->in_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(n)));
}

payload::BlockSink SinkOf(tool::AtomicOutput* out) { return {out, OutputWriteAt, OutputCut}; }

payload::BlockRecordState CheckBlock(const payload::BlockSource& source, const std::vector<std::uint8_t>& image,
                                     std::size_t areaOffset, std::size_t areaSize, bool checkContent,
                                     std::vector<CheckedItem>* items, std::string* problem) {
    items->clear();
    payload::Block block;
    payload::BlockRecordState state = payload::OpenBlock(source, image.data() + areaOffset, areaSize, &block);
    if (state == payload::BlockRecordState::kDamaged) {
        *problem = payload::BlockProblemText(block.Problem());
        if (block.ProblemItem() < block.Header().itemCount) *problem += " (item " + std::to_string(block.ProblemItem() + 1) + ")";
    }
    if (state != payload::BlockRecordState::kFound) return state;
    std::vector<char> buffer(1 << 20);
    payload::ItemReader reader;
    for (std::uint32_t i = 0; i < payload::BlockItemCount(block); ++i) {
        CheckedItem item;
        payload::BlockItem(block, i, &item.info);
        item.checked = checkContent && item.info.codec != payload::kCodecZstdDelta;
        if (item.checked && reader.Open(source, item.info)) {
            std::int64_t n;
            while ((n = reader.Read(buffer.data(), buffer.size())) > 0) {
            }
            item.holds = n == 0;
        }
        items->push_back(item);
    }
    return state;
}

fs::path PathBelow(const fs::path& dir, const std::string& name) {
    fs::path target = dir;
    std::string part;
    for (char c : name + "\\") {
        if (c == '\\' || c == '/') {
            target /= part;
            part.clear();
        } else {
            part += c;
        }
    }
    return target;
}

bool ExtractItem(const payload::BlockSource& source, const payload::BlockItemInfo& item, const fs::path& target,
                 std::string* problem) {
    payload::ItemReader reader;
    if (!reader.Open(source, item)) {
        *problem = std::string(item.name) + ": cannot be decoded (no memory, or a delta without its old content)";
        return false;
    }
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    tool::AtomicOutput out(target);
    std::vector<char> buffer(1 << 20);
    std::int64_t n;
    while ((n = reader.Read(buffer.data(), buffer.size())) > 0) {
        if (!out.Write(buffer.data(), static_cast<std::size_t>(n), problem)) return false;
    }
    if (n < 0) {
        *problem = std::string(item.name) + ": its stored bytes are damaged (the content does not hold)";
        return false;
    }
    return out.Commit(problem);
}

}  // namespace orvexpack
