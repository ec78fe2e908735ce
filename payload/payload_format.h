// The payload area's layout, shared by the installer, the packer and the
// tests. Portable: no Win32.
//
// As built, the area is a text of 600,600 characters and its NUL:
//
//   offset   length   content
//   0        5        "Begin"
//   5        600,592  '.' filler
//   600,597  3        "End"
//   600,600  1        NUL
//
// A filled area holds PayloadEntry records from offset 0, back to back with
// no alignment, each followed by its data; then what is left of the '.'
// filler and the closing "End". The list ends where an entry would begin
// whose first byte is '.'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace payload {

constexpr std::size_t kAreaSize = 600601;
constexpr char kBeginMarker[] = "Begin";
constexpr std::size_t kBeginMarkerLength = 5;
constexpr char kEndMarker[] = "End";
constexpr std::size_t kEndMarkerLength = 3;
constexpr char kFiller = '.';
constexpr std::size_t kFillerOffset = kBeginMarkerLength;
constexpr std::size_t kEndMarkerOffset = kAreaSize - 1 - kEndMarkerLength;  // 600,597
constexpr std::size_t kFillerLength = kEndMarkerOffset - kFillerOffset;     // 600,592

// Entries may take at most this many bytes, so that one '.' of filler
// always follows the last entry and ends the list.
constexpr std::size_t kMaxEntriesSize = kEndMarkerOffset - 1;  // 600,596

// Data is scrambled and written in blocks of this size; the key position
// starts again at every block.
constexpr std::size_t kBlockSize = 10240;

constexpr std::size_t kNameSize = 20;      // 19 characters and the NUL
constexpr std::size_t kMaxNameLength = kNameSize - 1;
constexpr std::size_t kKeyLength = 19;     // length of the build's key

// Offsets inside one entry:
//   0   20 bytes  name, NUL-terminated; bytes after the NUL are not read
//   20   4 bytes  size of the data, 32-bit signed, little-endian
//   24   size     data, scrambled
#pragma pack(push, 1)
struct PayloadEntry {
    char name[kNameSize];
    std::int32_t size;
};
#pragma pack(pop)

static_assert(sizeof(PayloadEntry) == 24, "PayloadEntry is 24 bytes");
static_assert(offsetof(PayloadEntry, name) == 0, "name at 0");
static_assert(offsetof(PayloadEntry, size) == 20, "size at 20");
static_assert(kFillerLength == 600592, "filler length");
static_assert(kMaxEntriesSize == 600596, "room for entries");

// Combines n bytes of one block with the key: byte i with key character
// i mod keyLength. The same call scrambles and descrambles. The caller
// splits an entry's data into kBlockSize blocks, so the key restarts at 0
// at each block.
inline void ScrambleBlock(std::uint8_t* data, std::size_t n, const char* key,
                          std::size_t keyLength) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = static_cast<std::uint8_t>(data[i] ^ static_cast<std::uint8_t>(key[k]));
        if (++k == keyLength) k = 0;
    }
}

// Scrambles (or descrambles) a whole entry's data, block by block.
inline void ScrambleEntryData(std::uint8_t* data, std::size_t size, const char* key,
                              std::size_t keyLength) {
    while (size > 0) {
        std::size_t n = size < kBlockSize ? size : kBlockSize;
        ScrambleBlock(data, n, key, keyLength);
        data += n;
        size -= n;
    }
}

// Why an entry name may not be written below the game folder, or null when
// it may. A name is appended to the folder unchanged, so it must stay a
// relative path below it: no drive letter, no leading separator, no ".."
// component. Components of dots only are refused as a whole, since Win32
// drops trailing dots from a component ("..." reads as "..").
inline const char* NameProblem(const char* name, std::size_t length) {
    if (length == 0) return "empty name";
    if (length > kMaxNameLength) return "name longer than 19 characters";
    if (name[0] == kFiller) return "name begins with '.'";
    if (name[0] == '\\' || name[0] == '/') return "absolute name";
    if (length >= 2 && name[1] == ':') return "absolute name (drive letter)";
    std::size_t start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length && name[i] != '\\' && name[i] != '/') continue;
        std::size_t n = i - start;
        bool dotsOnly = n >= 2;
        for (std::size_t j = start; j < i && dotsOnly; ++j) dotsOnly = name[j] == '.';
        if (dotsOnly) return "name with a \"..\" component";
        if (n == 0) return "name with an empty component";
        start = i + 1;
    }
    return nullptr;
}

}  // namespace payload
