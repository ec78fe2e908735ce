/*
 * Decides for each change of a patch whether its target is in one of the old states, already in
 * the new state or in neither, without writing to a target. CheckChangeTargets walks the list in
 * order and sends each change to the check for its kind; those checks find the bytes as
 * ContentRanges, and Decide compares presence, size and, if needed, SHA-256 with the listed
 * states. An archive stays open across neighbouring changes, and an entry that moves has its
 * source checked as well. A cancel at a held file travels through the file-wide GaveUp flag,
 * because the checks themselves return just a found state. FormatWrongVersionText needs the
 * results of a check that ran to its end.
 */
#include "patch/change_list_check.h"

#include <windows.h>

#include <cstring>

#include "base/change_report.h"
#include "base/run_log.h"
#include "base/sha256.h"
#include "base/status.h"
#include "base/text_util.h"
#include "patch/change_commit.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"
#include "xfile/xfile.h"

namespace {

using payload::Change;
using payload::ChangeKind;
using payload::ChangeList;
using payload::ContentSource;

// Size of the buffer all hashing shares and the upper limit of one read: a range of 600 KB is read
// as 256, 256 and 88 KB.
constexpr DWORD kReadBlockSize = 256 * 1024;
constexpr std::uint32_t kShownTargets = 10;
constexpr char kMessageDatName[] = "message.dat";
constexpr char kMessageStrName[] = "message.str";
constexpr const char* kWrongVersionFormat =
    "This patch changes Orvex %s to %s. These files are not as the patch expects: %s";

// The content of a target as the bytes to hash: up to two ranges of open
// files, after an optional 8-byte little-endian number (the database's).
struct ContentRanges {
    // The first count entries of the three arrays are hashed in order, as one run of bytes. The
    // handles are borrowed: whoever opened them closes them.
    HANDLE file[2];
    std::uint64_t offset[2];
    std::uint64_t length[2];
    int count;
    bool hasPrefix;
    std::uint64_t prefix;
};

struct CheckMemory {
    std::uint8_t* block;  // kReadBlockSize bytes
    XFileHeader* header;  // the archive whose entries are being checked
};

// Joins the two without adding a separator, so folder must already end in a backslash. The array
// is taken by reference so that sizeof gives MAX_PATH and not the size of a pointer. False when
// the joined path does not fit.
bool FullPath(const char* folder, const char* relative, char (&path)[MAX_PATH]) {
    return orvex::CopyText(path, sizeof path, folder) && orvex::AppendText(path, sizeof path, relative);
}

// Set when the user gave up the patch at a target another program holds.
bool GaveUp = false;

// Opens path for reading. missing tells a file that is not there (nor its
// folder) from one that cannot be opened. A file another program holds gets
// Retry and Cancel; Cancel sets GaveUp.
HANDLE OpenForCheck(const char* path, bool* missing) {
    for (;;) {
        // Sharing for reading alone makes the open fail while another program has the file open
        // for writing, and keeps writers out while the handle is held, so the bytes cannot change
        // under the hash.
        HANDLE file = FileCalls.CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        // Taken at once, before another call can replace it. On success it is set to
        // ERROR_SUCCESS, so an old error value cannot make an opened file look missing.
        DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (file != INVALID_HANDLE_VALUE || !IsHeldFileError(error)) return file;
        if (!RetryHeldFile(path, error)) {
            GaveUp = true;
            return file;
        }
    }
}

// Resets the handle after closing, so a second call does nothing. That lets ArchiveView close in
// both Load and its destructor.
void CloseIfOpen(HANDLE* file) {
    if (*file != INVALID_HANDLE_VALUE) FileCalls.CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
}

// Exactly n bytes at offset; a short read is a failure.
bool ReadAt(HANDLE file, std::uint64_t offset, void* buffer, DWORD n) {
    LONG high = static_cast<LONG>(offset >> 32);
    // A returned low half of 0xFFFFFFFF is also a valid position, for example at offset
    // 0x1FFFFFFFF. The last error tells the two apart, so it has to be cleared before the call.
    SetLastError(NO_ERROR);
    DWORD low = FileCalls.SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (n > 0) {
        DWORD got = 0;
        // A read that succeeds with 0 bytes means the end of the file. Without that test a file
        // shorter than expected would keep this loop running forever.
        if (!FileCalls.ReadFile(file, bytes, n, &got, nullptr) || got == 0) return false;
        bytes += got;
        n -= got;
    }
    return true;
}

// Hashes the prefix, if there is one, then the ranges in order, through block, which must hold
// kReadBlockSize bytes. False when a read or the hash fails; the digest must not be used then.
bool HashContent(const ContentRanges& content, std::uint8_t* block, orvex::Sha256Digest* digest) {
    orvex::Sha256 hash;
    if (content.hasPrefix) {
        std::uint8_t prefix[8];
        // Lowest byte first, whatever the machine's order: 258 becomes 02 01 followed by six zero
        // bytes.
        for (int i = 0; i < 8; ++i) prefix[i] = static_cast<std::uint8_t>(content.prefix >> (8 * i));
        hash.Update(prefix, sizeof prefix);
    }
    // The share done keeps the window alive through a long file.
    std::int64_t total = 0, read = 0;
    for (int r = 0; r < content.count; ++r) total += static_cast<std::int64_t>(content.length[r]);
    for (int r = 0; r < content.count; ++r) {
        std::uint64_t done = 0;
        while (done < content.length[r]) {
            std::uint64_t left = content.length[r] - done;
            DWORD n = left < kReadBlockSize ? static_cast<DWORD>(left) : kReadBlockSize;
            if (!ReadAt(content.file[r], content.offset[r] + done, block, n)) {
                // The progress is brought to its end on failure too, so a broken read does not
                // leave it standing part way.
                ReportWorkProgress(total, total);
                return false;
            }
            hash.Update(block, n);
            done += n;
            read += n;
            ReportWorkProgress(read, total);
        }
    }
    ReportWorkProgress(total, total);
    return hash.Final(digest);
}

// An absent state never matches here, whatever its size and hash fields hold; Decide settles
// absence before it hashes.
bool SameContent(const payload::ContentState& state, std::uint64_t size, const orvex::Sha256Digest& digest) {
    return state.present && state.size == size && state.hash == digest;
}

// Which of the change's states the target is in, given whether it is there,
// its size and its bytes; the bytes are read only when a state of that size
// asks for them.
TargetCheck Decide(const ChangeList& list, const Change& change, bool present, std::uint64_t size,
                   const ContentRanges& content, std::uint8_t* block) {
    // Also the answer when the bytes cannot be read: a target that cannot be proven to match
    // counts as not matching.
    const TargetCheck neither{TargetFound::kNeither, 0};
    bool hashNeeded = false;
    for (std::uint32_t k = 0; k < change.oldStateCount; ++k) {
        payload::ContentState old = list.OldStateAt(change.firstOldState + k).state;
        // Size is a cheap filter ahead of the hash. Callers pass size 0 for an absent target, so
        // an absent state must carry size 0 to match.
        if (old.present != present || old.size != size) continue;
        // Absence has no bytes to compare, so the first absent old state settles it. Since an
        // absent target never gets as far as the hash, callers may pass empty ranges with it.
        if (!present) return {TargetFound::kAsBefore, change.firstOldState + k};
        hashNeeded = true;
    }
    if (change.newState.present == present && change.newState.size == size) {
        if (!present) return {TargetFound::kAsAfter, 0};
        hashNeeded = true;
    }
    orvex::Sha256Digest digest;
    if (!hashNeeded || !HashContent(content, block, &digest)) return neither;
    // Old states are tried before the new one, here as above. If the same content is listed as
    // both, the target counts as before and the change is still made; among equal old states the
    // first wins.
    for (std::uint32_t k = 0; k < change.oldStateCount; ++k) {
        if (SameContent(list.OldStateAt(change.firstOldState + k).state, size, digest)) {
            return {TargetFound::kAsBefore, change.firstOldState + k};
        }
    }
    if (SameContent(change.newState, size, digest)) return {TargetFound::kAsAfter, 0};
    return neither;
}

// The first slot named entry, as the archive layer finds it; null when none.
const XFileSlot* FindEntry(const XFileHeader& header, const char* entry) {
    for (const XFileSlot& slot : header.slots) {
        // Unused slots have an empty name and are passed over. The bounded compare also handles a
        // name that fills its field without a NUL, and upper and lower case must match exactly.
        if (slot.name[0] != '\0' && std::strncmp(slot.name, entry, kSlotNameSize) == 0) return &slot;
    }
    return nullptr;
}

// One archive opened for the check and its header read; the changes of one
// archive follow one another in the list, so it stays open for all of them.
class ArchiveView {
public:
    // The header buffer is borrowed and is overwritten by Load, so two views in use at the same
    // time need a buffer each.
    explicit ArchiveView(XFileHeader* header) : header_(header) {}
    ~ArchiveView() { CloseIfOpen(&file_); }

    // Opens path unless it is the one open already. After it: Missing(), or
    // Valid() with the header read, or neither (unreadable, not an archive).
    void Load(const char* path) {
        // A failed open is remembered as well: further entries of a missing or unreadable archive
        // get the same answer without another open or another question to the user.
        if (loaded_ && std::strcmp(path, path_) == 0) return;
        CloseIfOpen(&file_);
        orvex::CopyText(path_, sizeof path_, path);  // fits: built in a buffer of this size
        loaded_ = true;
        valid_ = false;
        file_ = OpenForCheck(path, &missing_);
        if (file_ == INVALID_HANDLE_VALUE) return;
        // The size is tested first so that a file too short for a header is not read. After a
        // failure the buffer may still hold an earlier archive's header, which is why Entry must
        // wait for Valid().
        valid_ = FileSizeOf(file_, &size_) && size_ >= sizeof(XFileHeader) &&
                 ReadAt(file_, 0, header_, sizeof(XFileHeader));
    }
    bool Missing() const { return file_ == INVALID_HANDLE_VALUE && missing_; }
    bool Valid() const { return valid_; }

    // The entry's range; false when the slot's offsets leave the file.
    const XFileSlot* Entry(const char* name, ContentRanges* content) const {
        const XFileSlot* slot = FindEntry(*header_, name);
        if (slot == nullptr) return nullptr;
        *content = ContentRanges{{file_, nullptr}, {0, 0}, {0, 0}, 1, false, 0};
        // Taken from the slot unchecked; a negative value would turn into a huge one. SlotHolds
        // has to pass before this range is read.
        content->offset[0] = static_cast<std::uint64_t>(slot->start);
        content->length[0] = static_cast<std::uint64_t>(slot->size);
        return slot;
    }
    bool SlotHolds(const XFileSlot& slot) const {
        // Both signs are settled before the casts, as start must lie behind the header. An entry
        // that ends exactly at the end of the file is accepted: start 5000 and size 1000 fit a
        // file of 6000 bytes, but not one of 5999.
        return slot.size >= 0 && slot.start >= kXFileHeaderSize &&
               static_cast<std::uint64_t>(slot.start) + static_cast<std::uint64_t>(slot.size) <= size_;
    }

private:
    XFileHeader* header_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    char path_[MAX_PATH] = "";
    bool loaded_ = false;
    bool missing_ = false;
    bool valid_ = false;
    std::uint64_t size_ = 0;
};

// A missing archive and a missing entry both count as an absent target, so a patch can add an
// entry in either case. An unreadable archive, or a slot pointing outside it, is neither state:
// treating it as absent would hide damage.
TargetCheck CheckEntry(const ChangeList& list, const Change& change, const char* path, ArchiveView& archive,
                       std::uint8_t* block) {
    archive.Load(path);
    ContentRanges none{};
    if (archive.Missing()) return Decide(list, change, false, 0, none, block);
    if (!archive.Valid()) return {TargetFound::kNeither, 0};
    ContentRanges content;
    const XFileSlot* slot = archive.Entry(change.entry, &content);
    if (slot == nullptr) return Decide(list, change, false, 0, none, block);
    if (!archive.SlotHolds(*slot)) return {TargetFound::kNeither, 0};
    return Decide(list, change, true, content.length[0], content, block);
}

TargetCheck CheckFile(const ChangeList& list, const Change& change, const char* path, std::uint8_t* block) {
    bool missing = false;
    ContentRanges content{{INVALID_HANDLE_VALUE, nullptr}, {0, 0}, {0, 0}, 1, false, 0};
    content.file[0] = OpenForCheck(path, &missing);
    if (content.file[0] == INVALID_HANDLE_VALUE) {
        // Only a file that is really not there counts as absent. One that could not be opened for
        // another reason exists in an unknown state, so it matches nothing.
        return missing ? Decide(list, change, false, 0, content, block) : TargetCheck{TargetFound::kNeither, 0};
    }
    TargetCheck found{TargetFound::kNeither, 0};
    if (FileSizeOf(content.file[0], &content.length[0])) {
        found = Decide(list, change, true, content.length[0], content, block);
    }
    CloseIfOpen(&content.file[0]);
    return found;
}

// The pair in HdDir: absent without message.dat; a missing message.str
// counts as empty.
TargetCheck CheckDatabase(const ChangeList& list, const Change& change, std::uint8_t* block) {
    char path[MAX_PATH];
    ContentRanges content{{INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE}, {0, 0}, {0, 0}, 2, true, 0};
    bool missing = false;
    TargetCheck found{TargetFound::kNeither, 0};
    // These paths start at HdDir instead of the game folder, so PathsFit does not cover them and
    // their length is tested here.
    if (!FullPath(HdDir, kMessageDatName, path)) return found;
    content.file[0] = OpenForCheck(path, &missing);
    if (content.file[0] == INVALID_HANDLE_VALUE) {
        return missing ? Decide(list, change, false, 0, content, block) : found;
    }
    bool sized = FileSizeOf(content.file[0], &content.length[0]) && FullPath(HdDir, kMessageStrName, path);
    if (sized) {
        content.file[1] = OpenForCheck(path, &missing);
        // For message.str, missing is good enough: its length stays 0. Any other failure to open
        // it leaves the pair unsized and so in neither state.
        sized = content.file[1] == INVALID_HANDLE_VALUE ? missing : FileSizeOf(content.file[1], &content.length[1]);
    }
    if (content.file[1] == INVALID_HANDLE_VALUE) content.count = 1;
    if (sized) {
        // The length of message.dat goes into the hash so that the border between the files
        // counts. "AB" with "C" and "A" with "BC" join to the same bytes, but their prefixes are 2
        // and 1. The size compared below is the sum of both files, without these 8 bytes.
        content.prefix = content.length[0];
        found = Decide(list, change, true, content.length[0] + content.length[1], content, block);
    }
    CloseIfOpen(&content.file[0]);
    CloseIfOpen(&content.file[1]);
    return found;
}

// An entry that moves: the entry it comes from must hold the new content.
bool MovedContentHolds(const char* gameFolder, const payload::OldState& old, const Change& change,
                       XFileHeader* header, std::uint8_t* block) {
    char path[MAX_PATH];
    if (!FullPath(gameFolder, old.sourceArchive, path)) return false;
    // A view of its own, with its own header buffer: the caller's view still relies on its header
    // for the next changes of the same archive. It closes its file on return.
    ArchiveView source(header);
    source.Load(path);
    ContentRanges content;
    const XFileSlot* slot = source.Valid() ? source.Entry(old.sourceEntry, &content) : nullptr;
    orvex::Sha256Digest digest;
    return slot != nullptr && source.SlotHolds(*slot) && HashContent(content, block, &digest) &&
           SameContent(change.newState, content.length[0], digest);
}

// Every path the check will open fits, each target with room for the
// suffix of the name it is staged under; else RefusedPath names the first.
bool PathsFit(const char* gameFolder, const ChangeList& list) {
    constexpr std::size_t kSuffix = sizeof kStagedSuffix - 1;
    char path[MAX_PATH];
    for (std::uint32_t i = 0; i < list.ChangeCount(); ++i) {
        Change change = list.ChangeAt(i);
        const char* relative = change.path;
        // Step 0 tests the target, and each later step k the source archive of old state k - 1;
        // the null after the last old state ends the loop. Old states without a source have an
        // empty path and are skipped.
        for (std::uint32_t k = 0; relative != nullptr; ++k) {
            std::size_t room = k == 0 ? kSuffix : 0;  // a source archive is only read
            if (relative[0] != '\0' &&
                (!FullPath(gameFolder, relative, path) || std::strlen(path) + room > MAX_PATH - 1)) {
                orvex::CutText(RefusedPath.text, sizeof RefusedPath.text, gameFolder);
                orvex::CutText(RefusedPath.text + std::strlen(RefusedPath.text),
                               sizeof RefusedPath.text - std::strlen(RefusedPath.text), relative);
                // The longest length that would have passed. With MAX_PATH at 260 and the four
                // characters of "~new", that is 255 for a target and 259 for a source archive.
                RefusedPath.limit = static_cast<std::int32_t>(MAX_PATH - 1 - room);
                return false;
            }
            relative = k < change.oldStateCount ? list.OldStateAt(change.firstOldState + k).sourceArchive : nullptr;
        }
    }
    return true;
}

void LogCheck(const Change& change, const TargetCheck& check) {
    char name[300];
    TargetDisplayName(change, name, sizeof name);
    if (check.found == TargetFound::kAsBefore) {
        // oldState is an index into the whole list; the log counts within the change, from 1. With
        // firstOldState 7, old state 8 is logged as 2.
        LogEvent("check %s: as before (old state %u of %u)", name,
                 static_cast<unsigned>(check.oldState - change.firstOldState + 1),
                 static_cast<unsigned>(change.oldStateCount));
    } else {
        LogEvent("check %s: %s", name,
                 check.found == TargetFound::kAsAfter ? "already as after" : "not as the patch expects");
    }
}

}  // namespace

// checks must have room for one result per change. They are all filled only when kChecked is
// returned; after kGivenUp the rest are untouched and the counts cover just the changes before the
// stop.
CheckResult CheckChangeTargets(const char* gameFolder, const ChangeList& list, TargetCheck* checks,
                               CheckCounts* counts) {
    *counts = CheckCounts{0, 0, 0};
    GaveUp = false;
    if (!PathsFit(gameFolder, list)) return CheckResult::kTooLong;
    // One allocation for the read block and two headers behind it: the first for the archive being
    // changed, the second for the source of a moved entry. GMEM_FIXED makes the handle usable as
    // the pointer.
    HGLOBAL memory = FileCalls.GlobalAlloc(GMEM_FIXED, kReadBlockSize + 2 * sizeof(XFileHeader));
    if (memory == nullptr) return CheckResult::kNoMemory;
    auto* block = static_cast<std::uint8_t*>(static_cast<void*>(memory));
    auto* headers = reinterpret_cast<XFileHeader*>(block + kReadBlockSize);
    {
        // Lives across the loop so that neighbouring changes share one open archive, and in an
        // inner scope so that its file is closed before the memory with its header is freed.
        ArchiveView archive(&headers[0]);
        char path[MAX_PATH];
        for (std::uint32_t i = 0; i < list.ChangeCount() && !GaveUp; ++i) {
            Change change = list.ChangeAt(i);
            FullPath(gameFolder, change.path, path);  // fits: PathsFit
            TargetCheck& check = checks[i];
            switch (change.kind) {
            case ChangeKind::kArchiveEntry: check = CheckEntry(list, change, path, archive, block); break;
            case ChangeKind::kFile: check = CheckFile(list, change, path, block); break;
            case ChangeKind::kMessageDatabase: check = CheckDatabase(list, change, block); break;
            }
            if (check.found == TargetFound::kAsBefore) {
                payload::OldState old = list.OldStateAt(check.oldState);
                // The target being in its old state is not enough for a move, since the new bytes
                // come from another entry of the game. If that entry does not hold them, the
                // change cannot be made and is counted as neither.
                if (old.source == ContentSource::kGameEntry &&
                    !MovedContentHolds(gameFolder, old, change, &headers[1], block)) {
                    check = TargetCheck{TargetFound::kNeither, 0};
                }
            }
            if (GaveUp) break;  // told: the target was not checked
            LogCheck(change, check);
            switch (check.found) {
            case TargetFound::kAsBefore: ++counts->asBefore; break;
            case TargetFound::kAsAfter: ++counts->asAfter; break;
            case TargetFound::kNeither: ++counts->neither; break;
            }
        }
    }
    GlobalFree(memory);
    if (GaveUp) {
        LogEvent("change list: given up at a file another program holds");
        return CheckResult::kGivenUp;
    }
    LogEvent("change list checked: %u to change, %u already changed, %u not as expected",
             static_cast<unsigned>(counts->asBefore), static_cast<unsigned>(counts->asAfter),
             static_cast<unsigned>(counts->neither));
    return CheckResult::kChecked;
}

void TargetDisplayName(const Change& change, char* text, std::size_t size) {
    if (change.kind == ChangeKind::kMessageDatabase) {
        orvex::CutText(text, size, kMessageDatName);
    } else if (change.kind == ChangeKind::kArchiveEntry) {
        orvex::FormatText(text, size, "%s in %s", change.entry, change.path);  // a display text: may be cut
    } else {
        orvex::CutText(text, size, change.path);
    }
}

void FormatWrongVersionText(const ChangeList& list, const TargetCheck* checks, char* text, std::size_t size) {
    // Ten names of at most 299 characters, nine separators of 2 and a tail of at most 20 make
    // 3028, so the list fits.
    char names[3200] = "";
    char name[300];
    std::uint32_t shown = 0;
    std::uint32_t more = 0;
    for (std::uint32_t i = 0; i < list.ChangeCount(); ++i) {
        if (checks[i].found != TargetFound::kNeither) continue;
        // Past the limit targets are just counted: with 13 mismatches, ten are named and the text
        // ends in " and 3 more".
        if (shown == kShownTargets) {
            ++more;
            continue;
        }
        TargetDisplayName(list.ChangeAt(i), name, sizeof name);
        if (shown++ > 0) orvex::AppendText(names, sizeof names, ", ");
        orvex::AppendText(names, sizeof names, name);  // ten names of 300 fit
    }
    if (more > 0) {
        orvex::FormatText(name, sizeof name, " and %u more", static_cast<unsigned>(more));
        orvex::AppendText(names, sizeof names, name);
    }
    orvex::FormatText(text, size, kWrongVersionFormat, list.FromVersion(), list.ToVersion(), names);
}

void ShowWrongVersionBox(const ChangeList& list, const TargetCheck* checks) {
    // Leaves room for the full name list plus the fixed wording and the two versions.
    char text[3400];
    FormatWrongVersionText(list, checks, text, sizeof text);
    ShowErrorBox(text, kChangeErrorCaption);
}
