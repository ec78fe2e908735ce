#include "payload/change_list.h"

#include "payload/block_format.h"

#include <cstring>

namespace payload {
namespace {

constexpr std::size_t kHeaderSize = sizeof(ChangeListHeader);
constexpr std::size_t kChangeSize = sizeof(ChangeRecord);
constexpr std::size_t kOldStateSize = sizeof(OldStateRecord);
constexpr std::uint64_t kMaxEntrySize = kMaxArchiveBytes - kArchiveHeaderBytes;

bool AllZero(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

int ComparePaths(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(FoldCase(*a));
        unsigned char y = static_cast<unsigned char>(FoldCase(*b));
        if (x != y || x == 0) return x < y ? -1 : (x > y ? 1 : 0);
    }
}

// A version text: 1 to 31 printable characters, then NULs to the end.
bool VersionHolds(const char (&text)[kVersionTextSize]) {
    std::size_t n = 0;
    while (n < kVersionTextSize && text[n] != '\0') {
        if (text[n] < 0x20 || text[n] > 0x7E) return false;
        ++n;
    }
    if (n == 0 || n == kVersionTextSize) return false;
    return AllZero(reinterpret_cast<const std::uint8_t*>(text) + n, kVersionTextSize - n);
}

bool EntryNameHolds(const char* name, std::size_t length) {
    if (length == 0 || length > kMaxEntryNameLength) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(name[i]) < 0x20) return false;
    }
    return true;
}

void StateOf(bool present, std::uint64_t size, const std::uint8_t (&hash)[32], ContentState* out) {
    out->present = present;
    out->size = size;
    std::memcpy(out->hash.bytes, hash, sizeof hash);
}

// A state as a record holds it: absent with size and hash zero, or present.
const char* StateProblem(std::uint8_t present, std::uint64_t size, const std::uint8_t (&hash)[32],
                         ChangeKind kind) {
    if (present > 1) return "a state that is neither absent nor present";
    if (present == 0 && (size != 0 || !AllZero(hash, sizeof hash))) return "an absent state with a size or hash";
    if (kind == ChangeKind::kArchiveEntry && size > kMaxEntrySize) return "an entry past the archive's 32-bit offsets";
    return nullptr;
}

}  // namespace

bool SameState(const ContentState& a, const ContentState& b) {
    return a.present == b.present && a.size == b.size && a.hash == b.hash;
}

const char* ChangePathProblem(const char* path, std::size_t length) {
    return BlockNameProblem(kRolePayloadFile, path, length);
}

int CompareChangeKeys(ChangeKind kindA, const char* pathA, const char* entryA,
                      ChangeKind kindB, const char* pathB, const char* entryB) {
    int byPath = ComparePaths(pathA, pathB);
    if (byPath != 0) return byPath;
    if (kindA != kindB) return kindA < kindB ? -1 : 1;
    return std::strcmp(entryA, entryB);
}

const char* ChangeList::TextAt(std::uint32_t offset, std::uint16_t length) const {
    if (length == 0) return offset == 0 ? "" : nullptr;
    if (offset >= header_.textLength || header_.textLength - offset <= length) return nullptr;
    const char* text = text_ + offset;
    if (text[length] != '\0' || std::memchr(text, '\0', length) != nullptr) return nullptr;
    return text;
}

Change ChangeList::ChangeAt(std::uint32_t index) const {
    ChangeRecord record;
    std::memcpy(&record, changes_ + index * kChangeSize, sizeof record);
    Change change;
    change.kind = static_cast<ChangeKind>(record.kind);
    change.path = TextAt(record.pathOffset, record.pathLength);
    change.entry = TextAt(record.entryOffset, record.entryLength);
    StateOf(record.newPresent != 0, record.newSize, record.newHash, &change.newState);
    change.firstOldState = record.firstOldState;
    change.oldStateCount = record.oldStateCount;
    return change;
}

OldState ChangeList::OldStateAt(std::uint32_t index) const {
    OldStateRecord record;
    std::memcpy(&record, oldStates_ + index * kOldStateSize, sizeof record);
    OldState state;
    StateOf(record.present != 0, record.size, record.hash, &state.state);
    state.source = static_cast<ContentSource>(record.source);
    const char* first = TextAt(record.sourceOffset, record.sourceLength);
    bool entry = state.source == ContentSource::kGameEntry;
    state.item = entry ? "" : first;
    state.sourceArchive = entry ? first : "";
    state.sourceEntry = TextAt(record.sourceEntryOffset, record.sourceEntryLength);
    return state;
}

const char* ChangeList::Open(const std::uint8_t* data, std::size_t size, const ChangeItemLookup* items) {
    data_ = data;
    size_ = size;
    if (size < kHeaderSize) return "a change list shorter than its header";
    if (size > kMaxChangeListSize) return "a change list larger than 4 MiB";
    std::memcpy(&header_, data, sizeof header_);
    if (std::memcmp(header_.magic, kChangeListMagic, sizeof header_.magic) != 0) return "not a change list";
    if (header_.version != kChangeListVersion) return "a change list of another version";
    if (!AllZero(header_.reserved, sizeof header_.reserved)) return "a reserved header field that is not 0";
    if (!VersionHolds(header_.fromVersion) || !VersionHolds(header_.toVersion)) return "a version text that does not hold";
    if (header_.changeCount == 0) return "a change list without changes";
    std::uint64_t expected = kHeaderSize + std::uint64_t{kChangeSize} * header_.changeCount +
                             std::uint64_t{kOldStateSize} * header_.oldStateCount + header_.textLength;
    if (expected != size) return "a change list whose length does not add up";
    changes_ = data + kHeaderSize;
    oldStates_ = changes_ + kChangeSize * header_.changeCount;
    text_ = reinterpret_cast<const char*>(oldStates_ + kOldStateSize * header_.oldStateCount);

    std::uint32_t nextOldState = 0;
    std::uint32_t archiveEntries = 0;
    std::uint64_t archiveBytes = 0;
    for (std::uint32_t i = 0; i < header_.changeCount; ++i) {
        ChangeRecord record;
        std::memcpy(&record, changes_ + i * kChangeSize, sizeof record);
        if (record.firstOldState != nextOldState || record.oldStateCount == 0 ||
            record.oldStateCount > kMaxOldStates || record.oldStateCount > header_.oldStateCount - nextOldState) {
            return "old-state counts that do not add up";
        }
        nextOldState += record.oldStateCount;
        if (const char* problem = CheckChange(i, items)) return problem;
        Change change = ChangeAt(i);
        if (i > 0) {
            Change before = ChangeAt(i - 1);
            int order = CompareChangeKeys(before.kind, before.path, before.entry, change.kind, change.path,
                                          change.entry);
            bool samePath = ComparePaths(before.path, change.path) == 0;
            if (order == 0 || (samePath && (before.kind != change.kind || change.kind != ChangeKind::kArchiveEntry))) {
                return "two changes to one target";
            }
            if (order > 0) return "changes out of order";
            if (!samePath) archiveEntries = archiveBytes = 0;
        }
        if (change.kind == ChangeKind::kArchiveEntry) {
            // What the archive holds after: at most its slots, within its offsets.
            archiveBytes += change.newState.size;
            if (change.newState.present && ++archiveEntries > kArchiveSlots) return "an archive past 500 entries";
            if (archiveBytes > kMaxEntrySize) return "an archive past its 32-bit offsets";
        }
    }
    if (nextOldState != header_.oldStateCount) return "old-state counts that do not add up";
    return nullptr;
}

const char* ChangeList::CheckChange(std::uint32_t index, const ChangeItemLookup* items) const {
    ChangeRecord record;
    std::memcpy(&record, changes_ + index * kChangeSize, sizeof record);
    if (record.kind < 1 || record.kind > 3) return "a change of an unknown kind";
    if (record.reserved != 0) return "a reserved change field that is not 0";
    ChangeKind kind = static_cast<ChangeKind>(record.kind);
    if (const char* problem = StateProblem(record.newPresent, record.newSize, record.newHash, kind)) return problem;
    if (kind == ChangeKind::kMessageDatabase && record.newPresent == 0) return "a message database removed";
    const char* path = TextAt(record.pathOffset, record.pathLength);
    const char* entry = TextAt(record.entryOffset, record.entryLength);
    if (path == nullptr || entry == nullptr) return "a text outside the text area";
    if (kind == ChangeKind::kMessageDatabase) {
        if (record.pathLength != 0 || record.entryLength != 0) return "a message database change with a path";
    } else if (const char* problem = ChangePathProblem(path, record.pathLength)) {
        return problem;
    }
    if (kind == ChangeKind::kArchiveEntry ? !EntryNameHolds(entry, record.entryLength) : record.entryLength != 0) {
        return kind == ChangeKind::kArchiveEntry ? "an entry name that does not fit a slot"
                                                 : "an entry name on a change that is no entry";
    }
    Change change = ChangeAt(index);
    for (std::uint32_t k = 0; k < change.oldStateCount; ++k) {
        std::uint32_t at = change.firstOldState + k;
        if (const char* problem = CheckOldState(change, at, items)) return problem;
        for (std::uint32_t j = change.firstOldState; j < at; ++j) {
            if (SameState(OldStateAt(j).state, OldStateAt(at).state)) return "an old state listed twice";
        }
    }
    return nullptr;
}

const char* ChangeList::CheckOldState(const Change& change, std::uint32_t index,
                                      const ChangeItemLookup* items) const {
    OldStateRecord record;
    std::memcpy(&record, oldStates_ + index * kOldStateSize, sizeof record);
    if (const char* problem = StateProblem(record.present, record.size, record.hash, change.kind)) return problem;
    if (record.reserved != 0) return "a reserved old-state field that is not 0";
    if (record.source > 3) return "a source of an unknown kind";
    OldState state = OldStateAt(index);
    if (SameState(state.state, change.newState)) return "an old state equal to the new one";
    if (state.item == nullptr || state.sourceArchive == nullptr || state.sourceEntry == nullptr) {
        return "a text outside the text area";
    }
    bool gameEntry = state.source == ContentSource::kGameEntry;
    if (!change.newState.present) {
        if (state.source != ContentSource::kNone || record.sourceLength != 0 || record.sourceEntryLength != 0) {
            return "a source for a target that is removed";
        }
        return nullptr;
    }
    if (state.source == ContentSource::kNone) return "no source for the new content";
    if (change.kind == ChangeKind::kMessageDatabase && state.source != ContentSource::kBlockItem) {
        return "a message database from another source than a block item";
    }
    if (state.source == ContentSource::kBlockDelta && !state.state.present) return "a delta against an absent state";
    if (gameEntry) {
        if (change.kind != ChangeKind::kArchiveEntry) return "a game entry as the source of a file";
        if (const char* problem = ChangePathProblem(state.sourceArchive, record.sourceLength)) return problem;
        if (!EntryNameHolds(state.sourceEntry, record.sourceEntryLength)) return "an entry name that does not fit a slot";
        if (CompareChangeKeys(change.kind, change.path, change.entry, change.kind, state.sourceArchive,
                              state.sourceEntry) == 0) {
            return "an entry that is its own source";
        }
        return nullptr;
    }
    if (record.sourceLength == 0 || record.sourceLength > kMaxItemNameLength || record.sourceEntryLength != 0) {
        return "a block item without a name";
    }
    if (items == nullptr) return nullptr;
    ChangeItemFacts facts;
    if (!items->find(items->context, state.item, &facts)) return "a source the block does not hold";
    if (facts.role != 3) return "a source that is not content of the change list";
    bool delta = state.source == ContentSource::kBlockDelta;
    if (delta ? facts.codec != 2 : facts.codec > 1) return "a source whose codec does not fit its use";
    if (change.kind != ChangeKind::kMessageDatabase &&
        (facts.size != change.newState.size || facts.hash != change.newState.hash)) {
        return "a new state that no content of the block has";
    }
    return nullptr;
}

}  // namespace payload
