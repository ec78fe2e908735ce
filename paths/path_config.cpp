// Path configuration files: the game's ini and "patch.ini" fill HdDir, CdDir,
// CdMode and the PathTable. Portable: the host tools read installs with it.
// The current folder comes from CurrentFolderText and the table's block from
// XmemAlloc, which each program provides.
#include "paths/path_config.h"

#include "base/text_util.h"
#include "paths/path_table.h"
#include "xfile/xmem.h"

#include <climits>
#include <cstring>

char ResolvedPath[kResolvedPathSize];
char KindDir1[kDirSize];
char KindDir2[kKindDirWideSize];
char KindDir3[kKindDirWideSize];
char KindDir5[kDirSize];
char CdDir[kDirSize];
char HdDir[kDirSize];
std::int16_t CdMode = 0;
std::uint8_t CdNumber = 1;
PathEntry* PathTable = nullptr;
std::int32_t PathTableCount = 0;
PathRefusal RefusedPath;

namespace {

// Reads are limited the way the game reads its ini: at most 98 characters at
// a time, at most 79 inside a "[path]" section; the rest of a longer line is
// read as a line of its own.
constexpr int kConfigReadChars = 98;
constexpr int kPathReadChars = 79;
constexpr int kNameColumns = 19;     // columns 1-19: the logical name
constexpr int kFolderColumn = 20;    // column 21 on: the folder text
constexpr int kEndOfText = 0x1A;     // ends a file read in text mode
constexpr int kCurrentFolderSize = 300;  // as much as the runtime hands out

// False while HdDir could not take the current folder of this load: a "hd:"
// prefix must then be refused instead of being expanded to nothing.
bool HdDirUsable = true;
// The current folder of this load while it did not fit HdDir: what a
// refusal for the want of HdDir names.
char UnfitCurrentFolder[kRefusedPathSize];

constexpr std::int32_t kDirChars = kDirSize - 1;
constexpr std::int32_t kPathDirChars = static_cast<std::int32_t>(sizeof(PathEntry::dir)) - 1;

// Keeps the first refusal of the load.
void RefusePath(const char* text, std::int32_t limit) {
    if (RefusedPath.text[0] != '\0') return;
    orvex::CutText(RefusedPath.text, sizeof RefusedPath.text, text);
    RefusedPath.limit = limit;
}

// One line as a text-mode read returns it: CR LF becomes LF, Ctrl-Z ends the
// file. The file itself is open in binary mode so that every position that
// is noted and gone back to is an exact byte offset, whatever the line ends.
bool ReadTextLine(std::FILE* file, char* line, int maxChars) {
    int n = 0;
    while (n < maxChars) {
        int c = std::fgetc(file);
        if (c == EOF) break;
        if (c == kEndOfText) {
            std::fseek(file, -1, SEEK_CUR);  // stay at the end for later reads
            break;
        }
        if (c == '\r') {
            int next = std::fgetc(file);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, file);
            }
        }
        line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = '\0';
    return n > 0;
}

bool EndsSection(const char* line) { return std::strchr(line, '[') != nullptr; }

// Counts the reads from the current position up to the line that ends the
// section; blank lines count too.
std::int32_t CountSectionLines(std::FILE* file) {
    char line[kPathReadChars + 1];
    std::int32_t count = 0;
    while (count < INT32_MAX && ReadTextLine(file, line, kPathReadChars) && !EndsSection(line)) {
        ++count;
    }
    return count;
}

// Creates the table with one entry per line of the section and one spare.
bool CreatePathTable(std::FILE* file, long sectionStart) {
    std::int32_t count = CountSectionLines(file);
    std::fseek(file, sectionStart, SEEK_SET);
    if (count >= INT32_MAX / static_cast<std::int32_t>(sizeof(PathEntry)) - 1) return false;
    std::int32_t entries = count + 1;
    void* block = XmemAlloc(entries * static_cast<std::int32_t>(sizeof(PathEntry)));
    if (!block) return false;
    std::memset(block, 0, static_cast<std::size_t>(entries) * sizeof(PathEntry));
    PathTable = static_cast<PathEntry*>(block);
    PathTableCount = entries;
    return true;
}

// The first free entry that a new name may take: never the last free one.
PathEntry* FreeEntryForNewName() {
    std::int32_t i = 0;
    while (i < PathTableCount && PathTable[i].name[0] != '\0') ++i;
    return i < PathTableCount - 1 ? &PathTable[i] : nullptr;
}

// dir of a "[path]" line: "cd:" stands for CdDir, "hd:" for HdDir.
bool ExpandFolderText(char* dir, std::size_t size, const char* folder) {
    const char* base = "";
    if (std::strncmp(folder, "cd:", 3) == 0) {
        base = CdDir;
        folder += 3;
    } else if (std::strncmp(folder, "hd:", 3) == 0) {
        if (!HdDirUsable) {
            RefusePath(UnfitCurrentFolder, kDirChars);
            return false;
        }
        base = HdDir;
        folder += 3;
    }
    if (orvex::CopyText(dir, size, base) && orvex::AppendText(dir, size, folder)) return true;
    char whole[kRefusedPathSize];
    orvex::CutText(whole, sizeof whole, base);
    std::size_t have = std::strlen(whole);
    orvex::CutText(whole + have, sizeof whole - have, folder);
    RefusePath(whole, kPathDirChars);
    return false;
}

enum class Outcome { kTaken, kSkipped, kRefused };

// One line of a "[path]" section, already lower-cased.
Outcome TakePathLine(const char* line) {
    char name[kNameColumns + 1];
    std::size_t nameLength = strnlen(line, kNameColumns);
    std::memcpy(name, line, nameLength);
    name[nameLength] = '\0';
    orvex::TrimText(name);
    if (name[0] == '\0' || FindPathEntry(name)) return Outcome::kSkipped;
    PathEntry* entry = FreeEntryForNewName();
    if (!entry) return Outcome::kSkipped;  // the table is full: the spare stays free

    char folder[kPathReadChars + 1] = "";
    if (std::strlen(line) > static_cast<std::size_t>(kFolderColumn)) {
        orvex::CopyText(folder, sizeof folder, line + kFolderColumn);
        orvex::TrimText(folder);
    }
    char dir[sizeof entry->dir];
    if (!ExpandFolderText(dir, sizeof dir, folder)) return Outcome::kRefused;
    std::memcpy(entry->dir, dir, sizeof dir);
    std::memcpy(entry->name, name, nameLength + 1);
    return Outcome::kTaken;
}

// Sets HdDir to the current folder, drive letter lower case. False, with
// HdDir empty, when the folder cannot be had or does not fit.
bool SetHdDirToCurrentFolder() {
    HdDir[0] = '\0';
    char folder[kCurrentFolderSize + 1];  // room for the backslash
    if (!CurrentFolderText(folder, kCurrentFolderSize)) return false;
    if (AppendBackslash(folder, sizeof folder) < 0) return false;
    if (orvex::CopyText(HdDir, sizeof HdDir, folder)) return true;
    orvex::CutText(UnfitCurrentFolder, sizeof UnfitCurrentFolder, folder);
    return false;
}

enum class Section { kNone, kCd, kHd, kPath };

// Reads the open file up to its end or its "[work]" line. False when a text
// had to be refused.
bool ReadConfigLines(std::FILE* file) {
    Section section = Section::kNone;
    long sectionStart = 0;
    // 98 characters, the backslash that AppendBackslash may add, the NUL.
    char line[kConfigReadChars + 2];
    while (ReadTextLine(file, line, kConfigReadChars)) {
        orvex::TrimText(line);
        orvex::LowerText(line);
        if (line[0] == '\0') continue;
        if (std::strcmp(line, "[dircd]") == 0) {
            section = Section::kCd;
        } else if (std::strcmp(line, "[dirhd]") == 0) {
            section = Section::kHd;
        } else if (std::strcmp(line, "[path]") == 0) {
            section = Section::kPath;
            sectionStart = std::ftell(file);
            if (sectionStart < 0) return false;
        } else if (std::strcmp(line, "[work]") == 0) {
            break;
        } else {
            AppendBackslash(line, sizeof line);
            if (section == Section::kCd) {
                if (std::strlen(line) >= sizeof CdDir) {
                    RefusePath(line, kDirChars);
                    return false;
                }
                orvex::CopyText(CdDir, sizeof CdDir, line);
            } else if (section == Section::kHd) {
                if (std::strlen(line) >= sizeof HdDir) {
                    RefusePath(line, kDirChars);
                    return false;
                }
                orvex::CopyText(HdDir, sizeof HdDir, line);
                HdDirUsable = true;
            } else if (section == Section::kPath) {
                if (!LoadPathSection(file, sectionStart)) return false;
                // The file now stands at the line that ended the section. A
                // line with "[" that is no key must not bring the section
                // back, or it would be read again and again.
                section = Section::kNone;
            }
        }
    }
    return true;
}

}  // namespace

PathEntry* FindPathEntry(const char* name) {
    if (name[0] == '\0') return nullptr;
    for (std::int32_t i = 0; i < PathTableCount; ++i) {
        if (std::strcmp(PathTable[i].name, name) == 0) return &PathTable[i];
    }
    return nullptr;
}

void ResetPathConfig() {
    ResolvedPath[0] = '\0';
    KindDir1[0] = '\0';
    KindDir2[0] = '\0';
    KindDir3[0] = '\0';
    KindDir5[0] = '\0';
    CdDir[0] = '\0';
    HdDir[0] = '\0';
    HdDirUsable = true;
    PathTable = nullptr;  // the block is not released
    PathTableCount = 0;
}

std::int32_t LoadPathConfig(const char* path, std::int32_t primary) {
    char savedHd[sizeof HdDir];
    char savedCd[sizeof CdDir];
    std::memcpy(savedHd, HdDir, sizeof HdDir);
    std::memcpy(savedCd, CdDir, sizeof CdDir);

    RefusedPath = PathRefusal{};
    UnfitCurrentFolder[0] = '\0';
    HdDirUsable = SetHdDirToCurrentFolder();
    std::FILE* file = std::fopen(path, "rb");
    CdDir[0] = '\0';
    std::int32_t result = 0;
    const bool opened = file != nullptr;
    if (file) {
        result = ReadConfigLines(file) ? 1 : 0;
        std::fclose(file);
    }
    // A game's ini that never named a hard-disk folder leaves HdDir at the
    // current folder; if that did not fit, the configuration is unusable.
    if (opened && (primary & kPrimaryFlagMask) != 0 && !HdDirUsable) {
        RefusePath(UnfitCurrentFolder, kDirChars);
        result = 0;
    }

    if ((primary & kPrimaryFlagMask) == 0) {
        std::memcpy(HdDir, savedHd, sizeof HdDir);
        std::memcpy(CdDir, savedCd, sizeof CdDir);
        HdDirUsable = true;
    } else if (std::strncmp(HdDir, CdDir, std::strlen(CdDir)) == 0) {
        CdMode = 1;
    }
    return result;
}

std::int32_t LoadPathSection(std::FILE* file, long sectionStart) {
    std::fseek(file, sectionStart, SEEK_SET);
    bool ok = true;
    if (!PathTable && !CreatePathTable(file, sectionStart)) ok = false;

    char line[kPathReadChars + 1];
    for (;;) {
        long lineStart = std::ftell(file);
        if (lineStart < 0 || !ReadTextLine(file, line, kPathReadChars)) break;
        if (EndsSection(line)) {
            std::fseek(file, lineStart, SEEK_SET);
            break;
        }
        if (!PathTable) continue;
        orvex::LowerText(line);
        if (TakePathLine(line) == Outcome::kRefused) ok = false;
    }
    return ok ? 1 : 0;
}

void FreePathTable() {
    XmemFree(PathTable);
    // Forgotten as well: a table that is used after its block went back to
    // the heap would read freed memory.
    PathTable = nullptr;
    PathTableCount = 0;
}

std::int32_t AppendBackslash(char* text, std::size_t size) {
    orvex::LowerText(text);
    std::size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] == '\\' || text[n - 1] == ':') return static_cast<std::int32_t>(n);
    if (!orvex::AppendText(text, size, "\\")) return -1;
    return static_cast<std::int32_t>(n + 1);
}
