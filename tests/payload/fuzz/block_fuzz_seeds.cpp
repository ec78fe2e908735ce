// Writes the block reader fuzzer's seeds into the folder given: blocks made
// by BlockWriter (payload files stored and compressed; a change list with a
// delta and whole content) in the fuzz input layout.
#include "tests/payload/fuzz/block_fuzz.h"

#include "payload/block_writer.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes may overlap or extend what is there but not leave a gap: an offset past the current end
// is refused.
bool SinkWrite(void* context, std::uint64_t offset, const void* data, std::size_t n) {
    Bytes& out = *static_cast<Bytes*>(context);
    if (offset > out.size()) return false;
    if (offset + n > out.size()) out.resize(offset + n);
    std::memcpy(out.data() + offset, data, n);
    return true;
}

bool SinkCut(void* context, std::uint64_t length) {
    static_cast<Bytes*>(context)->resize(length);
    return true;
}

// The line is 19 characters long, so the index never reaches the literal's closing NUL. Its
// repetition gives the compressor something to shorten.
Bytes Text(std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; b.size() < n; ++i) b.push_back(static_cast<std::uint8_t>("grass stone water\r\n"[i % 19]));
    return b;
}

bool Seed(payload::BlockWriter& writer, const std::string& path) {
    Bytes file = blockfuzz::EmptyArea();
    payload::BlockSink sink{&file, SinkWrite, SinkCut};
    payload::BlockRecord record;
    std::string problem;
    // The block is placed at file.size(), directly behind the area. The copy below relies on that
    // when it takes everything from kFuzzAreaSize on.
    if (!writer.Write(sink, file.size(), &record, &problem)) {
        std::fprintf(stderr, "block_fuzz_seeds: %s\n", problem.c_str());
        return false;
    }
    // Parentheses matter: this is one byte of value 1, while braces would make two bytes.
    Bytes input(1, 1);  // mode: the hash made to match
    const auto* r = reinterpret_cast<const std::uint8_t*>(&record);
    input.insert(input.end(), r, r + sizeof record);
    input.insert(input.end(), file.begin() + blockfuzz::kFuzzAreaSize, file.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    return static_cast<bool>(out);
}

}  // namespace

// Exits with 2 for wrong arguments and 1 when a seed could not be made; a failed first seed leaves
// the second unwritten.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    std::string problem;
    payload::BlockWriter files;
    files.AddBytes(payload::kRolePayloadFile, "data\\maps\\a.map", Text(3000), payload::CodecChoice::kZstd, &problem);
    files.AddBytes(payload::kRolePayloadFile, "b.bin", Bytes(40, 7), payload::CodecChoice::kStored, &problem);
    files.AddBytes(payload::kRolePayloadFile, "empty", {}, payload::CodecChoice::kBest, &problem);
    payload::BlockWriter list;
    // Plain text under the change list's role, not a list laid out by WriteChangeList.
    list.AddBytes(payload::kRoleChangeList, "changes", Text(100), payload::CodecChoice::kBest, &problem);
    // The callback supplies both sides of the delta, which differ in a single byte out of 20000.
    list.AddDelta("delta",
                  [](Bytes* content, Bytes* reference, std::string*) {
                      *reference = blockfuzz::Reference();
                      *content = *reference;
                      (*content)[500] ^= 1;
                      return true;
                  },
                  &problem);
    list.AddBytes(payload::kRoleContent, "whole", Text(2000), payload::CodecChoice::kZstd, &problem);
    return Seed(files, dir + "/files") && Seed(list, dir + "/list") ? 0 : 1;
}
