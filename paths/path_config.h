// Game path configuration: the process-wide path state read from the game's
// ini files, the logical-name table, name resolution and the archive
// assignment tables.
#pragma once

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
std::int32_t LoadPathConfig(const char* path, std::int32_t primary);
void LoadPathSection(std::FILE* file, long sectionStart);
void FreePathTable();
std::int32_t AppendBackslash(char* text);

// Name resolution. Names are trimmed and lower-cased in the caller's buffer.
std::int32_t ResolveName(char* name);            // -1 unknown, 0 plain, 1 archived
std::int16_t SetOverridePath(char* name, const char* path);
void ClearOverridePaths();
std::uint8_t GetCdFlag(char* name);
void ExpandPath(const char* prefix, const char* name);
std::int32_t FileExists(const char* path);
void BaseName(char* destination, const char* path);

// Archive assignment tables ("multigen.dat", "patch.dat").
std::int32_t LoadArchiveAssignments(const char* path);
