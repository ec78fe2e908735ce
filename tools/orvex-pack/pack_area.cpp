#include "tools/orvex-pack/pack_area.h"

#include "payload/payload_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvexpack {

namespace {

constexpr std::size_t kEntryHeader = sizeof(payload::PayloadEntry);

const Bytes& UnfilledImage() {
    static const Bytes image = [] {
        Bytes b(payload::kAreaSize, static_cast<std::uint8_t>(payload::kFiller));
        std::memcpy(b.data(), payload::kBeginMarker, payload::kBeginMarkerLength);
        std::memcpy(b.data() + payload::kEndMarkerOffset, payload::kEndMarker, payload::kEndMarkerLength);
        b[payload::kAreaSize - 1] = 0;
        return b;
    }();
    return image;
}

// Every position of needle in file, in order.
std::vector<std::size_t> FindAll(const Bytes& file, const char* needle, std::size_t length) {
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

void Scramble(std::uint8_t* data, std::size_t size, const std::string& key) {
    payload::ScrambleEntryData(data, size, key.data(), key.size());
}

std::string Hex(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

// What differs between a tagged area and its record.
std::string IntegrityMismatch(const std::uint8_t* area) {
    payload::PayloadIntegrity record;
    std::memcpy(&record, area + payload::kIntegrityOffset, sizeof record);
    std::size_t end = 0;
    if (!payload::FindListEnd(area, payload::kMaxSealedEntriesSize, &end)) {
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
bool ParseArea(const Bytes& file, std::size_t offset, const std::string& key,
               std::vector<PackEntry>* entries, payload::IntegrityState* integrity, std::string* problem) {
    const std::uint8_t* area = file.data() + offset;
    std::size_t pos = 0;
    entries->clear();
    // The integrity record, when there is one, lies in the filler and must
    // hold; an area without it was filled by another tool.
    *integrity = payload::CheckIntegrity(area);
    if (*integrity == payload::IntegrityState::kBroken) {
        *problem = "the integrity record does not hold: " + IntegrityMismatch(area);
        return false;
    }
    while (area[pos] != static_cast<std::uint8_t>(payload::kFiller)) {
        std::string where = "entry " + std::to_string(entries->size() + 1);
        if (pos + kEntryHeader > payload::kMaxEntriesSize) {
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
            static_cast<std::size_t>(header.size) > payload::kMaxEntriesSize - pos - kEntryHeader) {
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
    std::size_t fillerEnd = *integrity == payload::IntegrityState::kHolds ? payload::kIntegrityOffset
                                                                          : payload::kEndMarkerOffset;
    for (std::size_t i = pos; i < fillerEnd; ++i) {
        if (area[i] != static_cast<std::uint8_t>(payload::kFiller)) {
            *problem = "the filler after the last entry is broken at area offset " + std::to_string(i);
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::size_t> FindUnfilledAreas(const Bytes& file) {
    const Bytes& image = UnfilledImage();
    std::vector<std::size_t> areas;
    for (std::size_t at : FindAll(file, payload::kBeginMarker, payload::kBeginMarkerLength)) {
        if (file.size() - at >= image.size() &&
            std::memcmp(file.data() + at, image.data(), image.size()) == 0) {
            areas.push_back(at);
        }
    }
    return areas;
}

std::string EntryNameProblem(const std::string& name, std::size_t index) {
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

bool FillArea(Bytes& file, std::size_t offset, const std::vector<PackEntry>& entries,
              const std::string& key, std::string* problem) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string bad = EntryNameProblem(entries[i].name, i);
        if (!bad.empty()) {
            *problem = bad;
            return false;
        }
        total += kEntryHeader + entries[i].data.size();
    }
    if (total > payload::kMaxSealedEntriesSize) {
        *problem = "the entries take " + std::to_string(total) + " bytes; the area holds at most " +
                   std::to_string(payload::kMaxSealedEntriesSize) +
                   " beside its integrity record and one '.' of filler";
        return false;
    }
    if (offset > file.size() || file.size() - offset < payload::kAreaSize) {
        *problem = "the area lies outside the file";
        return false;
    }

    std::uint8_t* area = file.data() + offset;
    std::memcpy(area, UnfilledImage().data(), payload::kAreaSize);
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
    // The rest keeps the filler and "End" of the unfilled image; the record
    // goes into the filler just before "End".
    payload::PayloadIntegrity record;
    std::memcpy(record.tag, payload::kIntegrityTag, payload::kIntegrityTagLength);
    record.listLength = static_cast<std::uint32_t>(pos);
    record.listCrc = payload::Crc32(area, pos);
    std::memcpy(area + payload::kIntegrityOffset, &record, sizeof record);
    return true;
}

FoundArea ReadArea(const Bytes& file, const std::string& key) {
    FoundArea result;
    std::size_t unfilled = FindUnfilledAreas(file).size();
    std::size_t valid = 0;
    std::size_t candidates = 0;
    // "End" follows either the filler or the integrity record's tag and fields.
    static const char kTail[] = {'E', 'n', 'd', '\0'};
    constexpr std::size_t kRecordBeforeEnd = payload::kEndMarkerOffset - payload::kIntegrityOffset;
    for (std::size_t endMarker : FindAll(file, kTail, sizeof kTail)) {
        if (endMarker < payload::kEndMarkerOffset) continue;
        bool afterFiller = file[endMarker - 1] == static_cast<std::uint8_t>(payload::kFiller);
        bool afterRecord = std::memcmp(file.data() + endMarker - kRecordBeforeEnd, payload::kIntegrityTag,
                                       payload::kIntegrityTagLength) == 0;
        if (!afterFiller && !afterRecord) continue;
        std::size_t offset = endMarker - payload::kEndMarkerOffset;
        if (std::memcmp(file.data() + offset, payload::kBeginMarker, payload::kBeginMarkerLength) == 0 &&
            std::memcmp(file.data() + offset, UnfilledImage().data(), payload::kAreaSize) == 0) {
            continue;  // counted as unfilled
        }
        ++candidates;
        std::vector<PackEntry> entries;
        payload::IntegrityState integrity = payload::IntegrityState::kNone;
        std::string problem;
        if (ParseArea(file, offset, key, &entries, &integrity, &problem)) {
            if (++valid == 1) {
                result.offset = offset;
                result.entries = std::move(entries);
                result.integrity = integrity;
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
