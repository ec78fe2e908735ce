#include "tools/orvex-pack/pack_area.h"

#include "payload/block_format.h"
#include "payload/payload_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvexpack {

namespace {

constexpr std::size_t kEntryHeader = sizeof(payload::PayloadEntry);

// Every position of needle in file, in order.
std::vector<std::size_t> FindAll(const Bytes& file, const char* needle, std::size_t length) {
    // Matches may overlap, since the search resumes one byte after each hit: "aa" in "aaa" is
    // found at 0 and 1.
    std::vector<std::size_t> found;
    auto it = file.begin();
    while (true) {
        it = std::search(it, file.end(), needle, needle + length);
        if (it == file.end()) break;
        found.push_back(static_cast<std::size_t>(it - file.begin()));
        ++it;
    }
    return found;
}

// FillArea calls this to scramble and ParseArea to descramble, so a second pass with the same key
// must restore the bytes. Each entry is processed by itself from its first data byte; headers stay
// plain.
void Scramble(std::uint8_t* data, std::size_t size, const std::string& key) {
    payload::ScrambleEntryData(data, size, key.data(), key.size());
}

std::string Hex(std::uint32_t value) {
    // Eight hex digits plus the NUL: 0x1a2b becomes "00001a2b".
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

// What differs between a tagged area and its record.
std::string IntegrityMismatch(const std::uint8_t* area, std::size_t size) {
    // Called only once CheckIntegrity has reported a broken record. The tests run from the
    // coarsest fault to the finest, and the last message is reached by elimination, when the list
    // can be walked and its length agrees.
    payload::PayloadIntegrity record;
    std::memcpy(&record, area + payload::IntegrityOffsetOf(size), sizeof record);
    std::size_t end = 0;
    if (!payload::FindListEnd(area, payload::MaxSealedEntriesSizeOf(size), &end)) {
        return "the entries run into the record (recorded list length " + std::to_string(record.listLength) + ")";
    }
    if (end != record.listLength) {
        return "the list is " + std::to_string(end) + " bytes long, the record says " +
               std::to_string(record.listLength);
    }
    return "CRC-32 of the list is " + Hex(payload::Crc32(area, end)) + ", the record says " + Hex(record.listCrc);
}

// Reads the entries of an area that starts at file[offset]; false with a
// reason when the bytes are not a well-formed filled area.
bool ParseArea(const Bytes& file, std::size_t offset, std::size_t size, const std::string& key,
               std::vector<PackEntry>* entries, payload::IntegrityState* integrity, bool* block,
               std::string* problem) {
    const std::uint8_t* area = file.data() + offset;
    std::size_t pos = 0;
    entries->clear();
    // The integrity record, when there is one, lies in the filler and must
    // hold; an area without it was filled by another tool.
    *integrity = payload::CheckIntegrity(area, size);
    if (*integrity == payload::IntegrityState::kBroken) {
        *problem = "the integrity record does not hold: " + IntegrityMismatch(area, size);
        return false;
    }
    payload::BlockRecord record;
    payload::BlockRecordState blockState = payload::ReadBlockRecord(area, size, &record);
    if (blockState == payload::BlockRecordState::kDamaged) {
        *problem = "the block record is damaged";
        return false;
    }
    *block = blockState == payload::BlockRecordState::kFound;
    while (area[pos] != static_cast<std::uint8_t>(payload::kFiller)) {
        std::string where = "entry " + std::to_string(entries->size() + 1);
        if (pos + kEntryHeader > payload::MaxEntriesSizeOf(size)) {
            *problem = where + " runs past the area";
            return false;
        }
        payload::PayloadEntry header;
        std::memcpy(&header, area + pos, kEntryHeader);
        const void* nul = std::memchr(header.name, 0, payload::kNameSize);
        if (nul == nullptr) {
            *problem = where + " has no terminated name";
            return false;
        }
        std::string name(header.name, static_cast<std::size_t>(static_cast<const char*>(nul) - header.name));
        std::string bad = EntryNameProblem(name, entries->size());
        if (!bad.empty()) {
            *problem = where + ": " + bad;
            return false;
        }
        if (header.size < 0 ||
            static_cast<std::size_t>(header.size) > payload::MaxEntriesSizeOf(size) - pos - kEntryHeader) {
            *problem = where + " (" + name + ") has a size of " + std::to_string(header.size) +
                       " that does not fit the area";
            return false;
        }
        PackEntry entry;
        entry.name = name;
        entry.data.assign(area + pos + kEntryHeader, area + pos + kEntryHeader + header.size);
        Scramble(entry.data.data(), entry.data.size(), key);
        entries->push_back(std::move(entry));
        pos += kEntryHeader + static_cast<std::size_t>(header.size);
    }
    std::size_t fillerEnd = *block ? payload::BlockRecordOffsetOf(size)
                            : *integrity == payload::IntegrityState::kHolds ? payload::IntegrityOffsetOf(size)
                                                                            : payload::EndMarkerOffsetOf(size);
    for (std::size_t i = pos; i < fillerEnd; ++i) {
        if (area[i] != static_cast<std::uint8_t>(payload::kFiller)) {
            *problem = "the filler after the last entry is broken at area offset " + std::to_string(i);
            return false;
        }
    }
    return true;
}

}  // namespace

std::size_t UnfilledAreaSize(const Bytes& file, std::size_t offset) {
    // Testing the offset first keeps the subtraction from wrapping when offset lies beyond the
    // file.
    if (offset > file.size() || file.size() - offset < payload::kMinAreaSize) return 0;
    if (std::memcmp(file.data() + offset, payload::kBeginMarker, payload::kBeginMarkerLength) != 0) return 0;
    std::size_t end = offset + payload::kBeginMarkerLength;
    while (end < file.size() && file[end] == static_cast<std::uint8_t>(payload::kFiller)) ++end;
    // The NUL is part of the marker, so "End" inside a longer word does not match.
    static const char kTail[] = {'E', 'n', 'd', '\0'};
    if (file.size() - end < sizeof kTail || std::memcmp(file.data() + end, kTail, sizeof kTail) != 0) return 0;
    // "Begin", 1000 filler bytes and the four-byte tail make 5 + 1000 + 4 = 1009.
    std::size_t size = end + sizeof kTail - offset;
    return size >= payload::kMinAreaSize ? size : 0;
}

std::vector<std::size_t> FindUnfilledAreas(const Bytes& file) {
    std::vector<std::size_t> areas;
    for (std::size_t at : FindAll(file, payload::kBeginMarker, payload::kBeginMarkerLength)) {
        // The word "Begin" also turns up in ordinary program text; only hits followed by filler
        // and the tail count.
        if (UnfilledAreaSize(file, at) != 0) areas.push_back(at);
    }
    return areas;
}

std::size_t CapacityMark(const Bytes& file) {
    for (std::size_t at : FindAll(file, payload::kCapacityMarkPrefix, payload::kCapacityMarkPrefixLength)) {
        std::size_t value = 0;
        std::size_t i = at + payload::kCapacityMarkPrefixLength;
        std::size_t digits = 0;
        // At most ten digits are read. An eleventh leaves i on a digit instead of the NUL, and the
        // mark is refused. "512" builds up as 5, 51, 512.
        for (; i < file.size() && file[i] >= '0' && file[i] <= '9' && digits < 10; ++i, ++digits) {
            value = value * 10 + (file[i] - '0');
        }
        // A hit that fails here is passed over and the search goes on with the next prefix.
        if (digits > 0 && i < file.size() && file[i] == 0 && value >= payload::kMinAreaSize) return value;
    }
    return 0;
}

std::string ProgramVersion(const Bytes& file) {
    // The resource's key, UTF-16LE with its NUL, is followed (after padding to
    // four bytes) by the fixed part, which begins with its signature.
    static const char kKey[] = "VS_VERSION_INFO";
    std::string key;
    for (std::size_t i = 0; i < sizeof kKey; ++i) key += std::string{kKey[i], '\0'};
    static const std::uint8_t kSignature[4] = {0xBD, 0x04, 0xEF, 0xFE};
    constexpr std::size_t kProductVersion = 16;  // dwProductVersionMS, then LS
    for (std::size_t at : FindAll(file, key.data(), key.size())) {
        for (std::size_t fixed = at + key.size(); fixed <= at + key.size() + 2; fixed += 2) {
            if (fixed + kProductVersion + 8 > file.size() || !std::equal(kSignature, kSignature + 4, &file[fixed])) {
                continue;
            }
            auto word = [&file](std::size_t offset) {
                return static_cast<unsigned>(file[offset] | file[offset + 1] << 8);
            };
            std::size_t ms = fixed + kProductVersion, ls = ms + 4;
            std::string text = std::to_string(word(ms + 2)) + "." + std::to_string(word(ms)) + "." +
                               std::to_string(word(ls + 2));
            if (word(ls) != 0) text += "." + std::to_string(word(ls));
            return text;
        }
    }
    return {};
}

std::string EntryNameProblem(const std::string& name, std::size_t index) {
    // Must come before the C-string check below. ParseArea cuts a name at its first NUL, so an
    // embedded one would read back shortened.
    if (name.find('\0') != std::string::npos) return "name \"" + name + "\" holds a NUL";
    if (const char* why = payload::NameProblem(name.c_str(), name.size())) {
        return "name \"" + name + "\": " + why;
    }
    // The installer takes an area that starts with "Begin" for an unfilled one.
    if (index == 0 && name.compare(0, payload::kBeginMarkerLength, payload::kBeginMarker) == 0) {
        return "name \"" + name + "\": the first entry may not begin with \"Begin\"";
    }
    return {};
}

std::size_t EntryRoom(std::size_t areaSize, bool besideBlock) {
    return besideBlock ? payload::MaxEntriesBesideBlockOf(areaSize) : payload::MaxSealedEntriesSizeOf(areaSize);
}

bool FillArea(Bytes& file, std::size_t offset, const std::vector<PackEntry>& entries,
              const std::string& key, std::string* problem, bool besideBlock) {
    std::size_t size = UnfilledAreaSize(file, offset);
    if (size == 0) {
        *problem = "no unfilled payload area at offset " + std::to_string(offset);
        return false;
    }
    if (besideBlock && !payload::HasBlockRecordPlace(size)) {
        *problem = "the payload area of " + std::to_string(size) + " bytes has no room for a block record";
        return false;
    }
    std::size_t room = EntryRoom(size, besideBlock);
    std::size_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string bad = EntryNameProblem(entries[i].name, i);
        if (!bad.empty()) {
            *problem = bad;
            return false;
        }
        total += kEntryHeader + entries[i].data.size();
    }
    if (total > room) {
        *problem = "the entries take " + std::to_string(total) + " bytes; the area holds at most " +
                   std::to_string(room) + " beside its integrity record" + (besideBlock ? ", the block record" : "") +
                   " and one '.' of filler";
        return false;
    }

    std::uint8_t* area = file.data() + offset;
    if (entries.empty()) std::memset(area, payload::kFiller, payload::kBeginMarkerLength);
    std::size_t pos = 0;
    for (const PackEntry& entry : entries) {
        payload::PayloadEntry header{};
        std::memcpy(header.name, entry.name.data(), entry.name.size());
        header.size = static_cast<std::int32_t>(entry.data.size());
        std::memcpy(area + pos, &header, kEntryHeader);
        pos += kEntryHeader;
        std::copy(entry.data.begin(), entry.data.end(), area + pos);
        Scramble(area + pos, entry.data.size(), key);
        pos += entry.data.size();
    }
    // The rest keeps the filler and "End" of the unfilled area; the record
    // goes into the filler just before "End".
    payload::PayloadIntegrity record;
    std::memcpy(record.tag, payload::kIntegrityTag, payload::kIntegrityTagLength);
    record.listLength = static_cast<std::uint32_t>(pos);
    record.listCrc = payload::Crc32(area, pos);
    std::memcpy(area + payload::IntegrityOffsetOf(size), &record, sizeof record);
    return true;
}

FoundArea ReadArea(const Bytes& file, const std::string& key, std::size_t areaSize) {
    FoundArea result;
    std::size_t size = areaSize != 0 ? areaSize : CapacityMark(file);
    if (size == 0) size = payload::kDefaultAreaSize;
    result.size = size;
    std::size_t unfilled = FindUnfilledAreas(file).size();
    std::size_t valid = 0;
    std::size_t candidates = 0;
    // "End" follows either the filler or the integrity record's tag and fields.
    static const char kTail[] = {'E', 'n', 'd', '\0'};
    const std::size_t endMarkerOffset = payload::EndMarkerOffsetOf(size);
    const std::size_t recordBeforeEnd = endMarkerOffset - payload::IntegrityOffsetOf(size);
    for (std::size_t endMarker : FindAll(file, kTail, sizeof kTail)) {
        if (endMarker < endMarkerOffset) continue;
        bool afterFiller = file[endMarker - 1] == static_cast<std::uint8_t>(payload::kFiller);
        bool afterRecord = std::memcmp(file.data() + endMarker - recordBeforeEnd, payload::kIntegrityTag,
                                       payload::kIntegrityTagLength) == 0;
        if (!afterFiller && !afterRecord) continue;
        std::size_t offset = endMarker - endMarkerOffset;
        if (UnfilledAreaSize(file, offset) == size) continue;  // counted as unfilled
        ++candidates;
        std::vector<PackEntry> entries;
        payload::IntegrityState integrity = payload::IntegrityState::kNone;
        bool block = false;
        std::string problem;
        if (ParseArea(file, offset, size, key, &entries, &integrity, &block, &problem)) {
            if (++valid == 1) {
                result.offset = offset;
                result.entries = std::move(entries);
                result.integrity = integrity;
                result.block = block;
            }
        } else if (result.problem.empty()) {
            result.problem = problem;
        }
    }
    if (valid + unfilled > 1) {
        result.state = AreaState::kSeveral;
    } else if (valid == 1) {
        result.state = AreaState::kFilled;
        result.problem.clear();
    } else if (unfilled == 1) {
        result.state = AreaState::kUnfilled;
    } else if (candidates > 0) {
        result.state = AreaState::kDamaged;
    } else {
        result.state = AreaState::kMissing;
    }
    return result;
}

std::uint32_t Crc32(const Bytes& data) { return payload::Crc32(data.data(), data.size()); }

}  // namespace orvexpack
