// The stage / commit / recovery engine of a change-list patch.
//
// Order of a run, each step a point where a kill leaves the game readable:
//   1. plan: the archives, files and folders the changes touch; every
//      target opened (a held one gets Retry and Cancel); nothing written.
//   2. the record's preparation part, written and flushed.
//   3. staging: folders made, entries appended behind the archives' ends,
//      files and rewritten archives written under temporary names, the
//      database compiled beside the live pair; each flushed.
//   4. the record's commit part, appended and flushed: from here on the
//      patch is made, by this run or the next.
//   5. the commit: the steps the commit part lists, in its order.
//   6. the record removed.
// A failure in 1 to 4 undoes 3 (archives cut back to their old size,
// temporary files and made folders removed) and removes the record.
#include "patch/change_commit.h"

#include "base/change_report.h"
#include "base/disk_space.h"
#include "base/patch_mark.h"
#include "base/run_log.h"
#include "base/status.h"
#include "base/text_util.h"
#include "patch/commit_record.h"
#include "patch/message_update.h"
#include "patch/patch_script.h"
#include "xfile/file_io.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

using commit_record::RecordItem;
using commit_record::RecordKind;

constexpr char kProgressFormat[] = "Change %s files ...";
constexpr std::size_t kFullPathSize = MAX_PATH;
// Entries and files are copied in blocks of this size.
constexpr DWORD kBlockSize = 1 << 20;
// The delta reference (the old content) is held in memory; a larger one is
// refused.
constexpr std::uint64_t kReferenceLimit = 256u << 20;
constexpr char kNoFreeSlotReason[] = "the archive has no free entry for a new one";

struct ArchiveWork {
    char path[kChangePathSize];   // relative to the game folder
    char full[kFullPathSize];
    char staged[kChangePathSize];  // whole rewrite or new archive: "<path>~new"
    char stagedFull[kFullPathSize];
    bool exists;
    bool changed;     // an entry of it changes (else it is only a move's source)
    bool whole;       // rewritten whole beside it (or made new)
    bool grown;       // bytes appended behind its end
    bool wasReadOnly;  // its read-only attribute was taken off to write it: given back when the patch is undone
    HANDLE file;
    HANDLE stagedFile;
    std::int64_t oldSize;
    std::int64_t end;           // where the next appended entry goes
    std::int64_t wholeSize;     // the size rewritten whole
    XFileHeader oldHeader;
    XFileHeader newHeader;
    int changeOfSlot[kSlotCount];  // the change whose content a slot gets; -1: its old bytes
};

struct FileWork {
    char staged[kChangePathSize];
    char full[kFullPathSize];
    char stagedFull[kFullPathSize];
    HANDLE stagedFile;
};

struct Folder {
    char path[kChangePathSize];
};

struct Engine {
    const char* gameFolder;
    const PlannedChange* changes;
    std::size_t count;
    const ChangeContent* content;
    ArchiveWork* archives;
    std::size_t archiveCount;
    int* archiveOf;      // per change: index into archives, or -1
    FileWork* files;     // per change (plain files and whole-archive removals)
    Folder* folders;
    std::size_t folderCount;
    bool database;
    bool roomOnly;       // planning for the room check: nothing opened for writing, no box
    char* block;
    std::uint8_t* record;
    std::size_t recordCapacity;
    HANDLE recordFile;
    char recordPath[kFullPathSize];
    std::int64_t done, total;
    ChangeFailure failure;
    bool cancelled;
    bool patchDamaged;  // the failure is the patch's own: a content of its block did not hold
};

void SetFailure(ChangeFailure& failure, const char* path, DWORD error, const char* reason) {
    orvex::CutText(failure.path, sizeof failure.path, path);
    failure.error = error;
    failure.reason = reason;
}

bool Failed(Engine& e, const char* path, DWORD error) {
    SetFailure(e.failure, path, error, nullptr);
    return false;
}

bool Damaged(Engine& e, const char* path) {
    SetFailure(e.failure, path, NO_ERROR, kDamagedReason);
    return false;
}

// The new content streamed from the patch did not decode to its size and
// hash: the patch file is damaged, not the game's file it was going to.
bool ContentDamaged(Engine& e, const char* path) {
    e.patchDamaged = true;
    return Damaged(e, path);
}

DWORD LastErrorOr(DWORD fallback) {
    DWORD error = GetLastError();
    return error != NO_ERROR ? error : fallback;
}

void* Allocate(std::size_t bytes) {
    return FileCalls.GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes == 0 ? 1 : bytes);
}

void Release(void* memory) {
    if (memory) GlobalFree(memory);
}

bool FullPath(const char* gameFolder, const char* relative, char (&full)[kFullPathSize]) {
    return orvex::CopyText(full, sizeof full, gameFolder) && orvex::AppendText(full, sizeof full, relative);
}

bool SameText(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

void CloseFile(HANDLE& file) {
    if (file != INVALID_HANDLE_VALUE) FileCalls.CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
}

bool SeekTo(HANDLE file, std::int64_t offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    DWORD low = FileCalls.SetFilePointer(file, static_cast<LONG>(offset & 0xffffffff), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool SizeOf(HANDLE file, std::int64_t* size) {
    std::uint64_t bytes = 0;
    if (!FileSizeOf(file, &bytes)) return false;
    *size = static_cast<std::int64_t>(bytes);
    return true;
}

// Writes all count bytes; a short write means that the disk had no room.
bool WriteAll(HANDLE file, const void* data, DWORD count, DWORD* error) {
    DWORD written = 0;
    if (!FileCalls.WriteFile(file, data, count, &written, nullptr)) {
        *error = LastErrorOr(ERROR_WRITE_FAULT);
        return false;
    }
    if (written != count) *error = ERROR_DISK_FULL;
    return written == count;
}

// Reads exactly count bytes; a read that ends early is a damaged file.
bool ReadAll(HANDLE file, void* data, DWORD count, DWORD* error) {
    DWORD got = 0;
    if (!FileCalls.ReadFile(file, data, count, &got, nullptr)) {
        *error = LastErrorOr(ERROR_READ_FAULT);
        return false;
    }
    if (got != count) *error = NO_ERROR;
    return got == count;
}

// Takes the read-only attribute off a file that is to be written in place
// (a game installed from a disc keeps it on every file); true when it was
// there and is gone.
bool ClearedReadOnly(const char* path) {
    DWORD attributes = FileCalls.GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return false;
    }
    return FileCalls.SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

// Opens path for reading and writing (or access) without sharing; a
// read-only file opened for writing loses the attribute first, as a file
// replaced by renaming does (*clearedReadOnly tells, when given). While
// another program holds it the user may choose Retry; Cancel gives the
// patch up.
HANDLE OpenHeld(const char* path, DWORD disposition, DWORD* error, bool* cancelled,
                DWORD access = GENERIC_READ | GENERIC_WRITE, bool* clearedReadOnly = nullptr) {
    for (;;) {
        HANDLE file = FileCalls.CreateFileA(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        *error = LastErrorOr(ERROR_OPEN_FAILED);
        if (*error == ERROR_ACCESS_DENIED && (access & GENERIC_WRITE) != 0 && ClearedReadOnly(path)) {
            if (clearedReadOnly) *clearedReadOnly = true;
            continue;
        }
        if (!IsHeldFileError(*error)) return INVALID_HANDLE_VALUE;
        if (!RetryHeldFile(path, *error)) {
            *cancelled = true;
            return INVALID_HANDLE_VALUE;
        }
    }
}

HANDLE OpenTarget(Engine& e, const char* path, DWORD disposition, DWORD access = GENERIC_READ | GENERIC_WRITE,
                  bool* clearedReadOnly = nullptr) {
    DWORD error = NO_ERROR;
    HANDLE file = OpenHeld(path, disposition, &error, &e.cancelled, access, clearedReadOnly);
    if (file == INVALID_HANDLE_VALUE && !e.cancelled) Failed(e, path, error);
    return file;
}

XFileSlot* FindSlot(XFileHeader& header, const char* name) {
    for (XFileSlot& slot : header.slots) {
        if (slot.name[0] != '\0' && std::strncmp(slot.name, name, kSlotNameSize) == 0) return &slot;
    }
    return nullptr;
}

XFileSlot* FreeSlot(XFileHeader& header) {
    for (XFileSlot& slot : header.slots) {
        if (slot.name[0] == '\0') return &slot;
    }
    return nullptr;
}

bool EntryLiesIn(const XFileSlot& slot, std::int64_t size) {
    return slot.start >= kXFileHeaderSize && slot.size >= 0 && static_cast<std::int64_t>(slot.start) + slot.size <= size;
}

// ---- Planning: every target found and opened, nothing written ----

int FindArchive(const Engine& e, const char* path) {
    for (std::size_t i = 0; i < e.archiveCount; ++i) {
        if (SameText(e.archives[i].path, path)) return static_cast<int>(i);
    }
    return -1;
}

bool IsEntryChange(const PlannedChange& c) { return c.target == ChangeTarget::kArchiveEntry && c.entry[0] != '\0'; }

// A whole archive removed is a plain file removed.
bool IsFileChange(const PlannedChange& c) {
    return c.target == ChangeTarget::kPlainFile || (c.target == ChangeTarget::kArchiveEntry && c.entry[0] == '\0');
}

bool StagedName(const char* path, char (&staged)[kChangePathSize]) {
    return orvex::CopyText(staged, sizeof staged, path) && orvex::AppendText(staged, sizeof staged, kStagedSuffix);
}

// Folders of path (relative) that do not exist yet, outermost first.
bool NoteMissingFolders(Engine& e, const char* path) {
    char folder[kChangePathSize];
    for (const char* at = path; (at = std::strchr(at, '\\')) != nullptr; ++at) {
        std::size_t length = static_cast<std::size_t>(at - path);
        std::memcpy(folder, path, length);
        folder[length] = '\0';
        char full[kFullPathSize];
        if (!FullPath(e.gameFolder, folder, full)) return Failed(e, path, ERROR_FILENAME_EXCED_RANGE);
        if (FileExists(full)) {
            // A file where a folder must be is in the way, as a file at a
            // staged name is: refused now, by its name.
            DWORD attributes = FileCalls.GetFileAttributesA(full);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return Failed(e, full, ERROR_FILE_EXISTS);
            }
            continue;
        }
        bool noted = false;
        for (std::size_t i = 0; i < e.folderCount && !noted; ++i) noted = SameText(e.folders[i].path, folder);
        if (!noted) orvex::CopyText(e.folders[e.folderCount++].path, kChangePathSize, folder);
    }
    return true;
}

bool ReadHeader(Engine& e, ArchiveWork& a) {
    DWORD error = NO_ERROR;
    if (!SizeOf(a.file, &a.oldSize) || !SeekTo(a.file, 0)) return Failed(e, a.full, LastErrorOr(ERROR_READ_FAULT));
    if (!ReadAll(a.file, &a.oldHeader, kXFileHeaderSize, &error)) {
        return error == NO_ERROR ? Damaged(e, a.full) : Failed(e, a.full, error);
    }
    a.newHeader = a.oldHeader;
    a.end = a.oldSize;
    return true;
}

// A fresh archive: the header of a new one, as the file layer writes it.
void NewArchive(ArchiveWork& a) {
    std::memset(&a.oldHeader, 0, sizeof a.oldHeader);
    std::memcpy(a.oldHeader.signature, kXFileSignature, sizeof kXFileSignature);
    a.newHeader = a.oldHeader;
    a.oldSize = a.end = kXFileHeaderSize;
}

bool NoteArchive(Engine& e, const PlannedChange& c, int* index) {
    *index = FindArchive(e, c.path);
    if (*index >= 0) return true;
    ArchiveWork& a = e.archives[e.archiveCount];
    a.file = a.stagedFile = INVALID_HANDLE_VALUE;
    if (!orvex::CopyText(a.path, sizeof a.path, c.path) || !FullPath(e.gameFolder, c.path, a.full) ||
        !StagedName(c.path, a.staged) || !FullPath(e.gameFolder, a.staged, a.stagedFull)) {
        return Failed(e, c.path, ERROR_FILENAME_EXCED_RANGE);
    }
    for (int& change : a.changeOfSlot) change = -1;
    *index = static_cast<int>(e.archiveCount++);
    a.exists = FileExists(a.full) != 0;
    if (!a.exists) {
        NewArchive(a);
        return NoteMissingFolders(e, c.path);
    }
    if (e.roomOnly) {
        a.file = FileCalls.CreateFileA(a.full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (a.file == INVALID_HANDLE_VALUE) return Failed(e, a.full, LastErrorOr(ERROR_OPEN_FAILED));
    } else {
        a.file = OpenTarget(e, a.full, OPEN_EXISTING, GENERIC_READ | GENERIC_WRITE, &a.wasReadOnly);
    }
    return a.file != INVALID_HANDLE_VALUE && ReadHeader(e, a);
}

// Applies an entry change to the archive's new header: a new or replaced
// entry gets its place behind the end, a removed one's slots are cleared.
bool PlanEntry(Engine& e, ArchiveWork& a, std::size_t index) {
    const PlannedChange& c = e.changes[index];
    char name[kSlotNameSize];
    if (!orvex::CopyText(name, sizeof name, c.entry)) return Damaged(e, a.full);
    orvex::LowerText(name);
    XFileSlot* slot = FindSlot(a.newHeader, name);
    if (slot && a.changeOfSlot[slot - a.newHeader.slots] < 0 && !EntryLiesIn(*slot, a.oldSize)) return Damaged(e, a.full);
    a.changed = true;
    if (c.removes) {
        // Every slot of the name goes: the game reads the first, and a later
        // one of the same name would come to light in its place.
        for (; slot; slot = FindSlot(a.newHeader, name)) std::memset(slot, 0, sizeof *slot);
        return true;
    }
    if (c.newSize > static_cast<std::uint64_t>(INT32_MAX)) return Failed(e, a.full, ERROR_FILE_TOO_LARGE);
    if (!slot) {
        slot = FreeSlot(a.newHeader);
        if (!slot) {
            SetFailure(e.failure, a.full, NO_ERROR, kNoFreeSlotReason);
            return false;
        }
        std::memset(slot, 0, sizeof *slot);
        std::memcpy(slot->name, name, sizeof name);
        slot->mode = kModeCreatedEntry & ~kModeGrowth;  // created, without a growth bit to write the header back
        slot->extractState = kExtractDone;
    }
    slot->start = static_cast<std::int32_t>(a.end > INT32_MAX ? INT32_MAX : a.end);  // set again when staged
    slot->size = static_cast<std::int32_t>(c.newSize);
    a.changeOfSlot[slot - a.newHeader.slots] = static_cast<int>(index);
    a.end += static_cast<std::int64_t>(c.newSize);
    return true;
}

// The live bytes of the new header, and the choice between growing the
// archive and rewriting it whole: whole once its unused bytes (replaced and
// removed entries) would pass half its size, or when its offsets would no
// longer fit their 32 bits while the live bytes do.
bool ChooseLayout(Engine& e, ArchiveWork& a) {
    std::int64_t live = kXFileHeaderSize;
    for (int s = 0; s < kSlotCount; ++s) {
        const XFileSlot& slot = a.newHeader.slots[s];
        if (slot.name[0] == '\0') continue;
        // An entry the patch leaves alone must lie inside the archive: one
        // that runs past its end (an archive cut short) would read the
        // bytes appended behind it, and a rewrite could not copy it.
        if (a.changeOfSlot[s] < 0 && !EntryLiesIn(slot, a.oldSize)) return Damaged(e, a.full);
        live += slot.size;
    }
    std::int64_t unused = a.end - live;
    a.wholeSize = live;
    a.whole = RewriteEveryArchiveWhole || !a.exists || unused * 2 > a.end || a.end > INT32_MAX;
    if (a.whole && live > INT32_MAX) return Failed(e, a.full, ERROR_FILE_TOO_LARGE);
    a.grown = !a.whole && a.end > a.oldSize;
    static_assert(sizeof a.newHeader.patchMark == kPatchMarkSize, "mark with its NUL");
    std::memcpy(a.newHeader.patchMark, kPatchMark, kPatchMarkSize);
    return true;
}

// A plain file to replace or remove must not be held: the commit renames
// over it or removes it.
bool PlanFile(Engine& e, std::size_t index) {
    const PlannedChange& c = e.changes[index];
    FileWork& f = e.files[index];
    f.stagedFile = INVALID_HANDLE_VALUE;
    if (!FullPath(e.gameFolder, c.path, f.full) || !StagedName(c.path, f.staged) ||
        !FullPath(e.gameFolder, f.staged, f.stagedFull)) {
        return Failed(e, c.path, ERROR_FILENAME_EXCED_RANGE);
    }
    // A staged name already taken (a file or folder in the way) is refused
    // now: whatever lies at a staged name later is this patch's own.
    if (!c.removes && FileExists(f.stagedFull)) return Failed(e, f.stagedFull, ERROR_FILE_EXISTS);
    // Opened without sharing to find a holder; reading is enough, since the
    // file is renamed over or removed, never written.
    if (!c.oldAbsent && !e.roomOnly && FileExists(f.full)) {
        HANDLE file = OpenTarget(e, f.full, OPEN_EXISTING, GENERIC_READ);
        if (file == INVALID_HANDLE_VALUE) return false;
        CloseFile(file);
    }
    return c.removes || NoteMissingFolders(e, c.path);
}

// The live pair must not be held: the commit renames over it.
bool PlanDatabase(Engine& e) {
    char dat[kFullPathSize], str[kFullPathSize];
    if (!LiveMessageFiles(dat, str, sizeof dat)) return Failed(e, "message.dat", ERROR_FILENAME_EXCED_RANGE);
    for (const char* path : {dat, str}) {
        if (!FileExists(path)) continue;
        HANDLE file = OpenTarget(e, path, OPEN_EXISTING, GENERIC_READ);
        if (file == INVALID_HANDLE_VALUE) return false;
        CloseFile(file);
    }
    return true;
}

bool Plan(Engine& e) {
    for (std::size_t i = 0; i < e.count; ++i) {
        const PlannedChange& c = e.changes[i];
        e.archiveOf[i] = -1;
        if (c.target == ChangeTarget::kMessageDatabase) {
            e.database = true;
            if (!e.roomOnly && !PlanDatabase(e)) return false;
        } else if (IsFileChange(c)) {
            if (!PlanFile(e, i)) return false;
        } else if (!NoteArchive(e, c, &e.archiveOf[i]) || !PlanEntry(e, e.archives[e.archiveOf[i]], i)) {
            return false;
        }
        if (c.fromPath[0] != '\0') {
            int from = -1;
            PlannedChange source{};
            source.target = ChangeTarget::kArchiveEntry;
            orvex::CopyText(source.path, sizeof source.path, c.fromPath);
            if (!NoteArchive(e, source, &from)) return false;
        }
    }
    for (std::size_t i = 0; i < e.archiveCount; ++i) {
        ArchiveWork& a = e.archives[i];
        if (a.changed && !ChooseLayout(e, a)) return false;
        if (a.whole) e.total += a.wholeSize;
        if (a.whole && FileExists(a.stagedFull)) return Failed(e, a.stagedFull, ERROR_FILE_EXISTS);
    }
    return true;
}

// ---- The record ----

RecordItem PathItem(RecordKind kind, const char* path) {
    RecordItem item{};
    item.kind = kind;
    item.path = path;
    item.pathLength = static_cast<std::uint16_t>(std::strlen(path));
    return item;
}

// The items of a part, counted (out null) or written into out.
struct ItemList {
    RecordItem* out;
    std::size_t count;
    void add(const RecordItem& item) {
        if (out) out[count] = item;
        ++count;
    }
};

// The items of the preparation part, in the order they are undone
// backwards: folders first (made first, removed last).
void PreparationItems(const Engine& e, ItemList& list) {
    auto add = [&list](const RecordItem& item) { list.add(item); };
    for (std::size_t i = 0; i < e.folderCount; ++i) add(PathItem(RecordKind::kMadeFolder, e.folders[i].path));
    for (std::size_t i = 0; i < e.archiveCount; ++i) {
        const ArchiveWork& a = e.archives[i];
        if (!a.changed) continue;
        if (a.whole) {
            add(PathItem(RecordKind::kStagedFile, a.staged));
        } else if (a.grown) {
            RecordItem item = PathItem(RecordKind::kArchiveGrown, a.path);
            item.oldSize = static_cast<std::uint64_t>(a.oldSize);
            add(item);
        }
    }
    for (std::size_t i = 0; i < e.count; ++i) {
        if (IsFileChange(e.changes[i]) && !e.changes[i].removes) add(PathItem(RecordKind::kStagedFile, e.files[i].staged));
    }
    if (e.database) add(RecordItem{RecordKind::kStagedDatabase, "", 0, nullptr, 0, 0, 0, nullptr, nullptr});
}

// The commit part: headers first (an archive grown in place reads its new
// entries only once its header is written), then renames, removals and the
// database.
void CommitItems(const Engine& e, ItemList& list) {
    auto add = [&list](const RecordItem& item) { list.add(item); };
    for (std::size_t i = 0; i < e.archiveCount; ++i) {
        const ArchiveWork& a = e.archives[i];
        if (!a.changed) continue;
        if (a.whole) {
            RecordItem item = PathItem(RecordKind::kRename, a.staged);
            item.second = a.path;
            item.secondLength = static_cast<std::uint16_t>(std::strlen(a.path));
            add(item);
        } else {
            RecordItem item = PathItem(RecordKind::kArchiveHeaders, a.path);
            item.oldSize = static_cast<std::uint64_t>(a.oldSize);
            item.newSize = static_cast<std::uint64_t>(a.end);
            item.oldHeader = reinterpret_cast<const std::uint8_t*>(&a.oldHeader);
            item.newHeader = reinterpret_cast<const std::uint8_t*>(&a.newHeader);
            add(item);
        }
    }
    for (std::size_t i = 0; i < e.count; ++i) {
        const PlannedChange& c = e.changes[i];
        if (!IsFileChange(c)) continue;
        if (c.removes) {
            add(PathItem(RecordKind::kRemoval, c.path));
        } else {
            RecordItem item = PathItem(RecordKind::kRename, e.files[i].staged);
            item.second = c.path;
            item.secondLength = static_cast<std::uint16_t>(std::strlen(c.path));
            add(item);
        }
    }
    if (e.database) add(RecordItem{RecordKind::kDatabaseSwap, "", 0, nullptr, 0, 0, 0, nullptr, nullptr});
}

// The bytes of the preparation or the commit part as this run's state
// gives them, in memory of their own (null when none could be had).
std::uint8_t* BuildPart(const Engine& e, bool commit, std::size_t* size) {
    void (*items)(const Engine&, ItemList&) = commit ? CommitItems : PreparationItems;
    ItemList list{nullptr, 0};
    items(e, list);
    list.out = static_cast<RecordItem*>(Allocate(list.count * sizeof(RecordItem)));
    if (!list.out) return nullptr;
    std::size_t count = list.count;
    list.count = 0;
    items(e, list);
    *size = commit_record::PartSize(list.out, count);
    std::uint8_t* bytes = static_cast<std::uint8_t*>(Allocate(*size));
    const char(&tag)[5] = commit ? commit_record::kCommitTag : commit_record::kPrepareTag;
    if (bytes && commit_record::WritePart(tag, list.out, count, bytes, *size) != *size) {
        Release(bytes);
        bytes = nullptr;
    }
    Release(list.out);
    return bytes;
}

// Writes one part of the record behind what it holds, and flushes it.
bool WritePart(Engine& e, bool commit) {
    std::size_t size = 0;
    std::uint8_t* bytes = BuildPart(e, commit, &size);
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    bool ok = bytes && size <= MAXDWORD && WriteAll(e.recordFile, bytes, static_cast<DWORD>(size), &error);
    if (ok && !FileCalls.FlushFileBuffers(e.recordFile)) {
        ok = false;
        error = LastErrorOr(ERROR_WRITE_FAULT);
    }
    Release(bytes);
    return ok || Failed(e, e.recordPath, error);
}

bool WritePreparation(Engine& e) {
    e.recordFile = FileCalls.CreateFileA(e.recordPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (e.recordFile == INVALID_HANDLE_VALUE) return Failed(e, e.recordPath, LastErrorOr(ERROR_CANNOT_MAKE));
    return WritePart(e, false);
}

bool WriteCommitPart(Engine& e) { return WritePart(e, true); }

// ---- Staging ----

void CountProgress(Engine& e, std::int64_t bytes) {
    e.done += bytes;
    ReportWorkProgress(e.done, e.total);
}

void ReportTarget(const char* path) {
    char text[kFullPathSize + 32];
    orvex::FormatText(text, sizeof text, kProgressFormat, path);  // a display text: may be cut
    ReportProgress(text);
}

// Reads count bytes at offset of file into memory (the old content a delta
// refers to). Null when it cannot be had (failure set).
std::uint8_t* ReadOld(Engine& e, HANDLE file, const char* path, std::int64_t offset, std::uint64_t count) {
    if (count > kReferenceLimit) {
        Failed(e, path, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::uint8_t* bytes = static_cast<std::uint8_t*>(Allocate(static_cast<std::size_t>(count)));
    if (!bytes) {
        Failed(e, path, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DWORD error = NO_ERROR;
    if (SeekTo(file, offset) && ReadAll(file, bytes, static_cast<DWORD>(count), &error)) return bytes;
    if (error == NO_ERROR) {
        Damaged(e, path);
    } else {
        Failed(e, path, error);
    }
    Release(bytes);
    return nullptr;
}

// The old content of change c's target, for a delta: the entry's bytes or
// the plain file's.
bool OldContent(Engine& e, std::size_t index, std::uint8_t** reference) {
    const PlannedChange& c = e.changes[index];
    *reference = nullptr;
    if (!c.deltaOfOld || c.oldAbsent) return true;
    if (IsEntryChange(c)) {
        ArchiveWork& a = e.archives[e.archiveOf[index]];
        char name[kSlotNameSize];
        orvex::CopyText(name, sizeof name, c.entry);
        orvex::LowerText(name);
        XFileSlot* slot = FindSlot(a.oldHeader, name);
        if (!slot || static_cast<std::uint64_t>(slot->size) != c.oldSize) return Damaged(e, a.full);
        *reference = ReadOld(e, a.file, a.full, slot->start, c.oldSize);
    } else {
        HANDLE file = FileCalls.CreateFileA(e.files[index].full, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return Failed(e, e.files[index].full, LastErrorOr(ERROR_OPEN_FAILED));
        *reference = ReadOld(e, file, e.files[index].full, 0, c.oldSize);
        CloseFile(file);
    }
    return *reference != nullptr;
}

// Where a change's new bytes go: the file and the offset.
struct Output {
    HANDLE file;
    const char* path;
    std::int64_t at;
};

// Copies count bytes from file at offset to out. Both positions are set
// for every block: the two may be one handle (a move within an archive).
bool CopyBytes(Engine& e, HANDLE file, const char* path, std::int64_t offset, std::int64_t count, const Output& out) {
    DWORD error = NO_ERROR;
    for (std::int64_t copied = 0; copied < count;) {
        DWORD want = count - copied < kBlockSize ? static_cast<DWORD>(count - copied) : kBlockSize;
        if (!SeekTo(file, offset + copied)) return Failed(e, path, LastErrorOr(ERROR_SEEK));
        if (!ReadAll(file, e.block, want, &error)) return error == NO_ERROR ? Damaged(e, path) : Failed(e, path, error);
        if (!SeekTo(out.file, out.at + copied)) return Failed(e, out.path, LastErrorOr(ERROR_SEEK));
        if (!WriteAll(out.file, e.block, want, &error)) return Failed(e, out.path, error);
        copied += want;
        CountProgress(e, want);
    }
    return true;
}

// A move: the content is an entry of another archive of the game, as it is
// before the patch.
bool CopyMovedEntry(Engine& e, std::size_t index, const Output& out) {
    const PlannedChange& c = e.changes[index];
    ArchiveWork& from = e.archives[FindArchive(e, c.fromPath)];
    char name[kSlotNameSize];
    if (!orvex::CopyText(name, sizeof name, c.fromEntry)) return Damaged(e, from.full);
    orvex::LowerText(name);
    XFileSlot* slot = from.exists ? FindSlot(from.oldHeader, name) : nullptr;
    if (!slot || !EntryLiesIn(*slot, from.oldSize) || static_cast<std::uint64_t>(slot->size) != c.newSize) {
        return Damaged(e, from.full);
    }
    return CopyBytes(e, from.file, from.full, slot->start, slot->size, out);
}

// Streams change index's new content to out; the content must end at its
// size and pass its check. The database's content is its message source,
// whose size the reader checks: the change's new size is the compiled
// pair's.
bool CopyContent(Engine& e, std::size_t index, const Output& out) {
    const PlannedChange& c = e.changes[index];
    if (c.fromPath[0] != '\0') return CopyMovedEntry(e, index, out);
    const char* outPath = out.path;
    std::uint8_t* reference = nullptr;
    // The reference may come from the output's own file: read it first.
    if (!OldContent(e, index, &reference)) return false;
    if (!SeekTo(out.file, out.at)) {
        Release(reference);
        return Failed(e, outPath, LastErrorOr(ERROR_SEEK));
    }
    const ChangeContent& source = *e.content;
    bool ok = source.open(source.context, static_cast<std::uint32_t>(index), reference,
                          reference ? static_cast<std::size_t>(c.oldSize) : 0) ||
              ContentDamaged(e, outPath);
    const bool sized = c.target != ChangeTarget::kMessageDatabase;
    std::uint64_t written = 0;
    DWORD error = NO_ERROR;
    while (ok) {
        std::int64_t got = source.read(source.context, e.block, kBlockSize);
        if (got <= 0) {
            ok = got == 0 || ContentDamaged(e, outPath);
            break;
        }
        written += static_cast<std::uint64_t>(got);
        if (sized && written > c.newSize) {
            ok = ContentDamaged(e, outPath);
        } else {
            ok = WriteAll(out.file, e.block, static_cast<DWORD>(got), &error) || Failed(e, outPath, error);
        }
        if (ok) CountProgress(e, got);
    }
    bool verified = source.close(source.context);
    Release(reference);
    return ok && ((verified && (!sized || written == c.newSize)) || ContentDamaged(e, outPath));
}

bool Flush(Engine& e, HANDLE file, const char* path) {
    return FileCalls.FlushFileBuffers(file) || Failed(e, path, LastErrorOr(ERROR_WRITE_FAULT));
}

// The new entries behind the archive's end, in the order planned, each
// slot pointing at where its bytes landed; then flushed.
bool StageGrown(Engine& e, ArchiveWork& a) {
    std::int64_t at = a.oldSize;
    for (std::size_t i = 0; i < e.count; ++i) {
        if (e.archiveOf[i] < 0 || &e.archives[e.archiveOf[i]] != &a || e.changes[i].removes) continue;
        if (!CopyContent(e, i, Output{a.file, a.full, at})) return false;
        at += static_cast<std::int64_t>(e.changes[i].newSize);
    }
    return true;
}

// The archive rewritten whole under its staged name: the header, then the
// live entries packed in the order of their planned places (the old ones
// in file order, then the new ones as planned).
bool StageWhole(Engine& e, ArchiveWork& a) {
    a.stagedFile = FileCalls.CreateFileA(a.stagedFull, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (a.stagedFile == INVALID_HANDLE_VALUE) return Failed(e, a.stagedFull, LastErrorOr(ERROR_CANNOT_MAKE));
    int order[kSlotCount];
    int n = 0;
    for (int s = 0; s < kSlotCount; ++s) {
        if (a.newHeader.slots[s].name[0] == '\0') continue;
        int j = n++;
        // Ties (empty entries) keep slot order.
        while (j > 0 && a.newHeader.slots[order[j - 1]].start > a.newHeader.slots[s].start) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = s;
    }
    DWORD error = NO_ERROR;
    if (!WriteAll(a.stagedFile, &a.newHeader, kXFileHeaderSize, &error)) return Failed(e, a.stagedFull, error);
    std::int64_t at = kXFileHeaderSize;
    for (int k = 0; k < n; ++k) {
        XFileSlot& slot = a.newHeader.slots[order[k]];
        int change = a.changeOfSlot[order[k]];
        Output out{a.stagedFile, a.stagedFull, at};
        bool ok = change >= 0 ? CopyContent(e, static_cast<std::size_t>(change), out)
                              : CopyBytes(e, a.file, a.full, slot.start, slot.size, out);
        if (!ok) return false;
        slot.start = static_cast<std::int32_t>(at);
        at += slot.size;
    }
    if (!SeekTo(a.stagedFile, 0) || !WriteAll(a.stagedFile, &a.newHeader, kXFileHeaderSize, &error)) {
        return Failed(e, a.stagedFull, LastErrorOr(error));
    }
    // Flushed at once, unlike the small writes flushed together at the end:
    // an archive's worth of bytes left waiting would slow the writes of the
    // next one.
    return Flush(e, a.stagedFile, a.stagedFull);
}

bool StageFile(Engine& e, std::size_t index) {
    FileWork& f = e.files[index];
    f.stagedFile = FileCalls.CreateFileA(f.stagedFull, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.stagedFile == INVALID_HANDLE_VALUE) return Failed(e, f.stagedFull, LastErrorOr(ERROR_CANNOT_MAKE));
    return CopyContent(e, index, Output{f.stagedFile, f.stagedFull, 0});
}

// The new message source written where the message update stages its own,
// then compiled beside the live pair.
bool StageDatabase(Engine& e, std::size_t index) {
    char path[kFullPathSize];
    if (!StagedMessageSource(path, sizeof path)) return Failed(e, "message.dat", ERROR_FILENAME_EXCED_RANGE);
    HANDLE file = FileCalls.CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed(e, path, LastErrorOr(ERROR_CANNOT_MAKE));
    bool ok = CopyContent(e, index, Output{file, path, 0});
    FileCalls.CloseHandle(file);
    return ok && CompileStagedMessages(&e.failure);
}

bool MakeFolders(Engine& e) {
    for (std::size_t i = 0; i < e.folderCount; ++i) {
        char full[kFullPathSize];
        FullPath(e.gameFolder, e.folders[i].path, full);  // checked when planned
        if (!FileCalls.CreateDirectoryA(full, nullptr)) return Failed(e, full, LastErrorOr(ERROR_CANNOT_MAKE));
    }
    return true;
}

// Every staged byte made durable before the commit part vouches for it:
// the grown archives and the staged files one after another once all are
// written (archives rewritten whole are flushed as each is done).
bool FlushStaged(Engine& e) {
    for (std::size_t i = 0; i < e.archiveCount; ++i) {
        ArchiveWork& a = e.archives[i];
        if (a.grown && a.changed && !Flush(e, a.file, a.full)) return false;
    }
    for (std::size_t i = 0; i < e.count; ++i) {
        FileWork& f = e.files[i];
        if (!IsFileChange(e.changes[i]) || e.changes[i].removes) continue;
        bool ok = Flush(e, f.stagedFile, f.stagedFull);
        CloseFile(f.stagedFile);
        if (!ok) return false;
    }
    return true;
}

bool Stage(Engine& e) {
    if (!MakeFolders(e)) return false;
    for (std::size_t i = 0; i < e.archiveCount; ++i) {
        ArchiveWork& a = e.archives[i];
        if (!a.changed) continue;
        ReportTarget(a.path);
        if (!(a.whole ? StageWhole(e, a) : a.grown ? StageGrown(e, a) : true)) return false;
    }
    for (std::size_t i = 0; i < e.count; ++i) {
        const PlannedChange& c = e.changes[i];
        if (c.target == ChangeTarget::kMessageDatabase) {
            ReportTarget("message");
            if (!StageDatabase(e, i)) return false;
        } else if (IsFileChange(c) && !c.removes) {
            ReportTarget(c.path);
            if (!StageFile(e, i)) return false;
        }
    }
    return FlushStaged(e);
}

// ---- The commit and its undo, shared with the next run's recovery ----

struct StepResult {
    bool ok;
    bool cancelled;
    ChangeFailure failure;
    bool passedOver;  // an archive changed by something else since was told and left alone
};

bool ItemPath(const char* gameFolder, const char* path, std::uint16_t length, char (&full)[kFullPathSize]) {
    char relative[kChangePathSize];
    if (length >= sizeof relative) return false;
    std::memcpy(relative, path, length);
    relative[length] = '\0';
    return FullPath(gameFolder, relative, full);
}

bool StepFailed(StepResult& r, const char* path, DWORD error, const char* reason) {
    SetFailure(r.failure, path, error, reason);
    r.ok = false;
    return false;
}

// Archives whose new header is written and still to be flushed: all are
// flushed together once every step is made (the record stays until then, so
// the order of the steps among themselves does not matter), which lets the
// file system write them out in one go.
struct Unflushed {
    HANDLE file;
    char path[kFullPathSize];
};

struct UnflushedList {
    Unflushed* items;
    std::uint32_t count;
};

// Writes the new header over the old one. A header already new was written
// by an earlier run; one that is neither (or an archive shorter than the new
// header needs) belongs to an archive changed by something else since: it is
// told and left alone, and the commit goes on, since no later run could do
// better.
bool CommitHeaders(const RecordItem& item, const char* full, StepResult& r, UnflushedList& unflushed) {
    DWORD error = NO_ERROR;
    HANDLE file = OpenHeld(full, OPEN_EXISTING, &error, &r.cancelled);
    if (file == INVALID_HANDLE_VALUE) return r.cancelled ? (r.ok = false) : StepFailed(r, full, error, nullptr);
    static XFileHeader found;
    std::int64_t size = 0;
    bool ok = SizeOf(file, &size) && SeekTo(file, 0);
    if (!ok) error = LastErrorOr(ERROR_READ_FAULT);
    ok = ok && ReadAll(file, &found, kXFileHeaderSize, &error);
    if (ok && std::memcmp(&found, item.newHeader, kXFileHeaderSize) != 0) {
        if (std::memcmp(&found, item.oldHeader, kXFileHeaderSize) != 0 || static_cast<std::uint64_t>(size) < item.newSize) {
            ok = false;
            error = NO_ERROR;
        } else {
            ok = SeekTo(file, 0) && WriteAll(file, item.newHeader, kXFileHeaderSize, &error);
            if (!ok) error = LastErrorOr(error == NO_ERROR ? ERROR_WRITE_FAULT : error);
            if (ok) {
                Unflushed& next = unflushed.items[unflushed.count++];
                next.file = file;
                orvex::CopyText(next.path, sizeof next.path, full);
                return true;
            }
        }
    }
    FileCalls.CloseHandle(file);
    if (ok) return true;
    if (error != NO_ERROR) return StepFailed(r, full, error, nullptr);
    ReportChangeFailure(full, kDamagedReason);
    r.passedOver = true;
    return true;
}

// Flushes and closes every archive whose header was written; false when a
// flush failed.
bool FlushHeaders(UnflushedList& unflushed, StepResult& r) {
    for (std::uint32_t i = 0; i < unflushed.count; ++i) {
        Unflushed& u = unflushed.items[i];
        if (r.ok && !FileCalls.FlushFileBuffers(u.file)) StepFailed(r, u.path, LastErrorOr(ERROR_WRITE_FAULT), nullptr);
        FileCalls.CloseHandle(u.file);
    }
    unflushed.count = 0;
    return r.ok;
}

// A file step, with Retry and Cancel while another program holds the file.
template <typename Step>
bool HeldStep(const char* path, StepResult& r, Step step) {
    for (;;) {
        SetLastError(NO_ERROR);
        if (step()) return true;
        DWORD error = LastErrorOr(ERROR_ACCESS_DENIED);
        if (!IsHeldFileError(error)) return StepFailed(r, path, error, nullptr);
        if (!RetryHeldFile(path, error)) {
            r.cancelled = true;
            r.ok = false;
            return false;
        }
    }
}

bool CommitItem(const char* gameFolder, const RecordItem& item, StepResult& r, UnflushedList& unflushed) {
    char full[kFullPathSize] = "";
    if (item.pathLength && !ItemPath(gameFolder, item.path, item.pathLength, full)) {
        return StepFailed(r, gameFolder, ERROR_FILENAME_EXCED_RANGE, nullptr);
    }
    switch (item.kind) {
    case RecordKind::kArchiveHeaders:
        return CommitHeaders(item, full, r, unflushed);
    case RecordKind::kRename: {
        char target[kFullPathSize];
        if (!ItemPath(gameFolder, item.second, item.secondLength, target)) {
            return StepFailed(r, gameFolder, ERROR_FILENAME_EXCED_RANGE, nullptr);
        }
        if (!FileExists(full)) return true;  // renamed by an earlier run
        return HeldStep(target, r, [&] { return MoveOver(full, target); });
    }
    case RecordKind::kRemoval:
        return HeldStep(full, r, [&] { return RemoveFile(full); });
    case RecordKind::kDatabaseSwap:
        if (SwapStagedMessages(&r.failure, &r.cancelled)) return true;
        r.ok = false;
        return false;
    default:
        return true;
    }
}

StepResult FinishCommit(const char* gameFolder, const commit_record::ParsedRecord& record) {
    StepResult r{true, false, {}, false};
    UnflushedList unflushed{static_cast<Unflushed*>(Allocate(record.commitCount * sizeof(Unflushed))), 0};
    if (!unflushed.items) {
        StepFailed(r, gameFolder, ERROR_NOT_ENOUGH_MEMORY, nullptr);
        return r;
    }
    const std::uint8_t* cursor = record.commitItems;
    for (std::uint32_t i = 0; i < record.commitCount; ++i) {
        RecordItem item = commit_record::NextItem(&cursor);
        if (!CommitItem(gameFolder, item, r, unflushed)) break;
    }
    FlushHeaders(unflushed, r);
    Release(unflushed.items);
    return r;
}

// True when an entry of the archive's header has bytes past size. The
// preparation leaves the old header, whose entries all lie within the old
// size; a header that names bytes past it is a new one (written by a commit
// that began) or another archive's, and cutting would lose those entries.
bool HeaderNamesBytesPast(HANDLE file, std::uint64_t size) {
    static XFileHeader header;
    DWORD error = NO_ERROR;
    if (!SeekTo(file, 0) || !ReadAll(file, &header, kXFileHeaderSize, &error)) return false;
    for (const XFileSlot& slot : header.slots) {
        if (slot.name[0] != '\0' && slot.size > 0 && !EntryLiesIn(slot, static_cast<std::int64_t>(size))) return true;
    }
    return false;
}

// Cuts a grown archive back to its old size, unless its header names
// bytes behind that size: such an archive is left as it is.
bool CutBack(const char* full, std::uint64_t oldSize, StepResult& r) {
    if (!FileExists(full)) return true;
    DWORD error = NO_ERROR;
    HANDLE file = OpenHeld(full, OPEN_EXISTING, &error, &r.cancelled);
    if (file == INVALID_HANDLE_VALUE) return r.cancelled ? (r.ok = false) : StepFailed(r, full, error, nullptr);
    std::int64_t size = 0;
    bool ok = SizeOf(file, &size);
    if (ok && static_cast<std::uint64_t>(size) > oldSize && HeaderNamesBytesPast(file, oldSize)) {
        LogEvent("%s: its header names entries past its size before the patch: not cut back", full);
    } else if (ok && static_cast<std::uint64_t>(size) > oldSize) {
        ok = SeekTo(file, static_cast<std::int64_t>(oldSize)) && FileCalls.SetEndOfFile(file) &&
             FileCalls.FlushFileBuffers(file);
    }
    if (!ok) error = LastErrorOr(ERROR_WRITE_FAULT);
    FileCalls.CloseHandle(file);
    return ok || StepFailed(r, full, error, nullptr);
}

bool UndoItem(const char* gameFolder, const RecordItem& item, StepResult& r) {
    char full[kFullPathSize] = "";
    if (item.pathLength && !ItemPath(gameFolder, item.path, item.pathLength, full)) {
        return StepFailed(r, gameFolder, ERROR_FILENAME_EXCED_RANGE, nullptr);
    }
    switch (item.kind) {
    case RecordKind::kArchiveGrown:
        return CutBack(full, item.oldSize, r);
    case RecordKind::kStagedFile:
        return HeldStep(full, r, [&] { return RemoveFile(full); });
    case RecordKind::kMadeFolder:
        // A folder that something else has filled since stays.
        if (FileExists(full)) FileCalls.RemoveDirectoryA(full);
        return true;
    case RecordKind::kStagedDatabase:
        return DiscardStagedMessages() || StepFailed(r, "message.dat", LastErrorOr(ERROR_ACCESS_DENIED), nullptr);
    default:
        return true;
    }
}

// Undoes the preparation part's items, last first.
StepResult UndoPreparation(const char* gameFolder, const commit_record::ParsedRecord& record) {
    StepResult r{true, false, {}, false};
    const std::uint8_t** items =
        static_cast<const std::uint8_t**>(Allocate(record.prepareCount * sizeof(const std::uint8_t*)));
    if (!items) {
        StepFailed(r, gameFolder, ERROR_NOT_ENOUGH_MEMORY, nullptr);
        return r;
    }
    const std::uint8_t* cursor = record.prepareItems;
    for (std::uint32_t i = 0; i < record.prepareCount; ++i) {
        items[i] = cursor;
        commit_record::NextItem(&cursor);
    }
    for (std::uint32_t i = record.prepareCount; i-- > 0 && r.ok;) {
        const std::uint8_t* at = items[i];
        UndoItem(gameFolder, commit_record::NextItem(&at), r);
    }
    Release(items);
    return r;
}

bool RemoveRecord(const char* path, StepResult& r) {
    return RemoveFile(path) || StepFailed(r, path, LastErrorOr(ERROR_ACCESS_DENIED), nullptr);
}

// ---- A run's own undo before the commit ----

void CloseAll(Engine& e) {
    for (std::size_t i = 0; i < e.archiveCount; ++i) {
        CloseFile(e.archives[i].file);
        CloseFile(e.archives[i].stagedFile);
    }
    for (std::size_t i = 0; i < e.count; ++i) {
        if (IsFileChange(e.changes[i])) CloseFile(e.files[i].stagedFile);
    }
    CloseFile(e.recordFile);
}

// Undoes what was prepared, by the preparation part this run wrote, and
// removes the record. The record is first cut back to that part: a commit
// part written whole but not flushed must not let a run cut short during
// the undo finish a commit half undone. True when the game is as before;
// false keeps the record for the next run (which undoes, or, when even the
// cut failed, may finish a commit nothing of which was undone).
// The game as it was: the archives whose read-only attribute was taken off
// to write them get it back.
void GiveBackReadOnly(const Engine& e) {
    for (std::size_t i = 0; i < e.archiveCount; ++i) {
        const ArchiveWork& a = e.archives[i];
        if (!a.wasReadOnly) continue;
        DWORD attributes = FileCalls.GetFileAttributesA(a.full);
        if (attributes != INVALID_FILE_ATTRIBUTES) FileCalls.SetFileAttributesA(a.full, attributes | FILE_ATTRIBUTE_READONLY);
    }
}

bool UndoStaging(Engine& e, bool recordWritten) {
    if (!recordWritten) {
        CloseAll(e);
        return RemoveFile(e.recordPath);
    }
    // Built again rather than read back: the bytes are the same.
    std::size_t size = 0;
    std::uint8_t* bytes = BuildPart(e, false, &size);
    bool cut = bytes && SeekTo(e.recordFile, static_cast<std::int64_t>(size)) && FileCalls.SetEndOfFile(e.recordFile) &&
               FileCalls.FlushFileBuffers(e.recordFile);
    CloseAll(e);
    StepResult r{false, false, {}, false};
    if (cut) {
        r = UndoPreparation(e.gameFolder, commit_record::ParseRecord(bytes, size));
        if (r.ok) RemoveRecord(e.recordPath, r);
    }
    Release(bytes);
    return r.ok;
}

// The archives the changes name (targets and moves' sources) at most, and
// the folders their paths hold at most. A run of entry changes to one
// archive counts once: there are never more archives than runs, and a
// change list, sorted by path, has one run per archive.
void CountWork(const Engine& e, std::size_t* archives, std::size_t* folders) {
    *archives = *folders = 0;
    const char* previous = nullptr;
    for (std::size_t i = 0; i < e.count; ++i) {
        const PlannedChange& c = e.changes[i];
        if (c.target == ChangeTarget::kArchiveEntry) {
            if (!previous || !SameText(previous, c.path)) ++*archives;
            previous = c.path;
        }
        if (c.fromPath[0] != '\0') ++*archives;
        for (const char* at = c.path; *at; ++at) *folders += *at == '\\';
    }
}

bool AllocateEngine(Engine& e) {
    std::size_t archives = 0, folders = 0;
    CountWork(e, &archives, &folders);
    e.archives = static_cast<ArchiveWork*>(Allocate(archives * sizeof(ArchiveWork)));
    e.archiveOf = static_cast<int*>(Allocate(e.count * sizeof(int)));
    e.files = static_cast<FileWork*>(Allocate(e.count * sizeof(FileWork)));
    e.folders = static_cast<Folder*>(Allocate(folders * sizeof(Folder)));
    e.block = static_cast<char*>(Allocate(kBlockSize));
    return e.archives && e.archiveOf && e.files && e.folders && e.block;
}

void ReleaseEngine(Engine& e) {
    Release(e.archives);
    Release(e.archiveOf);
    Release(e.files);
    Release(e.folders);
    Release(e.block);
}

// The record's bytes. While another program holds it (another run of the
// patch, say) the user may choose Retry; Cancel sets *cancelled.
bool ReadRecord(const char* path, std::uint8_t** bytes, std::size_t* size, ChangeFailure* failure, bool* cancelled) {
    *bytes = nullptr;
    *size = 0;
    DWORD error = NO_ERROR;
    HANDLE file = OpenHeld(path, OPEN_EXISTING, &error, cancelled, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        SetFailure(*failure, path, error, nullptr);
        return false;
    }
    error = NO_ERROR;
    std::int64_t length = 0;
    bool ok = SizeOf(file, &length) && length <= 0x7fffffff;
    if (ok) {
        *bytes = static_cast<std::uint8_t*>(Allocate(static_cast<std::size_t>(length)));
        ok = *bytes && ReadAll(file, *bytes, static_cast<DWORD>(length), &error);
    }
    if (ok) *size = static_cast<std::size_t>(length);
    FileCalls.CloseHandle(file);
    if (!ok) SetFailure(*failure, path, error == NO_ERROR ? ERROR_READ_FAULT : error, nullptr);
    return ok;
}

// One line per change in the run's log: what, its old and new size, and
// what became of it (a failure's reason is logged where it is told).
void LogChanges(const PlannedChange* changes, std::size_t count, const char* outcome) {
    for (std::size_t i = 0; i < count; ++i) {
        const PlannedChange& c = changes[i];
        char what[kChangePathSize + kSlotNameSize + 16];
        if (c.target == ChangeTarget::kMessageDatabase) {
            orvex::CopyText(what, sizeof what, "message database");
        } else if (IsEntryChange(c)) {
            orvex::FormatText(what, sizeof what, "entry %s in %s", c.entry, c.path);
        } else {
            orvex::FormatText(what, sizeof what, "file %s", c.path);
        }
        char oldSize[24] = "absent", newSize[24] = "absent";
        if (!c.oldAbsent) orvex::FormatText(oldSize, sizeof oldSize, "%" ORVEX_LOG_U64 " bytes", (unsigned long long)c.oldSize);
        if (!c.removes) orvex::FormatText(newSize, sizeof newSize, "%" ORVEX_LOG_U64 " bytes", (unsigned long long)c.newSize);
        LogEvent("change %s: %s: %s -> %s", outcome, what, oldSize, newSize);
    }
}

// What a commit planned takes beyond the record's cluster: see
// PlanChangeCommit.
std::uint64_t RoomOfPlan(const Engine& e, std::uint32_t clusterSize) {
    std::uint64_t room = e.folderCount * ClusterRounded(1, clusterSize);
    for (std::size_t i = 0; i < e.archiveCount; ++i) {
        const ArchiveWork& a = e.archives[i];
        room += ClusterRounded(static_cast<std::uint64_t>(a.whole ? a.wholeSize : a.end - a.oldSize), clusterSize);
        // The record keeps both headers of every archive changed in place.
        room += 2 * sizeof(XFileHeader) + 2 * kChangePathSize;
    }
    for (std::size_t i = 0; i < e.count; ++i) {
        const PlannedChange& c = e.changes[i];
        if (IsFileChange(c) && !c.removes) room += ClusterRounded(c.newSize, clusterSize);
        // The staged source (about the size of the pair at most) and the new
        // pair.
        if (c.target == ChangeTarget::kMessageDatabase) room += 3 * ClusterRounded(c.newSize, clusterSize);
        room += 2 * kChangePathSize;
    }
    return room;
}

// The one engine of the run, made new for a plan (roomOnly: nothing opened
// for writing, nobody asked about a held file) or a commit; the plans and
// the commit run one after another, never within one another.
Engine& FreshEngine(const char* gameFolder, const PlannedChange* changes, std::size_t count, bool roomOnly) {
    static Engine e;
    e = Engine{};
    e.gameFolder = gameFolder;
    e.changes = changes;
    e.count = count;
    e.recordFile = INVALID_HANDLE_VALUE;
    e.roomOnly = roomOnly;
    return e;
}

}  // namespace

bool RewriteEveryArchiveWhole = false;

bool RecoverChangeCommit(const char* gameFolder) {
    char path[kFullPathSize];
    if (!FullPath(gameFolder, commit_record::kRecordName, path) || !FileExists(path)) return true;
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    StepResult r{true, false, {}, false};
    if (!ReadRecord(path, &bytes, &size, &r.failure, &r.cancelled)) {
        Release(bytes);
        if (!r.cancelled) ReportFailedChange(r.failure);
        return false;
    }
    commit_record::ParsedRecord record = commit_record::ParseRecord(bytes, size);
    if (record.state == commit_record::RecordState::kCommitted) {
        r = FinishCommit(gameFolder, record);
        LogEvent("%s of a run cut short: commit %s", path, r.ok ? "finished" : "not finished");
    } else if (record.state == commit_record::RecordState::kPrepared) {
        r = UndoPreparation(gameFolder, record);
        LogEvent("%s of a run cut short: prepared changes %s", path, r.ok ? "undone" : "not undone");
    } else {
        LogEvent("%s of a run cut short before it prepared anything: removed", path);
    }
    // A preparation part cut short while written: nothing was staged yet.
    if (r.ok) RemoveRecord(path, r);
    Release(bytes);
    if (!r.ok && !r.cancelled) ReportFailedChange(r.failure);
    return r.ok;
}

bool PlanChangeCommit(const char* gameFolder, const PlannedChange* changes, std::size_t count,
                      std::uint32_t clusterSize, std::uint64_t* room, ChangeFailure* refused) {
    Engine& e = FreshEngine(gameFolder, changes, count, true);
    // The record, and every folder made, take a cluster at least.
    *room = ClusterRounded(1, clusterSize);
    bool isRefused = false;
    if (AllocateEngine(e)) {
        if (Plan(e)) {
            *room += RoomOfPlan(e, clusterSize);
        } else {
            // A held file is the commit's to ask about (Retry and Cancel).
            isRefused = !IsHeldFileError(e.failure.error);
            if (isRefused && refused) *refused = e.failure;
        }
    }
    CloseAll(e);
    ReleaseEngine(e);
    return !isRefused;
}

CommitOutcome CommitChanges(const char* gameFolder, const PlannedChange* changes, std::size_t count,
                            const ChangeContent& content) {
    Engine& e = FreshEngine(gameFolder, changes, count, false);
    e.content = &content;
    for (std::size_t i = 0; i < count; ++i) e.total += static_cast<std::int64_t>(changes[i].newSize);
    bool recordWritten = false;
    bool staged = false;
    if (!FullPath(gameFolder, commit_record::kRecordName, e.recordPath)) {
        Failed(e, gameFolder, ERROR_FILENAME_EXCED_RANGE);
    } else if (!AllocateEngine(e)) {
        Failed(e, gameFolder, ERROR_NOT_ENOUGH_MEMORY);
    } else if (Plan(e)) {
        recordWritten = WritePreparation(e);
        staged = recordWritten && Stage(e) && WriteCommitPart(e);
    }
    ReportWorkProgress(0, 0);
    if (!staged) {
        bool undone = UndoStaging(e, recordWritten);
        if (undone) GiveBackReadOnly(e);
        ReleaseEngine(e);
        // A damaged patch is the caller's to tell (the damaged box), once
        // the game is as before.
        const bool patchDamaged = undone && e.patchDamaged && !e.cancelled;
        if (patchDamaged) {
            LogEvent("change failed: %s: the patch's content for it does not hold", e.failure.path);
        } else if (!e.cancelled) {
            ReportUndoneChange(e.failure);
        }
        LogChanges(changes, count, undone ? "undone" : "left for the next run to undo");
        if (patchDamaged) return CommitOutcome::kPatchDamaged;
        return undone ? CommitOutcome::kUndone : CommitOutcome::kUnfinished;
    }
    CloseAll(e);
    ReleaseEngine(e);
    // The record as written is what the next run would find: the commit
    // runs from it.
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    StepResult r{true, false, {}, false};
    if (ReadRecord(e.recordPath, &bytes, &size, &r.failure, &r.cancelled)) {
        commit_record::ParsedRecord record = commit_record::ParseRecord(bytes, size);
        if (record.state == commit_record::RecordState::kCommitted) {
            r = FinishCommit(gameFolder, record);
        } else {
            StepFailed(r, e.recordPath, NO_ERROR, kDamagedReason);
        }
    } else {
        r.ok = false;
    }
    Release(bytes);
    if (r.ok) RemoveRecord(e.recordPath, r);
    if (!r.ok) {
        if (!r.cancelled) ReportFailedChange(r.failure);
        LogChanges(changes, count, "committed, left for the next run to finish");
        return CommitOutcome::kUnfinished;
    }
    if (r.passedOver) {
        LogChanges(changes, count, "committed but for an archive changed by something else");
        return CommitOutcome::kUnfinished;
    }
    LogChanges(changes, count, "made");
    for (std::size_t i = 0; i < count; ++i) CountChangeMade();
    return CommitOutcome::kMade;
}
