// One record of an archive assignment table applied to the PathTable.
// Portable: the host tools apply the tables of an install with it.
#include "paths/archive_assignment.h"
#include "paths/path_config.h"
#include "paths/path_table.h"
#include "base/text_util.h"

#include <cstring>

bool ApplyArchiveAssignment(const ArchiveAssignment& record) {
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
