// The payload area's layout, shared by the installer, the packer and the
// tests. Portable: no Win32.
//
// As built, the area is a text of 600,600 characters and its NUL (with the
// default capacity; the build setting ORVEX_PAYLOAD_CAPACITY sets the size of
// the whole area, and every offset below follows from it):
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

#include "base/device_name.h"
#include "payload/payload_capacity.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace payload {

constexpr std::size_t kDefaultAreaSize = 600601;
constexpr std::size_t kAreaSize = ORVEX_PAYLOAD_CAPACITY;  // of this build
constexpr char kBeginMarker[] = "Begin";
constexpr std::size_t kBeginMarkerLength = 5;
constexpr char kEndMarker[] = "End";
constexpr std::size_t kEndMarkerLength = 3;
constexpr char kFiller = '.';
constexpr std::size_t kFillerOffset = kBeginMarkerLength;

// Offsets in an area of areaSize bytes. Entries may take at most
// MaxEntriesSizeOf bytes, so that one '.' of filler always follows the last
// entry and ends the list.
constexpr std::size_t EndMarkerOffsetOf(std::size_t areaSize) { return areaSize - 1 - kEndMarkerLength; }
constexpr std::size_t MaxEntriesSizeOf(std::size_t areaSize) { return EndMarkerOffsetOf(areaSize) - 1; }

constexpr std::size_t kEndMarkerOffset = EndMarkerOffsetOf(kAreaSize);    // 600,597
constexpr std::size_t kFillerLength = kEndMarkerOffset - kFillerOffset;  // 600,592
constexpr std::size_t kMaxEntriesSize = MaxEntriesSizeOf(kAreaSize);     // 600,596

// The program carries the size of its area as a text beside it, prefix and
// decimal digits, so the tools find a filled area of any build.
constexpr char kCapacityMarkPrefix[] = "OrvexPayloadCapacity=";
constexpr std::size_t kCapacityMarkPrefixLength = sizeof kCapacityMarkPrefix - 1;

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
static_assert(kAreaSize != kDefaultAreaSize || kFillerLength == 600592, "filler length");
static_assert(kAreaSize != kDefaultAreaSize || kMaxEntriesSize == 600596, "room for entries");

// The integrity record: the packer writes it into the filler just before
// "End", where no reader of the list looks. It holds the length of the entry
// list (from offset 0 to the '.' that ends it) and the CRC-32 of the list's
// bytes as stored, so that an area damaged after packing is refused before
// anything is written. Only '.' filler at the record's place, or an entry
// list that covers the place (an area filled by another tool), means "no
// record": any other bytes there are a record that must hold, so that a
// damaged tag does not switch the check off.
//
//   offset in record  width    field
//   0                 4 bytes  tag "Chk1"
//   4                 4 bytes  list length, 32-bit unsigned, little-endian
//   8                 4 bytes  CRC-32 of the list's bytes, little-endian
#pragma pack(push, 1)
struct PayloadIntegrity {
    char tag[4];
    std::uint32_t listLength;
    std::uint32_t listCrc;
};
#pragma pack(pop)

static_assert(sizeof(PayloadIntegrity) == 12, "PayloadIntegrity is 12 bytes");
static_assert(offsetof(PayloadIntegrity, tag) == 0, "tag at 0");
static_assert(offsetof(PayloadIntegrity, listLength) == 4, "listLength at 4");
static_assert(offsetof(PayloadIntegrity, listCrc) == 8, "listCrc at 8");

constexpr char kIntegrityTag[] = "Chk1";
constexpr std::size_t kIntegrityTagLength = 4;
constexpr std::size_t IntegrityOffsetOf(std::size_t areaSize) {
    return EndMarkerOffsetOf(areaSize) - sizeof(PayloadIntegrity);
}
// What the packer may fill when it writes the record: one '.' of filler
// still ends the list before the record.
constexpr std::size_t MaxSealedEntriesSizeOf(std::size_t areaSize) { return IntegrityOffsetOf(areaSize) - 1; }
constexpr std::size_t kIntegrityOffset = IntegrityOffsetOf(kAreaSize);            // 600,585
constexpr std::size_t kMaxSealedEntriesSize = MaxSealedEntriesSizeOf(kAreaSize);  // 600,584

// The smallest area: "Begin", the record with one '.' before it, "End", NUL.
constexpr std::size_t kMinAreaSize = kBeginMarkerLength + 1 + sizeof(PayloadIntegrity) + kEndMarkerLength + 1;

static_assert(kAreaSize >= kMinAreaSize, "the payload area holds at least its markers and record");
static_assert(kAreaSize != kDefaultAreaSize || kIntegrityOffset == 600585, "record just before \"End\"");
static_assert(kAreaSize != kDefaultAreaSize || kMaxSealedEntriesSize == 600584,
              "room for entries beside the record");

// CRC-32 (the polynomial of zip and PNG), four bits at a time through a
// 16-entry table built at compile time: a byte-wide table would cost the
// program 1 KiB.
struct Crc32Table {
    std::uint32_t values[16];
};

constexpr Crc32Table MakeCrc32Table() {
    Crc32Table table{};
    for (std::uint32_t i = 0; i < 16; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 4; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table.values[i] = c;
    }
    return table;
}

inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    static constexpr Crc32Table kTable = MakeCrc32Table();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc = kTable.values[(crc ^ data[i]) & 0xFu] ^ (crc >> 4);
        crc = kTable.values[(crc ^ (data[i] >> 4)) & 0xFu] ^ (crc >> 4);
    }
    return crc ^ 0xFFFFFFFFu;
}

// Where the entry list of an area ends, walking the size
// fields from offset 0: the offset of the '.' that ends it. False when an
// entry's header or data would reach beyond maxEntries bytes.
inline bool FindListEnd(const std::uint8_t* area, std::size_t maxEntries, std::size_t* end) {
    std::size_t pos = 0;
    while (area[pos] != static_cast<std::uint8_t>(kFiller)) {
        if (pos + sizeof(PayloadEntry) > maxEntries) return false;
        std::int32_t size;
        std::memcpy(&size, area + pos + offsetof(PayloadEntry, size), sizeof size);
        if (size < 0 || static_cast<std::size_t>(size) > maxEntries - (pos + sizeof(PayloadEntry))) return false;
        pos += sizeof(PayloadEntry) + static_cast<std::size_t>(size);
    }
    *end = pos;
    return true;
}

enum class IntegrityState { kNone, kHolds, kBroken };

// Checks area (areaSize bytes, as stored) against its integrity record:
// kNone when the record's place holds only filler, or is not tagged and the
// entry list covers it; kHolds when the list ends exactly at the recorded
// length, every size within the room beside the record, and its CRC-32
// matches; kBroken otherwise.
inline IntegrityState CheckIntegrity(const std::uint8_t* area, std::size_t areaSize = kAreaSize) {
    PayloadIntegrity record;
    const std::size_t place = IntegrityOffsetOf(areaSize);
    std::memcpy(&record, area + place, sizeof record);
    std::size_t end = 0;
    if (std::memcmp(record.tag, kIntegrityTag, kIntegrityTagLength) != 0) {
        std::size_t i = 0;
        while (i < sizeof record && area[place + i] == static_cast<std::uint8_t>(kFiller)) ++i;
        if (i == sizeof record) return IntegrityState::kNone;
        return FindListEnd(area, MaxEntriesSizeOf(areaSize), &end) && end > place ? IntegrityState::kNone
                                                                                 : IntegrityState::kBroken;
    }
    std::size_t room = MaxSealedEntriesSizeOf(areaSize);
    if (record.listLength > room || !FindListEnd(area, room, &end) ||
        end != record.listLength || Crc32(area, end) != record.listCrc) {
        return IntegrityState::kBroken;
    }
    return IntegrityState::kHolds;
}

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
// drops trailing dots from a component ("..." reads as ".."), and so is a
// component that names a device ("con" would be written to the console).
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
        if (orvex::IsDeviceName(name + start, n)) return "name with a Windows device name as a component";
        start = i + 1;
    }
    return nullptr;
}

}  // namespace payload
