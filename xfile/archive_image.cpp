/*
 * Builds XFile archives in memory, a fixed table of slots followed by the contents, and reads or
 * checks such a table. BuildImage relies on BuildHeader, which lets LayoutProblem judge names and
 * sizes before anything is written, while BuildArchive lays out whatever it is given. Both routes
 * start from EmptyHeader and fill slots through PutSlot, which needs the slots zeroed. For
 * reading, UsedSlots turns a header into a list that FindEntry searches; CheckStructure goes to
 * the raw slots instead, since it must also report broken ones. Nothing is kept between calls.
 */
#include "xfile/archive_image.h"

#include "base/device_name.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace xfimage {

namespace {

std::string SlotName(const XFileSlot& slot) {
    // The length is bounded by the field because a name may fill all 20 bytes without a NUL; plain
    // construction from the pointer would then read on into the next fields.
    return std::string(slot.name, strnlen(slot.name, sizeof slot.name));
}

std::string Where(int index, const XFileSlot& slot) {
    return "slot " + std::to_string(index) + " (" + SlotName(slot) + ")";
}

// A zeroed header with the signature (and the mark when marked).
XFileHeader EmptyHeader(bool marked, std::int16_t extractCursor) {
    XFileHeader header;
    // With every name starting with NUL, all slots count as free until PutSlot fills them.
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.signature, kXFileSignature, sizeof header.signature);
    if (marked) std::memcpy(header.patchMark, kPatchMark, sizeof header.patchMark);
    header.extractCursor = extractCursor;
    return header;
}

// The name takes at most the slot's 20 bytes; a shorter one keeps the NUL
// of the zeroed slot.
void PutSlot(XFileSlot* slot, const std::string& name, std::uint64_t size, std::uint64_t start,
             std::uint32_t mode, std::int16_t extractState) {
    std::memcpy(slot->name, name.data(), std::min(name.size(), sizeof slot->name));
    slot->mode = mode;
    // The narrowing keeps the value only up to INT32_MAX. BuildHeader makes sure of that through
    // LayoutProblem; BuildArchive leaves it to its caller.
    slot->size = static_cast<std::int32_t>(size);
    slot->start = static_cast<std::int32_t>(start);
    slot->extractState = extractState;
}

}  // namespace

bool ReadHeader(const std::uint8_t* data, std::size_t size, XFileHeader* header) {
    if (size < sizeof(XFileHeader)) return false;
    // Copied rather than cast, since data need not be aligned for the header's fields.
    std::memcpy(header, data, sizeof *header);
    return true;
}

std::vector<SlotEntry> UsedSlots(const XFileHeader& header) {
    std::vector<SlotEntry> used;
    for (int i = 0; i < kSlotCount; ++i) {
        const XFileSlot& slot = header.slots[i];
        // A free slot is skipped and does not end the scan, as used slots may follow a gap. The
        // index stored is therefore the slot's own, not its place in the result.
        if (slot.name[0] == '\0') continue;
        used.push_back({i, SlotName(slot), slot.start, slot.size});
    }
    return used;
}

const SlotEntry* FindEntry(const std::vector<SlotEntry>& slots, const std::string& name) {
    for (const SlotEntry& slot : slots) {
        // The pointer refers into the caller's vector and holds only while that vector lives and
        // is not changed.
        if (slot.name == name) return &slot;
    }
    return nullptr;
}

bool IsMarked(const XFileHeader& header) {
    return std::memcmp(header.patchMark, kPatchMark, sizeof kPatchMark) == 0;
}

std::string EntryNameProblem(const std::string& name) {
    if (name.empty()) return "empty entry name";
    // A slot's name is read up to its first NUL, so a name with one inside would come back
    // shortened and could equal another entry's.
    if (name.find('\0') != std::string::npos) return "entry name \"" + name + "\" holds a NUL";
    if (name.size() >= static_cast<std::size_t>(kSlotNameSize)) {
        return "entry name \"" + name + "\" has " + std::to_string(name.size()) +
               " characters; at most 19 fit a slot";
    }
    // Tools extract entries under their names, and the game may too.
    if (orvex::IsDeviceName(name.data(), name.size())) {
        return "entry name \"" + name + "\" is a Windows device name";
    }
    return {};
}

std::string LayoutProblem(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes) {
    // Keeps BuildHeader's index into the slots in range, as it gives entry i slot i.
    if (names.size() > static_cast<std::size_t>(kSlotCount)) {
        return std::to_string(names.size()) + " entries; an archive holds at most 500";
    }
    std::set<std::string> seen;
    std::uint64_t end = kXFileHeaderSize;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string bad = EntryNameProblem(names[i]);
        if (!bad.empty()) return bad;
        if (!seen.insert(names[i]).second) return "entry name \"" + names[i] + "\" given twice";
        end += sizes[i];
    }
    // end is the size of the whole file, header included, summed in 64 bits. When it fits, every
    // single start and size fits its signed 32-bit field as well, so no entry needs a test of its
    // own.
    if (end > static_cast<std::uint64_t>(INT32_MAX)) {
        return "the archive would take " + std::to_string(end) + " bytes; its offsets end at 2147483647";
    }
    return {};
}

std::string BuildArchive(const std::vector<EntryLayout>& entries, bool marked,
                         std::int16_t extractCursor) {
    XFileHeader header = EmptyHeader(marked, extractCursor);
    std::string body;
    int next = 0;
    for (const EntryLayout& entry : entries) {
        // An explicit slot also moves the count for those after it: slots -1, 7, -1 give 0, 7 and
        // 8. A skipped entry adds no content, so the starts of later ones stay right.
        int index = entry.slot >= 0 ? entry.slot : next;
        next = index + 1;
        if (index >= kSlotCount) continue;
        // Must come before the content is appended: the body's length up to here is what places
        // this entry.
        PutSlot(&header.slots[index], entry.name, entry.content.size(),
                sizeof header + body.size(), entry.mode, entry.extractState);
        body += entry.content;
    }
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body;
}

bool BuildHeader(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes,
                 XFileHeader* header, std::string* problem) {
    *problem = LayoutProblem(names, sizes);
    if (!problem->empty()) return false;
    // Slots as a new archive of the tools has them: mode 0, nothing to extract.
    *header = EmptyHeader(false, 0);
    std::uint64_t start = kXFileHeaderSize;
    for (std::size_t i = 0; i < names.size(); ++i) {
        PutSlot(&header->slots[i], names[i], sizes[i], start, 0, kExtractNone);
        start += sizes[i];
    }
    return true;
}

bool BuildImage(const std::vector<NewEntry>& entries, Bytes* image, std::string* problem) {
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    std::uint64_t end = kXFileHeaderSize;
    for (const NewEntry& entry : entries) {
        names.push_back(entry.name);
        sizes.push_back(entry.data.size());
        end += entry.data.size();
    }
    XFileHeader header;
    if (!BuildHeader(names, sizes, &header, problem)) return false;
    Bytes out(static_cast<std::size_t>(end));
    // The buffer was sized from the same entries, so the header and the copies below fill it
    // exactly. It reaches *image only by the swap at the end.
    std::memcpy(out.data(), &header, sizeof header);
    std::size_t pos = sizeof header;
    for (const NewEntry& entry : entries) {
        std::copy(entry.data.begin(), entry.data.end(), out.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += entry.data.size();
    }
    image->swap(out);
    return true;
}

std::vector<std::string> CheckStructure(const XFileHeader& header, std::uint64_t fileSize) {
    std::vector<std::string> problems;
    if (fileSize < static_cast<std::uint64_t>(kXFileHeaderSize)) {
        problems.push_back("the file has " + std::to_string(fileSize) + " bytes, fewer than the " +
                           std::to_string(kXFileHeaderSize) + " of a header");
        // The slots beyond the end of a short file were never read, so judging them would only add
        // false problems.
        return problems;
    }
    if (std::memcmp(header.signature, kXFileSignature, sizeof kXFileSignature) != 0) {
        problems.push_back("the signature is not \"XFile V1.0 DS:SI\" and its NUL");
    }
    struct Span {
        std::int64_t start, end;
        int index;
    };
    std::vector<Span> spans;
    for (int i = 0; i < kSlotCount; ++i) {
        const XFileSlot& slot = header.slots[i];
        if (slot.name[0] == '\0') continue;
        // No continue here: the span does not depend on the name and is still checked. The span
        // tests below do skip the slot, so it gets at most one of those messages and a bad span
        // never enters the overlap test.
        if (!std::memchr(slot.name, '\0', sizeof slot.name)) {
            problems.push_back(Where(i, slot) + ": the name is not ended by a NUL");
        }
        std::int64_t start = slot.start;
        // Added in 64 bits, so a start near 2147483647 plus a size cannot wrap to a negative end
        // and pass as inside the file.
        std::int64_t end = start + slot.size;
        if (slot.size < 0) {
            problems.push_back(Where(i, slot) + ": negative size " + std::to_string(slot.size));
            continue;
        }
        if (start < kXFileHeaderSize) {
            problems.push_back(Where(i, slot) + ": starts at " + std::to_string(start) +
                               ", inside the header");
            continue;
        }
        if (static_cast<std::uint64_t>(end) > fileSize) {
            problems.push_back(Where(i, slot) + ": span " + std::to_string(start) + "+" +
                               std::to_string(slot.size) + " ends past the file's " +
                               std::to_string(fileSize) + " bytes");
            continue;
        }
        // An empty entry occupies no bytes and so cannot overlap, even when its start lies within
        // another span.
        if (slot.size > 0) spans.push_back({start, end, i});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    // Each span is compared with the furthest-reaching one before it, so a
    // long span that covers several others is caught against each of them.
    std::size_t widest = 0;
    for (std::size_t k = 1; k < spans.size(); ++k) {
        // Spans that merely touch are fine, as end is one past the last byte. With 50000-50900,
        // 50100-50200 and 50300-50400, widest stays on the first and both others are reported
        // against it; comparing neighbours alone would miss the third.
        if (spans[k].start < spans[widest].end) {
            problems.push_back(Where(spans[k].index, header.slots[spans[k].index]) + ": overlaps " +
                               Where(spans[widest].index, header.slots[spans[widest].index]));
        }
        if (spans[k].end > spans[widest].end) widest = k;
    }
    return problems;
}

}  // namespace xfimage
