// libFuzzer target: OpenBlock over a program file made from the input
// (tests/payload/fuzz/block_fuzz.h), then every item read to its end with an
// ItemReader (deltas against the seeds' reference). Nothing may crash, read
// beyond the file, loop or grow without end; an item read to its end either
// holds or is refused.
#include "tests/payload/fuzz/block_fuzz.h"

#include "base/sha256.h"
#include "payload/block_reader.h"

#include <cstdlib>

namespace {

struct File {
    const std::vector<std::uint8_t>* bytes;
};

bool Read(void* context, std::uint64_t offset, void* buffer, std::size_t n) {
    const std::vector<std::uint8_t>& bytes = *static_cast<File*>(context)->bytes;
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    std::memcpy(buffer, bytes.data() + offset, n);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < blockfuzz::kHead) return 0;
    std::vector<std::uint8_t> file = blockfuzz::EmptyArea();
    file.insert(file.end(), data + blockfuzz::kHead, data + size);
    payload::BlockRecord record;
    std::memcpy(&record, data + 1, sizeof record);
    if (data[0] & 1) {
        payload::BlockHeader header;
        if (record.blockOffset <= file.size() && file.size() - record.blockOffset >= sizeof header) {
            std::memcpy(&header, file.data() + record.blockOffset, sizeof header);
            std::uint64_t length = sizeof header + header.indexLength;
            if (header.indexLength <= file.size() && length <= file.size() - record.blockOffset) {
                orvex::Sha256Digest digest;
                if (orvex::Sha256Of(file.data() + record.blockOffset, static_cast<std::size_t>(length), &digest)) {
                    std::memcpy(record.indexHash, digest.bytes, sizeof digest.bytes);
                }
            }
        }
    }
    std::memcpy(file.data() + payload::BlockRecordOffsetOf(blockfuzz::kFuzzAreaSize), &record, sizeof record);

    File context{&file};
    payload::BlockSource source{&context, Read, file.size()};
    payload::Block block;
    if (payload::OpenBlock(source, file.data(), blockfuzz::kFuzzAreaSize, &block) != payload::BlockRecordState::kFound) {
        return 0;
    }
    static const std::vector<std::uint8_t> reference = blockfuzz::Reference();
    static std::uint8_t buffer[64 * 1024];
    payload::ItemReader reader;
    payload::BlockItemInfo item;
    for (std::uint32_t i = 0; payload::BlockItem(block, i, &item); ++i) {
        if (!reader.Open(source, item, reference.data(), reference.size())) continue;
        std::int64_t n;
        std::uint64_t total = 0;
        while ((n = reader.Read(buffer, sizeof buffer)) > 0) {
            total += static_cast<std::uint64_t>(n);
            if (total > item.size) std::abort();  // more than the index says
        }
        if ((n == 0) != reader.Verified()) std::abort();
        if (n == 0 && total != item.size) std::abort();
    }
    return 0;
}
