// An output of the message compiler held in memory, for the native tests
// and the fuzzer. Seeking past the end and writing there fills the gap with
// zeros, as a file does. failAfter makes the Nth and every later write fail.
#pragma once

#include "messages/message_compiler_core.h"

#include <cstring>
#include <vector>

class MemoryOutput : public MessageOutput {
public:
    std::int32_t Write(const void* data, std::int32_t count) override {
        if (failAfter >= 0 && writes >= failAfter) return -9;
        ++writes;
        if (count <= 0) return 0;
        std::size_t end = pos + static_cast<std::size_t>(count);
        if (bytes.size() < end) bytes.resize(end, 0);
        std::memcpy(bytes.data() + pos, data, static_cast<std::size_t>(count));
        pos = end;
        return count;
    }
    std::int32_t Seek(std::int32_t offset) override {
        if (offset < 0) return -4;
        pos = static_cast<std::size_t>(offset);
        return offset;
    }

    // Empty again, keeping the memory: an output reused from one input to
    // the next spares the fuzzer the page faults of a fresh large file.
    void Reset() {
        bytes.clear();
        pos = 0;
        writes = 0;
        failAfter = -1;
    }

    std::vector<char> bytes;
    std::size_t pos = 0;
    int writes = 0;
    int failAfter = -1;
};
