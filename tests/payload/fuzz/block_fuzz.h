// The layout of the block reader's fuzz inputs, shared by the target and the
// seed maker: a program file is an area of kFuzzAreaSize bytes (filler and
// "End") followed by the input's bytes after its head; the head is a mode
// byte and the 56-byte block record, which goes into the area's record
// place. Mode bit 0: the record's index hash is made to match the header
// and index it names, so that the checks behind the hash are reached.
#pragma once

#include "payload/block_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace blockfuzz {

constexpr std::size_t kFuzzAreaSize = 256;
constexpr std::size_t kHead = 1 + sizeof(payload::BlockRecord);

inline std::vector<std::uint8_t> EmptyArea() {
    std::vector<std::uint8_t> area(kFuzzAreaSize, '.');
    std::memcpy(area.data() + kFuzzAreaSize - 4, "End", 4);
    return area;
}

// The old content every delta of the seeds is made against.
inline std::vector<std::uint8_t> Reference() {
    std::vector<std::uint8_t> reference(20000);
    std::uint32_t v = 12345;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        v = v * 1103515245u + 12345u;
        reference[i] = static_cast<std::uint8_t>(i % 7 == 0 ? v >> 16 : 'a' + i % 13);
    }
    return reference;
}

}  // namespace blockfuzz
