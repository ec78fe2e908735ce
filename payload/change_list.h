// The change list: what a patch changes in the game, target by target, with
// the states each target may be found in before and the state it has after.
// One module for the installer (which reads it from its own block) and the
// tools (which write it); the layout below is the whole format.
// Portable: no Win32.
//
// A list is one byte string, little-endian throughout:
//
//   offset            length   content
//   0                 96       ChangeListHeader
//   96                64 x C   C ChangeRecords, in the order of their keys (below)
//   96 + 64C          56 x S   S OldStateRecords: those of change 0, then change 1, ...
//   96 + 64C + 56S    T        text area: every path and name, each followed by a NUL
//
// The list's length is exactly 96 + 64C + 56S + T; anything else is damage.
//
// Targets. A change names one of three kinds of target:
//   1 archive entry   archive path (relative to the game folder) + entry name;
//                     the entry's bytes are its state. An entry that is added
//                     takes a free slot; an archive that does not exist counts as
//                     holding no entries, and adding one creates it.
//   2 file            path relative to the game folder; the file's bytes are its
//                     state (a plain file, or an archive created, replaced or
//                     removed whole). Folders are created as needed.
//   3 message database  the pair message.dat / message.str in the game's HdDir,
//                     rebuilt from a message source the patch carries. Its state
//                     is the pair: size = size of message.dat + size of
//                     message.str, SHA-256 over the size of message.dat as 8
//                     little-endian bytes, then message.dat, then message.str.
//                     Absent: message.dat does not exist (a missing message.str
//                     then counts as empty). The new state is the pair as
//                     compiled, with the patch mark in message.dat's first two
//                     bytes, as the message update leaves it.
// A state is "absent" (no such entry or file) or "present" with a size and the
// SHA-256 of the content.
//
// Each change lists one or several acceptable old states and, for each, where
// the new content comes from:
//   0 none         the new state is absent (the target is removed)
//   1 block item   a role-3 item of the block, decoded whole (the message
//                  source, for the database)
//   2 block delta  a role-3 item of codec 2, decoded against this old content
//   3 game entry   the content of another archive entry of the game, by archive
//                  path and entry name (an entry that moves): it must hold the
//                  new state's content
// Before anything is written, every target must be found in one of its old
// states (to be changed) or in its new state (already changed).
//
// Keys and order. The changes are sorted by (path with ASCII letters folded to
// lower case, byte by byte; then kind; then entry name, byte by byte), strictly:
// two changes to one target are adjacent, and a reader refuses them as well as
// any list out of order. A file change whose path is also an archive path of
// entry changes names one target twice.
//
// Values a reader does not know: another magic or version, a nonzero reserved
// field, an unknown kind, presence or source, are damage; a reader never
// guesses. A later version changes the version field.
#pragma once

#include "base/sha256.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace payload {

constexpr char kChangeListMagic[8] = {'O', 'r', 'v', 'e', 'x', 'C', 'h', 'g'};
constexpr std::uint32_t kChangeListVersion = 1;
constexpr std::size_t kVersionTextSize = 32;          // 31 characters and the NUL
constexpr std::size_t kMaxChangePathLength = 255;     // paths relative to the game folder
constexpr std::size_t kMaxItemNameLength = 255;       // as the block's index allows
constexpr std::size_t kMaxEntryNameLength = 19;       // as an archive slot holds
constexpr std::uint16_t kMaxOldStates = 64;           // per change
// What an installer reads into memory at most; the writer's lists stay within.
constexpr std::size_t kMaxChangeListSize = 4u << 20;
// What an archive's 32-bit signed offsets and its 26344-byte header leave for
// the entries' bytes, and its slots.
constexpr std::uint64_t kMaxArchiveBytes = 0x7FFFFFFFu;
constexpr std::uint32_t kArchiveHeaderBytes = 26344;
constexpr std::uint32_t kArchiveSlots = 500;

enum class ChangeKind : std::uint8_t { kArchiveEntry = 1, kFile = 2, kMessageDatabase = 3 };
enum class ContentSource : std::uint8_t { kNone = 0, kBlockItem = 1, kBlockDelta = 2, kGameEntry = 3 };

// ChangeListHeader, 96 bytes:
//
//   offset  width  field           meaning
//   0       8      magic           "OrvexChg"
//   8       4      version         1
//   12      4      changeCount     C, at least 1
//   16      4      oldStateCount   S, the sum of the changes' old-state counts
//   20      4      textLength      T, bytes of the text area
//   24      8      reserved        0
//   32      32     fromVersion     the game version the patch changes, printable
//                                  ASCII, 1 to 31 characters, NUL-padded
//   64      32     toVersion       the version it makes, the same way
#pragma pack(push, 1)
struct ChangeListHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t changeCount;
    std::uint32_t oldStateCount;
    std::uint32_t textLength;
    std::uint8_t reserved[8];
    char fromVersion[kVersionTextSize];
    char toVersion[kVersionTextSize];
};

// ChangeRecord, 64 bytes. A text is an offset into the text area and a length
// without the NUL that follows it there; length 0 means none (offset 0).
//
//   offset  width  field          meaning
//   0       1      kind           1 archive entry, 2 file, 3 message database
//   1       1      newPresent     0 the target is absent after, 1 present
//   2       2      oldStateCount  1 to 64
//   4       4      firstOldState  index of its first OldStateRecord: the sum of
//                                 the counts of the changes before it
//   8       4      pathOffset     kinds 1 and 2: the archive's or the file's path,
//   12      2      pathLength       backslashes, 1 to 255 characters; kind 3: none
//   14      2      entryLength    kind 1: entry name, 1 to 19 characters; else none
//   16      4      entryOffset
//   20      4      reserved       0
//   24      8      newSize        0 when absent; kind 1: at most 2^31 - 1 - 26344
//   32      32     newHash        SHA-256 of the new content; zero when absent
struct ChangeRecord {
    std::uint8_t kind;
    std::uint8_t newPresent;
    std::uint16_t oldStateCount;
    std::uint32_t firstOldState;
    std::uint32_t pathOffset;
    std::uint16_t pathLength;
    std::uint16_t entryLength;
    std::uint32_t entryOffset;
    std::uint32_t reserved;
    std::uint64_t newSize;
    std::uint8_t newHash[32];
};

// OldStateRecord, 56 bytes: one state the target may be in before the change,
// and where the new content comes from when it is.
//
//   offset  width  field          meaning
//   0       1      present        0 absent, 1 present
//   1       1      source         0 none, 1 block item, 2 block delta, 3 game entry
//   2       2      sourceLength   sources 1, 2: the item's name (1 to 255);
//   4       4      sourceOffset     source 3: the archive's path
//   8       2      sourceEntryLength  source 3: the entry's name; else none
//   10      2      reserved       0
//   12      4      sourceEntryOffset
//   16      8      size           0 when absent
//   24      32     hash           SHA-256 of the old content; zero when absent
struct OldStateRecord {
    std::uint8_t present;
    std::uint8_t source;
    std::uint16_t sourceLength;
    std::uint32_t sourceOffset;
    std::uint16_t sourceEntryLength;
    std::uint16_t reserved;
    std::uint32_t sourceEntryOffset;
    std::uint64_t size;
    std::uint8_t hash[32];
};
#pragma pack(pop)

static_assert(sizeof(ChangeListHeader) == 96, "ChangeListHeader is 96 bytes");
static_assert(offsetof(ChangeListHeader, version) == 8, "version at 8");
static_assert(offsetof(ChangeListHeader, changeCount) == 12, "changeCount at 12");
static_assert(offsetof(ChangeListHeader, oldStateCount) == 16, "oldStateCount at 16");
static_assert(offsetof(ChangeListHeader, textLength) == 20, "textLength at 20");
static_assert(offsetof(ChangeListHeader, reserved) == 24, "reserved at 24");
static_assert(offsetof(ChangeListHeader, fromVersion) == 32, "fromVersion at 32");
static_assert(offsetof(ChangeListHeader, toVersion) == 64, "toVersion at 64");
static_assert(sizeof(ChangeRecord) == 64, "ChangeRecord is 64 bytes");
static_assert(offsetof(ChangeRecord, newPresent) == 1, "newPresent at 1");
static_assert(offsetof(ChangeRecord, oldStateCount) == 2, "oldStateCount at 2");
static_assert(offsetof(ChangeRecord, firstOldState) == 4, "firstOldState at 4");
static_assert(offsetof(ChangeRecord, pathOffset) == 8, "pathOffset at 8");
static_assert(offsetof(ChangeRecord, pathLength) == 12, "pathLength at 12");
static_assert(offsetof(ChangeRecord, entryLength) == 14, "entryLength at 14");
static_assert(offsetof(ChangeRecord, entryOffset) == 16, "entryOffset at 16");
static_assert(offsetof(ChangeRecord, reserved) == 20, "reserved at 20");
static_assert(offsetof(ChangeRecord, newSize) == 24, "newSize at 24");
static_assert(offsetof(ChangeRecord, newHash) == 32, "newHash at 32");
static_assert(sizeof(OldStateRecord) == 56, "OldStateRecord is 56 bytes");
static_assert(offsetof(OldStateRecord, source) == 1, "source at 1");
static_assert(offsetof(OldStateRecord, sourceLength) == 2, "sourceLength at 2");
static_assert(offsetof(OldStateRecord, sourceOffset) == 4, "sourceOffset at 4");
static_assert(offsetof(OldStateRecord, sourceEntryLength) == 8, "sourceEntryLength at 8");
static_assert(offsetof(OldStateRecord, reserved) == 10, "reserved at 10");
static_assert(offsetof(OldStateRecord, sourceEntryOffset) == 12, "sourceEntryOffset at 12");
static_assert(offsetof(OldStateRecord, size) == 16, "size at 16");
static_assert(offsetof(OldStateRecord, hash) == 24, "hash at 24");

// A target's state: absent, or present with its size and SHA-256.
struct ContentState {
    bool present;
    std::uint64_t size;
    orvex::Sha256Digest hash;
};

bool SameState(const ContentState& a, const ContentState& b);

// One change as read, its texts NUL-terminated inside the list's bytes ("" for
// none).
struct Change {
    ChangeKind kind;
    const char* path;
    const char* entry;
    ContentState newState;
    std::uint32_t firstOldState;  // index of its first old state in the list
    std::uint32_t oldStateCount;
};

struct OldState {
    ContentState state;
    ContentSource source;
    const char* item;          // kBlockItem, kBlockDelta: the block item's name
    const char* sourceArchive; // kGameEntry
    const char* sourceEntry;   // kGameEntry
};

// What the reader needs to know of the block's items to match the list's
// sources against them: found is false when no item has that name.
struct ChangeItemFacts {
    std::uint8_t role;
    std::uint8_t codec;   // 0 stored, 1 zstd, 2 zstd delta
    std::uint64_t size;
    orvex::Sha256Digest hash;
};
struct ChangeItemLookup {
    void* context;
    bool (*find)(void* context, const char* name, ChangeItemFacts* out);
};

// Reads a change list in place: the bytes must stay while the list is used.
class ChangeList {
public:
    // Checks every field and rule of the format, and, with items, that each
    // source names a role-3 item of the right codec whose content is the new
    // state's. Null when the list holds, else what is wrong (a short text for
    // tools and logs). Never reads outside [data, data + size).
    const char* Open(const std::uint8_t* data, std::size_t size, const ChangeItemLookup* items);

    const char* FromVersion() const { return header_.fromVersion; }
    const char* ToVersion() const { return header_.toVersion; }
    std::uint32_t ChangeCount() const { return header_.changeCount; }
    std::uint32_t OldStateCount() const { return header_.oldStateCount; }
    // index below ChangeCount(); state below OldStateCount() (a change's are
    // firstOldState .. firstOldState + oldStateCount - 1).
    Change ChangeAt(std::uint32_t index) const;
    OldState OldStateAt(std::uint32_t index) const;

private:
    const char* CheckChange(std::uint32_t index, const ChangeItemLookup* items) const;
    const char* CheckOldState(const Change& change, std::uint32_t index,
                              const ChangeItemLookup* items) const;
    const char* TextAt(std::uint32_t offset, std::uint16_t length) const;

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    ChangeListHeader header_{};
    const std::uint8_t* changes_ = nullptr;
    const std::uint8_t* oldStates_ = nullptr;
    const char* text_ = nullptr;
};

// Why a path relative to the game folder may not be used, or null: the
// rules of a payload file's name in the block (BlockNameProblem).
const char* ChangePathProblem(const char* path, std::size_t length);

// Writing (tools). The writer puts the changes into their order and lays the
// list out; it checks nothing, so that tests can write damaged lists: a maker
// opens what it wrote with ChangeList::Open before it ships it.
struct ListedOldState {
    ContentState state;
    ContentSource source;
    std::string item;           // kBlockItem, kBlockDelta
    std::string sourceArchive;  // kGameEntry
    std::string sourceEntry;
};
struct ListedChange {
    ChangeKind kind;
    std::string path;
    std::string entry;
    ContentState newState;
    std::vector<ListedOldState> oldStates;
};
std::vector<std::uint8_t> WriteChangeList(const std::string& fromVersion, const std::string& toVersion,
                                          std::vector<ListedChange> changes);

// The order of the list's keys: negative, 0 or positive as a sorts before, with
// or after b (path folded, then kind, then entry).
int CompareChangeKeys(ChangeKind kindA, const char* pathA, const char* entryA,
                      ChangeKind kindB, const char* pathB, const char* entryB);

}  // namespace payload
