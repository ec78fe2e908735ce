// Archive and assignment table helpers for the patch tests and the
// end-to-end scenarios: slot fields of archive bytes, the oracle of an entry
// replacement, assignment records and ini lines. Portable (no Win32):
// the patch tests under Wine and the end-to-end scenarios share it.
#pragma once

#include "base/patch_mark.h"
#include "paths/archive_assignment.h"
#include "xfile/archive_image.h"
#include "xfile/xfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace patchtest {

// Archives are laid out by xfimage::BuildArchive (xfile/archive_image.h).
using xfimage::EntryLayout;
using xfimage::BuildArchive;

inline XFileHeader HeaderOf(const std::string& archive) {
    if (archive.size() < sizeof(XFileHeader)) throw std::runtime_error("archive too short");
    XFileHeader header;
    std::memcpy(&header, archive.data(), sizeof header);
    return header;
}

inline void PutHeader(std::string& archive, const XFileHeader& header) {
    std::memcpy(&archive[0], &header, sizeof header);
}

inline std::int32_t SlotSize(const std::string& archive, int slot) {
    return HeaderOf(archive).slots[slot].size;
}

inline std::int32_t SlotStart(const std::string& archive, int slot) {
    return HeaderOf(archive).slots[slot].start;
}

inline std::string SlotName(const std::string& archive, int slot) {
    XFileHeader header = HeaderOf(archive);
    return std::string(header.slots[slot].name, strnlen(header.slots[slot].name, kSlotNameSize));
}

inline void SetSlotSize(std::string& archive, int slot, std::int32_t size) {
    XFileHeader header = HeaderOf(archive);
    header.slots[slot].size = size;
    PutHeader(archive, header);
}

inline void SetSlotStart(std::string& archive, int slot, std::int32_t start) {
    XFileHeader header = HeaderOf(archive);
    header.slots[slot].start = start;
    PutHeader(archive, header);
}

// What an archive looks like once the entry of that name got the new
// content: the front, the content, the back, the entry's new size, every
// later offset moved by the difference, the mark; nothing else changes.
inline std::string ExpectedReplacement(const std::string& archive, const std::string& name,
                                       const std::string& content) {
    XFileHeader header = HeaderOf(archive);
    int found = -1;
    for (int i = 0; i < kSlotCount && found < 0; ++i) {
        if (SlotName(archive, i) == name) found = i;
    }
    if (found < 0) throw std::runtime_error("no entry " + name);
    XFileSlot& slot = header.slots[found];
    std::int32_t start = slot.start;
    std::int32_t difference = static_cast<std::int32_t>(content.size()) - slot.size;
    std::string result = archive.substr(0, start) + content + archive.substr(start + slot.size);
    slot.size = static_cast<std::int32_t>(content.size());
    for (XFileSlot& other : header.slots) {
        if (other.start > start) other.start += difference;
    }
    std::memcpy(header.patchMark, kPatchMark, sizeof header.patchMark);
    PutHeader(result, header);
    return result;
}

// One record of an archive assignment table.
inline std::string Assignment(const std::string& name, const std::string& archive,
                              std::uint8_t cdFlag = 0) {
    ArchiveAssignment record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
    std::memcpy(record.archive, archive.data(),
                std::min(archive.size(), sizeof record.archive - 1));
    record.cdFlag = cdFlag;
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// A "[path]" line: the name in columns 1-19, a separator, the folder.
inline std::string PathLine(const std::string& name, const std::string& folder) {
    std::string line = name;
    line.resize(19, ' ');
    return line + " " + folder;
}

// Joins lines with CR LF.
inline std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

}  // namespace patchtest
