// Archive assignment tables ("multigen.dat", "patch.dat"): records that put a
// logical name into an XFile archive. No header; 42-byte records back to
// back, and a short last record is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

//   offset  width  field
//   0       20     name     logical name, NUL-terminated, lower case
//   20      21     archive  archive file relative to the entry's dir,
//                           NUL-terminated, at most 19 characters; empty
//                           takes an earlier assignment back
//   41      1      cdFlag   non-zero: in the per-CD subfolder while the game
//                           runs from the CD
#pragma pack(push, 1)
struct ArchiveAssignment {
    char name[20];
    char archive[21];
    std::uint8_t cdFlag;
};
#pragma pack(pop)

constexpr std::int32_t kArchiveAssignmentSize = 42;

static_assert(sizeof(ArchiveAssignment) == kArchiveAssignmentSize, "ArchiveAssignment is 42 bytes");
static_assert(offsetof(ArchiveAssignment, name) == 0, "name at 0");
static_assert(offsetof(ArchiveAssignment, archive) == 20, "archive at 20");
static_assert(offsetof(ArchiveAssignment, cdFlag) == 41, "cdFlag at 41");
