// XFile archives as bytes, for host tools and tests: building a new archive
// image, reading its directory back and checking its structure. Portable
// (no Win32) and built in both trees; the installer itself reads archives
// through xfile.h and never links this.
#pragma once

#include "base/patch_mark.h"
#include "xfile/xfile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xfimage {

using Bytes = std::vector<std::uint8_t>;

// One used slot of a directory.
struct SlotEntry {
    int index = 0;
    std::string name;  // up to its NUL (or all 20 bytes when it has none)
    std::int32_t start = 0;
    std::int32_t size = 0;
};

// An entry of an archive to build.
struct NewEntry {
    std::string name;
    Bytes data;
};

// An entry of an archive laid out as described (BuildArchive), for tests and sample
// data that also need unusual archives. The defaults are what the game's
// own writer leaves in a slot.
struct EntryLayout {
    std::string name;     // copied into the slot, at most its 20 bytes (no NUL then)
    std::string content;
    int slot = -1;        // -1: the slot after the previous entry's (0 for the first)
    std::int16_t extractState = kExtractDone;
    std::uint32_t mode = kModeCreatedEntry;
};

// The bytes of an archive whose header (zeroed, with the signature, the
// patch mark when marked, and extractCursor) is followed by the entries'
// contents back to back in the order given. Nothing is checked: a slot out
// of range is skipped, names and sizes are taken as they come.
std::string BuildArchive(const std::vector<EntryLayout>& entries, bool marked = false,
                         std::int16_t extractCursor = 0);

// The header at the front of an image; false when the image is shorter.
bool ReadHeader(const std::uint8_t* data, std::size_t size, XFileHeader* header);

// The used slots (name not beginning with NUL), in index order.
std::vector<SlotEntry> UsedSlots(const XFileHeader& header);

// The first used slot of that name, as the game looks entries up; null when
// there is none.
const SlotEntry* FindEntry(const std::vector<SlotEntry>& slots, const std::string& name);

bool IsMarked(const XFileHeader& header);

// Why name cannot be the name of an entry of a new archive, or empty. Names
// are stored as given; the game looks entries up by lower-case names.
std::string EntryNameProblem(const std::string& name);

// Why entries of these names and sizes cannot make one archive, or empty:
// a refused name, a duplicate name, more than 500 entries, or a file past
// 32-bit offsets.
std::string LayoutProblem(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes);

// The header of a new archive of entries of these names and sizes: zeroed,
// with the signature; slot i holds entry i, contents back to back in the
// order given. False with the reason of LayoutProblem, *header untouched.
bool BuildHeader(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes,
                 XFileHeader* header, std::string* problem);

// Lays the entries out after a zeroed header with the signature: slot i
// holds entry i, contents back to back in the order given. False with the
// reason of LayoutProblem, *image untouched.
bool BuildImage(const std::vector<NewEntry>& entries, Bytes* image, std::string* problem);

// Every broken structural rule of an archive of fileSize bytes whose header
// (or as much of it as the file holds) is given: the signature, used slots'
// names ended by a NUL, spans inside the file and behind the header, no two
// spans overlapping. Empty when the archive is sound.
std::vector<std::string> CheckStructure(const XFileHeader& header, std::uint64_t fileSize);

}  // namespace xfimage
