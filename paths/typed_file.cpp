/*
 * Places a typed name in a folder, opens it through one of four file interfaces, and turns a
 * failed open into a return value or the end of the process. Each opener has ResolveTypedPath
 * build the path in the shared ResolvedPath buffer and hands a failure to OpenFailed. A later
 * resolve overwrites that buffer, so a path needed beyond it must be copied, as CopyGameFile does.
 * Missing folders are made by moving the process's current drive and folder, which EnsureDirectory
 * notes beforehand and sets back.
 */
#include "paths/typed_file.h"

#include "base/status.h"
#include "base/text_util.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"
#include "xfile/xmem.h"

#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMessageSize = 300;
constexpr int kWorkPathSize = 300;  // EnsureDirectory's and MakeDirChain's copies
constexpr std::int32_t kCopyBlock = 65536;
constexpr std::int32_t kLegacyReopen = 0x8000;  // added to _lopen's flags
constexpr char kTraceFile[] = "tr.pth";
// Type 0 has an empty name in messages, and the quiet bit is clear, so a trace file that cannot be
// opened ends the process.
constexpr std::uint16_t kTraceCode = kKindHd << kFileCodeKindShift;

// The one text buffer the failure messages are formatted into.
char TypedMessage[kMessageSize];

const char* const kTypeNames[] = {
    "", "Hero logic", "Hero sprite", "Game data", "Action data",
    "Wave", "Programm", "Bitmap", "Background",
};

const char* TypeName(std::uint16_t fileCode) {
    unsigned type = fileCode & kFileCodeTypeMask;
    return type < sizeof kTypeNames / sizeof kTypeNames[0] ? kTypeNames[type] : "";
}

// The mask drops the quiet bit that the shift brings down: 0x8200 becomes 0x82 and then kind 2.
int FolderKind(std::uint16_t fileCode) {
    return (fileCode >> kFileCodeKindShift) & kFileCodeKindMask;
}

bool IsQuiet(std::uint16_t fileCode) { return (fileCode & kFileCodeQuiet) != 0; }

// Messages are display texts: a path too long for the buffer is cut there.
[[noreturn]] void FailWith(const char* format, const char* first, const char* second) {
    std::snprintf(TypedMessage, sizeof TypedMessage, format, first, second);
    FatalError(TypedMessage);
}

// After a failed open: the failure value when quiet, else the end of the
// process. path is null when the path was refused as too long.
void OpenFailed(const char* name, std::int32_t flags, std::uint16_t fileCode, const char* path) {
    if (!IsQuiet(fileCode)) ReportOpenFailure(flags, fileCode, path ? path : name);
}

// The noted current drive and folder, for changing back.
struct SavedFolder {
    int drive = 0;
    char path[kWorkPathSize] = {};
};

bool NoteCurrentFolder(SavedFolder* saved) {
    saved->drive = _getdrive();
    return saved->drive >= 1 && CurrentFolderText(saved->path, sizeof saved->path);
}

void ChangeBack(const SavedFolder& saved) {
    _chdrive(saved.drive);
    _chdir(saved.path);
}

// The folder part of a file path into folder[size]: everything before the
// last backslash, or up to and including the last colon. False when there
// is none.
bool FolderPart(char* folder, const char* path) {
    const char* cut = std::strrchr(path, '\\');
    std::size_t n;
    if (cut != nullptr) {
        n = static_cast<std::size_t>(cut - path);
    } else {
        // The colon stays in the result, since it marks a drive: C:A.DAT gives C:, while
        // C:\GAME\A.DAT was already cut to C:\GAME.
        cut = std::strrchr(path, ':');
        if (cut == nullptr) return false;
        n = static_cast<std::size_t>(cut - path) + 1;
    }
    std::memcpy(folder, path, n);
    folder[n] = '\0';
    return true;
}

// Creates the folders below the current one; see EnsureDirectory.
bool CreateFolderPart(char* folder) {
    // C:\GAME\SAVE selects drive 3, goes to the root and walks GAME\SAVE. The current drive and
    // folder may stay moved on success and failure alike, so the caller must set them back.
    char* rest = folder;
    if (rest[0] != '\0' && rest[1] == ':') {
        int letter = std::tolower(static_cast<unsigned char>(rest[0]));
        if (letter < 'a' || letter > 'z' || _chdrive(letter - 'a' + 1) != 0) return false;
        rest += 2;
    }
    if (*rest == '\\') {
        if (_chdir("\\") != 0) return false;
        ++rest;
    }
    return MakeDirChain(rest) == 1;
}

std::int32_t OpenHandleAt(const char* path, std::int32_t flags) {
    if (flags & kOpenCreate) {
        // From here on the runtime opens files in binary mode by default.
        _fmode = _O_BINARY;
        std::remove(path);
        return _open(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    }
    // Access values 0 to 2 equal the runtime's own and pass through. _O_TEXT gives way to
    // _O_BINARY, so bytes are read and written unchanged.
    return _open(path, (flags & ~(kOpenCreate | kOpenAppend | _O_TEXT)) | _O_BINARY);
}

}  // namespace

char* ResolveTypedPath(const char* name, std::uint16_t fileCode, std::int32_t flags) {
    bool fits = false;
    switch (FolderKind(fileCode)) {
        case kKindBaseName: {
            char base[kResolvedPathSize];
            if (!BaseName(base, sizeof base, name)) break;
            // The trace line is written first: writing it uses ResolvedPath.
            if (flags == kOpenCreate) AppendTrace(KindDir1, base);
            fits = ExpandPath(KindDir1, base) == 1;
            break;
        }
        case kKindDir2: fits = ExpandPath(KindDir2, name) == 1; break;
        case kKindDir3: fits = ExpandPath(KindDir3, name) == 1; break;
        case kKindHd: fits = ExpandPath("hd:", name) == 1; break;
        case kKindDir5: fits = ExpandPath(KindDir5, name) == 1; break;
        default: fits = orvex::CopyText(ResolvedPath, sizeof ResolvedPath, name); break;
    }
    if (!fits) {
        ResolvedPath[0] = '\0';
        return nullptr;
    }
    if (flags & (kOpenCreate | kOpenAppend)) EnsureDirectory(ResolvedPath);
    return ResolvedPath;
}

std::int32_t OpenTypedHandle(const char* name, std::int32_t flags, std::uint16_t fileCode) {
    // Passing only the create bit makes the flags exactly kOpenCreate even for kOpenCreate |
    // kOpenReadWrite, so a created kind-1 file still gets its trace line.
    const char* path = ResolveTypedPath(name, fileCode, flags & kOpenCreate);
    std::int32_t handle = path ? OpenHandleAt(path, flags) : kTypedFailure;
    if (handle >= 1) return handle;
    if (handle == 0) _close(0);  // a handle below 1 counts as failure
    OpenFailed(name, flags, fileCode, path);
    return kTypedFailure;
}

std::FILE* OpenTypedStream(const char* name, std::int32_t flags, std::uint16_t fileCode) {
    const char* path = ResolveTypedPath(name, fileCode, flags);
    // Append wins when both bits are set, so existing contents are kept; the access bits have no
    // say in the mode.
    const char* mode = (flags & kOpenAppend) ? "a+t" : (flags & kOpenCreate) ? "w+t" : "rt";
    std::FILE* stream = path ? std::fopen(path, mode) : nullptr;
    if (stream == nullptr) OpenFailed(name, flags, fileCode, path);
    return stream;
}

std::int32_t OpenTypedLegacy(const char* name, std::int32_t flags, std::uint16_t fileCode) {
    const char* path = ResolveTypedPath(name, fileCode, flags & kOpenCreate);
    HFILE file = HFILE_ERROR;
    if (path && (flags & kOpenCreate)) {
        FileCalls.DeleteFileA(path);
        file = _lcreat(path, 0);
    } else if (path) {
        file = _lopen(path, flags | kLegacyReopen);
    }
    if (file == HFILE_ERROR) OpenFailed(name, flags, fileCode, path);
    return file;
}

std::int32_t OpenTypedOf(const char* name, std::int32_t flags, std::uint16_t fileCode) {
    const char* path = ResolveTypedPath(name, fileCode, flags & kOpenCreate);
    HFILE file = HFILE_ERROR;
    if (path) {
        OFSTRUCT of{};
        of.cBytes = sizeof of;
        if (flags & kOpenCreate) {
            FileCalls.DeleteFileA(path);
            // ResolvedPath (at most 99 characters) always fits szPathName.
            orvex::CopyText(of.szPathName, sizeof of.szPathName, path);
            file = FileCalls.OpenFile(path, &of, OF_CREATE | OF_READWRITE);
        } else {
            // The access bits are not consulted: even kOpenRead asks for reading and writing here.
            file = FileCalls.OpenFile(path, &of, OF_READWRITE);
        }
    }
    if (file == HFILE_ERROR) OpenFailed(name, flags, fileCode, path);
    return file;
}

void ReportOpenFailure(std::int32_t flags, std::uint16_t fileCode, const char* path) {
    const char* verb = (flags & kOpenCreate) ? "create" : (flags & kOpenAppend) ? "append" : "find";
    std::snprintf(TypedMessage, sizeof TypedMessage, "Don't %s %s file(%s).", verb,
                  TypeName(fileCode), path);
    FatalError(TypedMessage);
}

std::int32_t CopyGameFile(const char* sourceName, const char* destinationName) {
    // Were both folders the same, equal names would mean one file, and opening the destination
    // deletes what stands there before the source is read.
    if (std::strcmp(KindDir2, KindDir1) == 0) return 0;
    // Taken before anything is opened, so that a lack of memory touches no file.
    auto* buffer = static_cast<char*>(XmemAlloc(kCopyBlock));
    if (buffer == nullptr) return 0;
    // Neither FileCode is quiet, so a failed open ends the process and both handles are valid once
    // these two calls return.
    HFILE source = OpenTypedOf(sourceName, kOpenRead, kKindDir2 << kFileCodeKindShift);
    HFILE destination = OpenTypedOf(destinationName, kOpenCreate | kOpenReadWrite, kKindBaseName << kFileCodeKindShift);
    char destinationPath[kResolvedPathSize];
    orvex::CopyText(destinationPath, sizeof destinationPath, ResolvedPath);

    LONG remaining = _llseek(source, 0, FILE_END);
    _llseek(source, 0, FILE_BEGIN);
    while (remaining > 0) {
        // A file of 150000 bytes goes in chunks of 65536, 65536 and 18928.
        LONG chunk = remaining < kCopyBlock ? remaining : kCopyBlock;
        LONG got = _hread(source, buffer, chunk);
        if (got < 1) break;
        LONG written = _hwrite(destination, buffer, got);
        // This also catches a failed write, which returns -1. Everything is released first because
        // FailWith does not return.
        if (written < got) {
            XmemFree(buffer);
            _lclose(source);
            _lclose(destination);
            FailWith("Don't copy file %s into %s", sourceName, destinationPath);
        }
        remaining -= written;
    }
    XmemFree(buffer);
    _lclose(source);
    _lclose(destination);
    return 1;
}

void EnsureDirectory(const char* path) {
    char folder[kWorkPathSize];
    SavedFolder saved;
    // The length test keeps FolderPart within folder, and the current folder must be known before
    // anything moves it.
    if (std::strlen(path) >= sizeof folder || !NoteCurrentFolder(&saved)) {
        FailWith("Can not create directory %s", path, "");
    }
    if (!FolderPart(folder, path)) return;
    // Entering the folder is the test for its existence, so even success has to be undone.
    if (_chdir(folder) == 0) {
        ChangeBack(saved);
        return;
    }
    bool made = CreateFolderPart(folder);
    // Done before the result is looked at, since FailWith would not come back to do it.
    ChangeBack(saved);
    if (!made) FailWith("Can not create directory %s", path, "");
}

std::int32_t MakeDirChain(const char* relativePath) {
    char work[kWorkPathSize];
    if (!orvex::CopyText(work, sizeof work, relativePath)) return 0;
    char* folder = work;
    while (*folder != '\0') {
        // Each backslash is overwritten with a NUL to split off one folder: GAME\SAVE is entered
        // as GAME, then SAVE. A trailing backslash leaves an empty rest and ends the loop.
        char* rest = std::strchr(folder, '\\');
        if (rest != nullptr) *rest++ = '\0';
        // The second _chdir decides, not _mkdir's result, so a folder that appeared in between
        // still counts. Folders made before a failure stay.
        if (_chdir(folder) != 0 && (_mkdir(folder), _chdir(folder) != 0)) return 0;
        if (rest == nullptr) break;
        folder = rest;
    }
    return 1;
}

// Resolving the trace file overwrites ResolvedPath, so a caller must trace before building its own
// path there. The trace file's kind is 4 and only kind 1 is traced, so this does not call itself
// again.
std::int32_t AppendTrace(const char* folder, const char* name) {
    std::FILE* trace = OpenTypedStream(kTraceFile, kOpenAppend, kTraceCode);
    if (trace == nullptr) return EOF;
    int printed = std::fprintf(trace, "%-19s  %s\n", name, folder);
    int closed = std::fclose(trace);
    return printed < 0 ? EOF : closed;
}

std::int32_t TraceName(const char* name) { return AppendTrace(KindDir1, name); }

std::uint32_t TypedFileTime(const char* name, std::uint16_t fileCode) {
    // The added quiet bit turns a missing file into the result 0 instead of the end of the
    // process.
    std::int32_t handle = OpenTypedHandle(name, kOpenRead, fileCode | kFileCodeQuiet);
    if (handle < 1) return 0;
    std::uint32_t result = 0;
    FILETIME written, local;
    WORD date = 0, time = 0;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    if (_filelength(handle) > 0 && FileCalls.GetFileTime(file, nullptr, nullptr, &written) &&
        FileTimeToLocalFileTime(&written, &local) && FileTimeToDosDateTime(&local, &date, &time)) {
        // Date 0x2821 and time 0x6000 give 0x28216000. With the date on top, a later time is the
        // greater number.
        result = (static_cast<std::uint32_t>(date) << 16) | time;
    }
    // _close also closes the Win32 handle that file refers to.
    _close(handle);
    return result;
}
