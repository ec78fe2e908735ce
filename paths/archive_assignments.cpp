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
        if (!ApplyArchiveAssignment(record)) {
            result = 0;
            break;
        }
    }
    StreamClose(stream);
    return result;
}
