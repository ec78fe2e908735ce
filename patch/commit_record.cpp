/*
 * Writes and reads the bytes of the commit record, in memory only. WritePart lays out one part as
 * header, items and digest, with PartSize giving the room it needs. ParseRecord runs CheckPart on
 * the preparation part and then on whatever follows it, and hands out pointers into the caller's
 * bytes. NextItem walks those items without checks of its own, so it depends on ParseRecord having
 * accepted the part first.
 */
#include "patch/commit_record.h"

#include <cstring>

namespace commit_record {
namespace {

constexpr std::size_t kTagSize = 4;
using orvex::kSha256Size;

// The Put and Get helpers work byte by byte, so the record is little-endian on any machine and
// fields need no alignment: 300 is stored as 2C 01.
void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put64(std::uint8_t* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

std::uint32_t Get32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    // Runs from the top byte down: 2C 01 00 00 gives 0, 0, 1 and then 1 * 256 + 44 = 300.
    for (int i = 3; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

std::uint64_t Get64(const std::uint8_t* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

bool CarriesHeaders(RecordKind kind) { return kind == RecordKind::kArchiveHeaders; }

// Each part accepts only its own kinds, so a commit step in the preparation part makes that part
// invalid.
bool KnownKind(std::uint8_t kind, bool commitPart) {
    return commitPart ? kind >= 5 && kind <= 8 : kind >= 1 && kind <= 4;
}

// The kinds whose items name no file; every other names one.
bool NamesNoFile(RecordKind kind) {
    return kind == RecordKind::kStagedDatabase || kind == RecordKind::kDatabaseSwap;
}

// Checks the part at bytes (size bytes available): its tag, its items and
// its digest. The part's full size, or 0 when it does not hold.
std::size_t CheckPart(const std::uint8_t* bytes, std::size_t size, const char* tag, std::uint32_t* count) {
    // This minimum of 48 bytes also keeps the subtraction from size below from wrapping.
    if (size < kPartHeaderSize + kSha256Size || std::memcmp(bytes, tag, kTagSize) != 0) return 0;
    *count = Get32(bytes + 4);
    std::uint64_t length = Get64(bytes + 8);
    // Compared by subtraction because length comes from the file: adding 48 to a length near the
    // 64-bit maximum would wrap to a small number and pass.
    if (length > size - kPartHeaderSize - kSha256Size) return 0;
    bool commitPart = std::memcmp(tag, kCommitTag, kTagSize) == 0;
    const std::uint8_t* item = bytes + kPartHeaderSize;
    const std::uint8_t* end = item + length;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // The remaining bytes are tested before the head is read. An inflated count therefore
        // fails once the items run out.
        if (static_cast<std::size_t>(end - item) < kItemHeadSize || !KnownKind(item[0], commitPart)) return 0;
        if (item[1] != 0 || Get16(item + 6) != 0) return 0;
        RecordKind kind = static_cast<RecordKind>(item[0]);
        std::size_t pathLength = Get16(item + 2), secondLength = Get16(item + 4);
        if (pathLength > kRecordPathMax || secondLength > kRecordPathMax) return 0;
        // A path is empty exactly for the two database kinds, and a second path is present exactly
        // for kRename.
        if ((pathLength == 0) != NamesNoFile(kind) || (secondLength != 0) != (kind == RecordKind::kRename)) return 0;
        std::size_t itemSize = kItemHeadSize + pathLength + secondLength + (CarriesHeaders(kind) ? 2 * kHeaderBytes : 0);
        if (static_cast<std::size_t>(end - item) < itemSize) return 0;
        item += itemSize;
    }
    // The items must fill the stated length exactly, as the digest is read from where they end.
    if (item != end) return 0;
    orvex::Sha256Digest digest;
    if (!orvex::Sha256Of(bytes, kPartHeaderSize + length, &digest)) return 0;
    if (std::memcmp(digest.bytes, end, kSha256Size) != 0) return 0;
    return kPartHeaderSize + length + kSha256Size;
}

}  // namespace

std::size_t ItemSize(const RecordItem& item) {
    // A rename with paths of 10 and 8 characters takes 24 + 10 + 8 = 42 bytes; a kArchiveHeaders
    // item with a 10-character path takes 24 + 10 + 2 * 26344 = 52722.
    return kItemHeadSize + item.pathLength + item.secondLength + (CarriesHeaders(item.kind) ? 2 * kHeaderBytes : 0);
}

std::size_t PartSize(const RecordItem* items, std::size_t count) {
    // A part without items is still 48 bytes and valid, so CheckPart's 0 can only mean failure.
    std::size_t size = kPartHeaderSize + kSha256Size;
    for (std::size_t i = 0; i < count; ++i) size += ItemSize(items[i]);
    return size;
}

std::size_t WritePart(const char (&tag)[5], const RecordItem* items, std::size_t count, std::uint8_t* buffer,
                      std::size_t capacity) {
    std::size_t size = PartSize(items, count);
    // Nothing has been written yet when this fails. The later returns of 0 leave a half-filled
    // buffer that must not be used.
    if (size > capacity || count > UINT32_MAX) return 0;
    std::memcpy(buffer, tag, kTagSize);
    Put32(buffer + 4, static_cast<std::uint32_t>(count));
    Put64(buffer + 8, size - kPartHeaderSize - kSha256Size);
    std::uint8_t* at = buffer + kPartHeaderSize;
    for (std::size_t i = 0; i < count; ++i) {
        const RecordItem& item = items[i];
        if (item.pathLength > kRecordPathMax || item.secondLength > kRecordPathMax) return 0;
        // Clears the reserved bytes 1, 6 and 7, which CheckPart requires to be 0.
        std::memset(at, 0, kItemHeadSize);
        at[0] = static_cast<std::uint8_t>(item.kind);
        Put16(at + 2, item.pathLength);
        Put16(at + 4, item.secondLength);
        Put64(at + 8, item.oldSize);
        Put64(at + 16, item.newSize);
        at += kItemHeadSize;
        std::memcpy(at, item.path, item.pathLength);
        at += item.pathLength;
        if (item.secondLength) std::memcpy(at, item.second, item.secondLength);
        at += item.secondLength;
        if (CarriesHeaders(item.kind)) {
            std::memcpy(at, item.oldHeader, kHeaderBytes);
            std::memcpy(at + kHeaderBytes, item.newHeader, kHeaderBytes);
            at += 2 * kHeaderBytes;
        }
    }
    orvex::Sha256Digest digest;
    if (!orvex::Sha256Of(buffer, static_cast<std::size_t>(at - buffer), &digest)) return 0;
    std::memcpy(at, digest.bytes, kSha256Size);
    return size;
}

ParsedRecord ParseRecord(const std::uint8_t* bytes, std::size_t size) {
    ParsedRecord record;
    std::size_t prepared = CheckPart(bytes, size, kPrepareTag, &record.prepareCount);
    // A fresh record is returned because CheckPart may have stored a count before it failed.
    if (prepared == 0) return ParsedRecord{};
    record.state = RecordState::kPrepared;
    record.prepareItems = bytes + kPartHeaderSize;
    // The commit part, when complete, ends the file: anything after it is
    // not of this record.
    if (CheckPart(bytes + prepared, size - prepared, kCommitTag, &record.commitCount) != 0) {
        record.state = RecordState::kCommitted;
        record.commitItems = bytes + prepared + kPartHeaderSize;
    }
    return record;
}

// The texts and headers point into the record's bytes, which must outlive the item. Call it no
// more often than the part's item count, since it does not look for the end.
RecordItem NextItem(const std::uint8_t** cursor) {
    const std::uint8_t* at = *cursor;
    RecordItem item{};
    item.kind = static_cast<RecordKind>(at[0]);
    item.pathLength = Get16(at + 2);
    item.secondLength = Get16(at + 4);
    item.oldSize = Get64(at + 8);
    item.newSize = Get64(at + 16);
    at += kItemHeadSize;
    item.path = reinterpret_cast<const char*>(at);
    at += item.pathLength;
    item.second = reinterpret_cast<const char*>(at);
    at += item.secondLength;
    if (CarriesHeaders(item.kind)) {
        // For other kinds both header pointers stay null from the initialisation above.
        item.oldHeader = at;
        item.newHeader = at + kHeaderBytes;
        at += 2 * kHeaderBytes;
    }
    *cursor = at;
    return item;
}

}  // namespace commit_record
