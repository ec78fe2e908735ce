// The packer's core: finding the payload area in a program file, laying
// entries into it, and reading them back. Portable; uses the same layout
// header as the installer.
#pragma once

#include "payload/payload_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvexpack {

using Bytes = std::vector<std::uint8_t>;

struct PackEntry {
    std::string name;  // as stored, with an optional folder part ("data\readme.txt")
    Bytes data;        // plain content
};

// Offsets of every unfilled area ("Begin", filler, "End", NUL) in file,
// whatever its size.
std::vector<std::size_t> FindUnfilledAreas(const Bytes& file);

// The size of the unfilled area at offset, 0 when there is none: the
// capacity of the build the file comes from.
std::size_t UnfilledAreaSize(const Bytes& file, std::size_t offset);

// The area size that the program file names in its capacity mark, 0 when
// it carries none (a build from before the mark).
std::size_t CapacityMark(const Bytes& file);

// The product version of a program file's version resource ("1.0.0"),
// empty when it carries none.
std::string ProgramVersion(const Bytes& file);

// Why name cannot be stored as entry number index (0 first), or empty.
std::string EntryNameProblem(const std::string& name, std::size_t index);

// Lays entries into the unfilled area at offset of file, scrambled with
// key, and writes the integrity record of the list into the filler. With
// besideBlock the entries leave the block record's place free (the caller
// writes the record there). An area without entries gets '.' over its
// "Begin", so that it reads as filled. Returns false with a reason when
// there is no unfilled area there, the entries do not fit it or a name is
// refused; file is then unchanged.
bool FillArea(Bytes& file, std::size_t offset, const std::vector<PackEntry>& entries,
              const std::string& key, std::string* problem, bool besideBlock = false);

// The room for entries in an area of areaSize bytes, beside the integrity
// record and, with besideBlock, the block record.
std::size_t EntryRoom(std::size_t areaSize, bool besideBlock);

enum class AreaState { kFilled, kUnfilled, kMissing, kDamaged, kSeveral };

struct FoundArea {
    AreaState state = AreaState::kMissing;
    std::size_t offset = 0;
    std::size_t size = 0;            // of the area looked for
    std::vector<PackEntry> entries;  // descrambled, when filled
    // kHolds or kNone when filled: an area whose record does not hold is
    // damaged.
    payload::IntegrityState integrity = payload::IntegrityState::kNone;
    bool block = false;              // the area holds a block record
    std::string problem;             // what is damaged
};

// Finds the one filled area of file and reads its entries back. The area's
// size is areaSize, or when that is 0 the one of the file's capacity mark,
// or the default size.
FoundArea ReadArea(const Bytes& file, const std::string& key, std::size_t areaSize = 0);

std::uint32_t Crc32(const Bytes& data);

}  // namespace orvexpack
