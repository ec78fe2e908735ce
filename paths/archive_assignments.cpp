// Archive assignment tables: fill the archive and cdFlag fields of the
// PathTable's entries.
#include "base/text_util.h"
#include "paths/archive_assignment.h"
#include "paths/named_streams.h"
#include "paths/path_config.h"
#include "paths/path_table.h"

#include <cstring>

namespace {

// Room for the paths the flow passes (its buffers hold 255 characters).
constexpr std::size_t kTablePathSize = 256;

// Applies one record. False when its archive name is longer than the
// entry's field: it is refused rather than cut into another name.
bool ApplyAssignment(const ArchiveAssignment& record) {
    // A name without its NUL is longer than any name of the table.
    if (!std::memchr(record.name, '\0', sizeof record.name)) return true;
    PathEntry* entry = FindPathEntry(record.name);
    if (!entry) return true;  // records never create entries
    if (!std::memchr(record.archive, '\0', sizeof entry->archive)) {
        char name[sizeof record.archive + 1];
        orvex::CutText(name, sizeof name, record.archive);  // the record's field may lack its NUL
        orvex::CutText(RefusedPath.text, sizeof RefusedPath.text, name);
        RefusedPath.limit = static_cast<std::int32_t>(sizeof entry->archive) - 1;
        return false;
    }
    orvex::CopyText(entry->archive, sizeof entry->archive, record.archive);
    entry->cdFlag = record.cdFlag;
    return true;
}

}  // namespace

std::int32_t LoadArchiveAssignments(const char* path) {
    // The open resolves the path like any logical name, which trims and
    // lower-cases it in place: work on a copy.
    RefusedPath = PathRefusal{};
    char name[kTablePathSize];
    if (!orvex::CopyText(name, sizeof name, path)) return 0;
    XStream* stream = nullptr;
    if (StreamOpen(name, kStreamModeReadData, &stream) < 0) {
        StreamClose(stream);
        return 0;
    }
    std::int32_t result = 1;
    ArchiveAssignment record;
    while (StreamRead(stream, &record, kArchiveAssignmentSize) == kArchiveAssignmentSize) {
        if (!ApplyAssignment(record)) {
            result = 0;
            break;
        }
    }
    StreamClose(stream);
    return result;
}
