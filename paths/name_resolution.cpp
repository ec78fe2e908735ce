// Name resolution: logical names to physical paths in ResolvedPath, through
// the PathTable, override files, archives and the per-CD subfolder.
#include "paths/path_config.h"

#include "base/text_util.h"
#include "paths/path_table.h"
#include "xfile/file_io.h"


#include <cstdio>
#include <cstring>

namespace {

void NormalizeName(char* name) {
    orvex::TrimText(name);
    orvex::LowerText(name);
}

bool EndsInSeparator(const char* text) {
    std::size_t n = std::strlen(text);
    return n > 0 && (text[n - 1] == '\\' || text[n - 1] == ':');
}

// Sets ResolvedPath to first followed by second; empty and false when the
// two do not fit: a path that does not fit is refused, never cut.
bool SetResolvedPath(const char* first, const char* second) {
    if (orvex::CopyText(ResolvedPath, sizeof ResolvedPath, first) &&
        orvex::AppendText(ResolvedPath, sizeof ResolvedPath, second)) {
        return true;
    }
    ResolvedPath[0] = '\0';
    return false;
}

bool UsesCdSubfolder(const PathEntry& entry) {
    return CdMode == 1 && CdNumber > 0 && entry.cdFlag != 0 &&
           std::strncmp(ResolvedPath, CdDir, std::strlen(CdDir)) == 0;
}

// Puts "CD<n>\" right after the CdDir part of ResolvedPath. False when the
// longer path does not fit.
bool InsertCdSubfolder() {
    const char subfolder[] = {'C', 'D', static_cast<char>('0' + CdNumber), '\\'};
    const std::size_t n = sizeof subfolder;
    std::size_t cdLength = std::strlen(CdDir);
    std::size_t length = std::strlen(ResolvedPath);
    if (length + static_cast<std::size_t>(n) >= sizeof ResolvedPath) return false;
    std::memmove(ResolvedPath + cdLength + n, ResolvedPath + cdLength, length - cdLength + 1);
    std::memcpy(ResolvedPath + cdLength, subfolder, static_cast<std::size_t>(n));
    return true;
}

// ResolvedPath = the entry's archive file, in the per-CD subfolder when it
// applies. False when that path does not fit, which is taken as a missing
// archive.
bool SetArchivePath(const PathEntry& entry) {
    if (!SetResolvedPath(entry.dir, entry.archive)) return false;
    if (UsesCdSubfolder(entry) && !InsertCdSubfolder()) {
        ResolvedPath[0] = '\0';
        return false;
    }
    return true;
}

bool IsAbsolute(const char* name) {
    return name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

// The folder text after a three-character prefix, without one backslash that
// directly follows it.
const char* AfterPrefix(const char* prefix) {
    const char* rest = prefix + 3;
    return *rest == '\\' ? rest + 1 : rest;
}

bool BuildExpandedFolder(char* folder, std::size_t size, const char* prefix) {
    folder[0] = '\0';
    bool ok;
    if (std::strncmp(prefix, "cd:", 3) == 0) {
        ok = orvex::AppendText(folder, size, CdDir) && orvex::AppendText(folder, size, AfterPrefix(prefix));
    } else if (std::strncmp(prefix, "hd:", 3) == 0) {
        const char* hd = HdDir[0] == '\\' ? HdDir + 1 : HdDir;
        ok = orvex::AppendText(folder, size, CdDir) && orvex::AppendText(folder, size, hd) &&
             orvex::AppendText(folder, size, AfterPrefix(prefix));
    } else {
        ok = orvex::CopyText(folder, size, prefix);
    }
    if (ok && folder[0] != '\0' && !EndsInSeparator(folder)) ok = orvex::AppendText(folder, size, "\\");
    return ok;
}

}  // namespace

std::int32_t ResolveName(char* name) {
    NormalizeName(name);
    PathEntry* entry = FindPathEntry(name);
    if (!entry && name[0] == '\0' && PathTableCount > 0) {
        // An empty name is that of a free entry, and every table keeps one:
        // a plain file with an empty folder. Free entries are never written,
        // so nothing else of theirs can stand in.
        ResolvedPath[0] = '\0';
        return 0;
    }
    if (!entry) {
        SetResolvedPath(name, "");
        return -1;
    }
    if (entry->overridePath[0] != '\0' && FileExists(entry->overridePath)) {
        SetResolvedPath(entry->overridePath, "");
        return 0;
    }
    if (entry->archive[0] != '\0' && SetArchivePath(*entry) && FileExists(ResolvedPath)) return 1;
    // No archive, or a missing one: a plain file in the entry's folder.
    SetResolvedPath(entry->dir, name);
    return 0;
}

std::int16_t SetOverridePath(char* name, const char* path) {
    NormalizeName(name);
    PathEntry* entry = FindPathEntry(name);
    if (!entry || std::strlen(path) >= sizeof entry->overridePath) return 0;
    orvex::CopyText(entry->overridePath, sizeof entry->overridePath, path);
    return 1;
}

void ClearOverridePaths() {
    for (std::int32_t i = 0; i < PathTableCount; ++i) {
        char* path = PathTable[i].overridePath;
        if (path[0] == '\0') continue;
        std::remove(path);  // a file that cannot be deleted is left alone
        path[0] = '\0';
    }
}

std::uint8_t GetCdFlag(char* name) {
    NormalizeName(name);
    PathEntry* entry = FindPathEntry(name);
    return entry ? entry->cdFlag : 0;
}

std::int32_t ExpandPath(const char* prefix, const char* name) {
    if (IsAbsolute(name)) return SetResolvedPath(name, "") ? 1 : 0;
    char folder[kResolvedPathSize];
    if (!BuildExpandedFolder(folder, sizeof folder, prefix)) {
        ResolvedPath[0] = '\0';
        return 0;
    }
    return SetResolvedPath(folder, name) ? 1 : 0;
}

bool BaseName(char* destination, std::size_t size, const char* path) {
    const char* separator = std::strrchr(path, '\\');
    if (!separator) separator = std::strrchr(path, ':');
    return orvex::CopyText(destination, size, separator ? separator + 1 : path);
}
