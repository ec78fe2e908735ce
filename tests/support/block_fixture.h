// Blocks and change lists for tests: a byte vector as the block writer's
// sink and the block reader's source, a content's state as a change list
// names it, and an archive's entries by name. Header only, portable (the
// host and the Wine tests share it); the program links orvex_block_io (or
// the installer's reader), orvex_sha256 and orvex_xfile_image.
#pragma once

#include "base/sha256.h"
#include "payload/block_reader.h"
#include "payload/block_writer.h"
#include "payload/change_list.h"
#include "xfile/archive_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace blockfix {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline bool SinkWrite(void* context, std::uint64_t offset, const void* data, std::size_t n) {
    Bytes& out = *static_cast<Bytes*>(context);
    if (offset + n > out.size()) out.resize(offset + n);
    std::memcpy(out.data() + offset, data, n);
    return true;
}
inline bool SinkCut(void* context, std::uint64_t length) {
    static_cast<Bytes*>(context)->resize(length);
    return true;
}
inline bool SourceRead(void* context, std::uint64_t offset, void* buffer, std::size_t n) {
    const Bytes& file = *static_cast<const Bytes*>(context);
    if (offset > file.size() || n > file.size() - offset) return false;
    std::memcpy(buffer, file.data() + offset, n);
    return true;
}
// The writer's output into file, from its end on.
inline payload::BlockSink SinkOf(Bytes* file) { return {file, SinkWrite, SinkCut}; }
inline payload::BlockSource SourceOf(const Bytes& file) { return {const_cast<Bytes*>(&file), SourceRead, file.size()}; }

inline payload::ContentState StateOf(const std::string& content) {
    payload::ContentState state{true, content.size(), {}};
    EXPECT_TRUE(orvex::Sha256Of(content.data(), content.size(), &state.hash));
    return state;
}
inline const payload::ContentState kAbsent{false, 0, {}};

// The message database's state as a change list names it: the two files'
// sizes added, the SHA-256 of message.dat's size as 8 little-endian bytes,
// then message.dat, then message.str.
inline payload::ContentState DatabaseStateOf(const std::string& dat, const std::string& str) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(static_cast<std::uint64_t>(dat.size()) >> (8 * i));
    payload::ContentState state = StateOf(bytes + dat + str);
    state.size = dat.size() + str.size();
    return state;
}

// The entries of an archive's bytes, by name, as the game reads them.
inline std::map<std::string, std::string> ArchiveEntries(const std::string& archive) {
    XFileHeader header;
    std::map<std::string, std::string> entries;
    if (!xfimage::ReadHeader(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size(), &header)) {
        ADD_FAILURE() << "no archive header";
        return entries;
    }
    for (const xfimage::SlotEntry& slot : xfimage::UsedSlots(header)) {
        entries[slot.name] = archive.substr(static_cast<std::size_t>(slot.start), static_cast<std::size_t>(slot.size));
    }
    return entries;
}

// Writes writer's block at the end of file and its record into the area at
// areaAt (areaSize bytes).
inline void AppendBlock(payload::BlockWriter& writer, Bytes* file, std::size_t areaAt, std::size_t areaSize) {
    payload::BlockSink sink = SinkOf(file);
    payload::BlockRecord record;
    std::string problem;
    ASSERT_TRUE(writer.Write(sink, file->size(), &record, &problem)) << problem;
    ASSERT_TRUE(payload::PutBlockRecord(file->data() + areaAt, areaSize, record));
}

}  // namespace blockfix
