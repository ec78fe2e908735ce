// Typed game-file access: the game's file layer opens its typed files by a
// FileCode, which picks the folder the name is placed in and the type named
// in failure messages, and by open flags, which say whether the file is
// created, appended to or opened where it stands.
//
// Failures the caller did not ask to survive end the process through
// FatalError ("Don't %s %s file(%s)."). A path that does not fit
// ResolvedPath is refused, never cut: the open then fails, and its message
// names the file as the caller gave it.
#pragma once

#include <cstdint>
#include <cstdio>

// FileCode: bits 0-7 the file type, bits 8-14 the folder kind, bit 15 quiet.
constexpr std::uint16_t kFileCodeTypeMask = 0x00FF;
constexpr int kFileCodeKindShift = 8;
constexpr std::uint16_t kFileCodeKindMask = 0x7F;
constexpr std::uint16_t kFileCodeQuiet = 0x8000;

// Folder kinds.
constexpr int kKindBaseName = 1;  // KindDir1, base name only
constexpr int kKindDir2 = 2;
constexpr int kKindDir3 = 3;
constexpr int kKindHd = 4;        // the "hd:" prefix: CdDir, then HdDir
constexpr int kKindDir5 = 5;

// Open flags.
constexpr std::int32_t kOpenAccessMask = 0x3;  // one of the three below
constexpr std::int32_t kOpenRead = 0;
constexpr std::int32_t kOpenWrite = 1;
constexpr std::int32_t kOpenReadWrite = 2;
constexpr std::int32_t kOpenCreate = 0x100;
constexpr std::int32_t kOpenAppend = 0x800;    // buffered streams only

constexpr std::int32_t kTypedFailure = -1;     // also HFILE_ERROR

// Builds the typed file's path in ResolvedPath, appending a trace line first
// for a kind-1 file created with flags exactly kOpenCreate, and creating
// missing folders when the flags create or append. Returns ResolvedPath, or
// null (ResolvedPath empty) when the path does not fit.
char* ResolveTypedPath(const char* name, std::uint16_t fileCode, std::int32_t flags);

// The four ways of opening a typed file. On failure each returns its
// failure value when the FileCode is quiet, and otherwise ends the process
// through ReportOpenFailure.
std::int32_t OpenTypedHandle(const char* name, std::int32_t flags, std::uint16_t fileCode);  // runtime handle, -1
std::FILE* OpenTypedStream(const char* name, std::int32_t flags, std::uint16_t fileCode);    // text stream, null
std::int32_t OpenTypedLegacy(const char* name, std::int32_t flags, std::uint16_t fileCode);  // _lopen/_lcreat, -1
std::int32_t OpenTypedOf(const char* name, std::int32_t flags, std::uint16_t fileCode);      // OpenFile, -1

// "Don't <verb> <type> file(<path>)." through FatalError.
[[noreturn]] void ReportOpenFailure(std::int32_t flags, std::uint16_t fileCode, const char* path);

// Copies a kind-2 file into a new kind-1 file. 1 when copied; 0 when the
// two folders are the same text (nothing touched) or no copy buffer could be
// had.
std::int32_t CopyGameFile(const char* sourceName, const char* destinationName);

// Creates every missing folder of the folder part of a file path; ends the
// process ("Can not create directory %s") when that fails. The current
// drive and folder are the same afterwards.
void EnsureDirectory(const char* path);

// Walks the folders of a relative folder path from the current folder,
// creating each missing one, and stays in the deepest. 1 on success, else 0.
std::int32_t MakeDirChain(const char* relativePath);

// Appends "<name padded to 19>  <folder>" to "tr.pth" (folder kind 4).
// Returns the result of closing the trace file.
std::int32_t AppendTrace(const char* folder, const char* name);
std::int32_t TraceName(const char* name);  // AppendTrace with KindDir1

// The file's last-write time as local MS-DOS date (high 16 bits) and time
// (low 16 bits); 0 when the file is missing or empty.
std::uint32_t TypedFileTime(const char* name, std::uint16_t fileCode);
