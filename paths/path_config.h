// Game path configuration: the process-wide path state read from the game's
// ini files, the logical-name table, name resolution and the archive
// assignment tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One logical file name of the PathTable (in memory only).
struct PathEntry {
    char name[20];          // logical name, lower case; empty marks a free entry
    char dir[80];           // folder of the file, as the "[path]" line gave it
    char archive[20];       // archive file relative to dir; empty: a plain file
    char overridePath[80];  // plain file that stands in for the logical file
    std::uint8_t cdFlag;    // archive lies in the per-CD subfolder of CdDir
};

constexpr int kResolvedPathSize = 100;
constexpr int kDirSize = 40;        // HdDir, CdDir, KindDir1, KindDir5
constexpr int kKindDirWideSize = 80; // KindDir2, KindDir3

// Process-wide path state, zero at start.
extern char ResolvedPath[kResolvedPathSize];
extern char KindDir1[kDirSize];
extern char KindDir2[kKindDirWideSize];
extern char KindDir3[kKindDirWideSize];
extern char KindDir5[kDirSize];
extern char CdDir[kDirSize];
extern char HdDir[kDirSize];
extern std::int16_t CdMode;
extern std::uint8_t CdNumber;         // 1 at start; nothing changes it
extern PathEntry* PathTable;          // one XmemBlock, or null
extern std::int32_t PathTableCount;

// Configuration files.
void ResetPathConfig();
// primary: kPrimaryConfig for the game's own ini, kAdditionalConfig for a
// file read after it ("patch.ini"); only its low byte counts.
constexpr std::int32_t kPrimaryConfig = 1;
constexpr std::int32_t kAdditionalConfig = 0;
constexpr std::int32_t kPrimaryFlagMask = 0xFF;
// 1 when the file was read, 0 when it could not be opened or one of its
// folder texts did not fit its field (such a text is refused, never cut).
std::int32_t LoadPathConfig(const char* path, std::int32_t primary);

// What the last load refused because it does not fit one of the game's own
// fixed fields: the text as the load held it (cut for display) and the most
// characters the field takes. Empty text when that load refused nothing of
// the kind. Every LoadPathConfig and LoadArchiveAssignments starts it afresh.
constexpr std::size_t kRefusedPathSize = 260;  // a full path of 259 characters and its NUL
struct PathRefusal {
    char text[kRefusedPathSize];
    std::int32_t limit;
};
extern PathRefusal RefusedPath;
// Reads one "[path]" section starting at sectionStart and leaves the file at
// the line that ends it. 1 when every new name was taken as written, 0 when a
// folder text did not fit or the table could not be made.
std::int32_t LoadPathSection(std::FILE* file, long sectionStart);
void FreePathTable();
// Lower-cases text[size] and ends it in a backslash unless it is empty or
// ends in a backslash or colon. Returns the new length, or -1 (text only
// lower-cased) when the backslash does not fit.
std::int32_t AppendBackslash(char* text, std::size_t size);

// The current folder as the game writes it: the current drive's letter in
// lower case, ":\", then the folder of that drive without its drive and
// leading backslash. False, with out empty, when it cannot be had or does
// not fit out[size].
bool CurrentFolderText(char* out, std::size_t size);

// Name resolution. Names are trimmed and lower-cased in the caller's buffer.
std::int32_t ResolveName(char* name);            // -1 unknown, 0 plain, 1 archived
// 1 when the name is in the PathTable and the path fits its override field.
std::int16_t SetOverridePath(char* name, const char* path);
void ClearOverridePaths();
std::uint8_t GetCdFlag(char* name);
// Builds ResolvedPath from a folder text ("cd:"/"hd:" prefixes allowed) and a
// file name. Returns 1, or 0 with ResolvedPath empty when it does not fit.
std::int32_t ExpandPath(const char* prefix, const char* name);
// Copies the part of path after its last backslash (or colon) into
// destination[size]. Returns false, leaving destination empty, when it does
// not fit.
bool BaseName(char* destination, std::size_t size, const char* path);

// Archive assignment tables ("multigen.dat", "patch.dat").
std::int32_t LoadArchiveAssignments(const char* path);
struct ArchiveAssignment;
// Copies one record's archive and cdFlag into the entry of its name; a
// record for a name that is not in the table changes nothing. False when its
// archive name is longer than the entry's field: it is refused rather than
// cut into another name.
bool ApplyArchiveAssignment(const ArchiveAssignment& record);
