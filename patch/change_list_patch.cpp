/*
 * Turns a block's change list into a plan and carries it out. Prepare frees what an earlier call
 * held, decodes the list, opens it against the block's items, has the targets checked and copies
 * the work still to do into planned_. Commit then hands that plan to CommitChanges with three
 * callbacks that stream new content from the block. Both stages share the one reader_, and the
 * callbacks get from a planned index back to the list through plannedFrom_ and checks_, so Commit
 * relies on a Prepare that returned kReady.
 */
#include "patch/change_list_patch.h"

#include <windows.h>

#include <cstring>

#include "base/run_log.h"
#include "base/text_util.h"
#include "xfile/file_io.h"

namespace {

using payload::BlockItemInfo;
using payload::Change;
using payload::ChangeKind;
using payload::ContentSource;

void* Allocate(std::uint64_t size) {
    // Sizes stay 64-bit up to here, so one past 2 GiB is refused before the cast to SIZE_T could
    // cut it on a 32-bit build.
    if (size == 0 || size > 0x7FFFFFFFu) return nullptr;
    return FileCalls.GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size));
}

void Free(void* memory) {
    // A GMEM_FIXED block's handle is its pointer, which is what lets the pointer be passed as an
    // HGLOBAL.
    if (memory != nullptr) GlobalFree(static_cast<HGLOBAL>(memory));
}

ChangeTarget TargetOf(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::kArchiveEntry: return ChangeTarget::kArchiveEntry;
    case ChangeKind::kFile: return ChangeTarget::kPlainFile;
    case ChangeKind::kMessageDatabase: break;
    }
    return ChangeTarget::kMessageDatabase;
}

// The lookup that list_ is given: context is the Block that Prepare passed, and false means the
// block has no item of that name.
bool FindItemFacts(void* context, const char* name, payload::ChangeItemFacts* out) {
    BlockItemInfo item;
    if (!FindBlockItem(*static_cast<const payload::Block*>(context), name, &item)) return false;
    *out = payload::ChangeItemFacts{item.role, item.codec, item.size, item.hash};
    return true;
}

}  // namespace

// A linear search by exact, case-sensitive name; the first match wins. Each step overwrites *out,
// so after false it may hold some other item.
bool FindBlockItem(const payload::Block& block, const char* name, BlockItemInfo* out) {
    for (std::uint32_t i = 0; i < payload::BlockItemCount(block); ++i) {
        if (payload::BlockItem(block, i, out) && std::strcmp(out->name, name) == 0) return true;
    }
    return false;
}

ChangeListPatch::~ChangeListPatch() { Release(); }

// checks_, planned_ and plannedFrom_ point into planMemory_ and are not freed on their own.
// Clearing every pointer lets Prepare and the destructor both call this without a double free.
void ChangeListPatch::Release() {
    Free(listBytes_);
    Free(planMemory_);
    listBytes_ = nullptr;
    planMemory_ = nullptr;
    checks_ = nullptr;
    planned_ = nullptr;
    plannedFrom_ = nullptr;
    plannedCount_ = 0;
}

// The block's one change list, decoded whole into memory and checked
// against its size and SHA-256 as the index gives them.
ListPrepared ChangeListPatch::ReadList() {
    BlockItemInfo item;
    std::uint32_t i = 0;
    while (payload::BlockItem(*block_, i, &item) && item.role != payload::kRoleChangeList) ++i;
    // i equal to the item count means the search ran off the end. A delta is refused because there
    // is no old content here to decode it against.
    if (i == payload::BlockItemCount(*block_) || item.codec == payload::kCodecZstdDelta || item.size == 0 ||
        item.size > payload::kMaxChangeListSize) {
        LogEvent("change list damaged: missing, a delta, empty or larger than 4 MiB");
        return ListPrepared::kDamaged;
    }
    listBytes_ = static_cast<std::uint8_t*>(Allocate(item.size));
    // A reader that cannot be opened is reported as kNoMemory too, not as damage.
    if (listBytes_ == nullptr || !reader_.Open(*source_, item)) return ListPrepared::kNoMemory;
    std::uint64_t done = 0;
    std::int64_t n = 0;
    std::uint8_t end;
    while (done < item.size && (n = reader_.Read(listBytes_ + done, item.size - done)) > 0) done += n;
    // A full buffer does not prove that the stream ended, so one more byte is asked for and must
    // yield 0. Verified is asked last, once the end has been reached.
    if (done != item.size || reader_.Read(&end, 1) != 0 || !reader_.Verified()) {
        LogEvent("change list damaged: its stored bytes do not decode to its size and hash");
        return ListPrepared::kDamaged;
    }
    listSize_ = static_cast<std::size_t>(item.size);
    return ListPrepared::kReady;
}

// Makes one allocation for three arrays of ChangeCount() elements each. planned_ and plannedFrom_
// may end up partly unused, since targets already as after are not planned.
bool ChangeListPatch::Plan() {
    std::uint32_t count = list_.ChangeCount();
    std::uint64_t size = std::uint64_t{count} * (sizeof(TargetCheck) + sizeof(PlannedChange) + sizeof(std::uint32_t));
    planMemory_ = Allocate(size);
    if (planMemory_ == nullptr) return false;
    // PlannedChange first: its alignment is the strictest of the three.
    planned_ = static_cast<PlannedChange*>(planMemory_);
    checks_ = reinterpret_cast<TargetCheck*>(planned_ + count);
    plannedFrom_ = reinterpret_cast<std::uint32_t*>(checks_ + count);
    return true;
}

ListPrepared ChangeListPatch::Prepare(const payload::BlockSource& source, const payload::Block& block,
                                      const char* gameFolder) {
    Release();
    source_ = &source;
    block_ = &block;
    ListPrepared read = ReadList();
    if (read != ListPrepared::kReady) return read;
    // The lookup's context is not const, hence the cast; FindItemFacts turns it back into a const
    // Block and only reads it.
    payload::ChangeItemLookup items{const_cast<payload::Block*>(&block), FindItemFacts};
    if (const char* problem = list_.Open(listBytes_, listSize_, &items)) {
        LogEvent("change list damaged: %s", problem);
        return ListPrepared::kDamaged;
    }
    LogEvent("change list: %u changes, Orvex %s to %s", static_cast<unsigned>(list_.ChangeCount()),
             list_.FromVersion(), list_.ToVersion());
    if (!Plan()) return ListPrepared::kNoMemory;
    CheckCounts counts;
    switch (CheckChangeTargets(gameFolder, list_, checks_, &counts)) {
    case CheckResult::kChecked: break;
    case CheckResult::kTooLong: return ListPrepared::kTooLong;
    case CheckResult::kNoMemory: return ListPrepared::kNoMemory;
    case CheckResult::kGivenUp: return ListPrepared::kGivenUp;
    }
    // Leaves before anything is planned, so PlannedCount() stays 0, while checks_ remains filled
    // for ShowWrongVersion.
    if (counts.neither > 0) return ListPrepared::kWrongVersion;
    for (std::uint32_t i = 0; i < list_.ChangeCount(); ++i) {
        // Planned indexes close up over skipped changes. With changes 0 and 2 as before and 1 as
        // after, plannedFrom_ becomes {0, 2}, and planned change 1 is the list's change 2.
        if (checks_[i].found != TargetFound::kAsBefore) continue;
        Change change = list_.ChangeAt(i);
        // A change can have several old states; the one matched on disk decides the old size and
        // where the new content comes from.
        payload::OldState old = list_.OldStateAt(checks_[i].oldState);
        PlannedChange& planned = planned_[plannedCount_];
        std::memset(&planned, 0, sizeof planned);
        planned.target = TargetOf(change.kind);
        // Each fits: the list's paths have at most 255 characters, its entry
        // names at most 19.
        orvex::CopyText(planned.path, sizeof planned.path, change.path);
        orvex::CopyText(planned.entry, sizeof planned.entry, change.entry);
        planned.oldAbsent = !old.state.present;
        planned.oldSize = old.state.size;
        planned.removes = !change.newState.present;
        planned.newSize = change.newState.size;
        planned.deltaOfOld = old.source == ContentSource::kBlockDelta;
        orvex::CopyText(planned.fromPath, sizeof planned.fromPath, old.sourceArchive);
        orvex::CopyText(planned.fromEntry, sizeof planned.fromEntry, old.sourceEntry);
        plannedFrom_[plannedCount_++] = i;
    }
    return ListPrepared::kReady;
}

// Opens the content of planned change index, with reference handed on to the reader. Content from
// another archive entry is not in the block, so it gives false here; its source is in fromPath and
// fromEntry instead.
bool ChangeListPatch::OpenContent(void* context, std::uint32_t index, const void* reference, std::size_t size) {
    auto* self = static_cast<ChangeListPatch*>(context);
    if (index >= self->plannedCount_) return false;
    payload::OldState old = self->list_.OldStateAt(self->checks_[self->plannedFrom_[index]].oldState);
    BlockItemInfo item;
    return (old.source == ContentSource::kBlockItem || old.source == ContentSource::kBlockDelta) &&
           FindBlockItem(*self->block_, old.item, &item) && self->reader_.Open(*self->source_, item, reference, size);
}

std::int64_t ChangeListPatch::ReadContent(void* context, void* buffer, std::size_t capacity) {
    return static_cast<ChangeListPatch*>(context)->reader_.Read(buffer, capacity);
}

// The verdict on the whole content comes only here. With a single reader_, one content must be
// read and closed before the next is opened.
bool ChangeListPatch::CloseContent(void* context) { return static_cast<ChangeListPatch*>(context)->reader_.Verified(); }

CommitOutcome ChangeListPatch::Commit(const char* gameFolder) {
    ChangeContent content{this, OpenContent, ReadContent, CloseContent};
    return CommitChanges(gameFolder, planned_, plannedCount_, content);
}
