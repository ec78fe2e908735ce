// A patch whose block carries a change list: the list read from the block
// and checked against the block's items, every target checked (nothing
// written), the changes still to make planned, and then made all or
// nothing by the change commit, with the new content streamed from the
// block.
#pragma once

#include "patch/change_commit.h"
#include "patch/change_list_check.h"
#include "payload/block_reader.h"
#include "payload/change_list.h"

#include <cstdint>

enum class ListPrepared {
    kReady,         // every target as before or already as after; Planned() holds what to make
    kDamaged,       // the list, or its item, does not hold (logged): the damaged box
    kWrongVersion,  // a target is neither: ShowWrongVersion
    kTooLong,       // a target's full path does not fit (RefusedPath)
    kNoMemory,
    kGivenUp,       // the user cancelled at a target another program holds (told)
};

class ChangeListPatch {
public:
    ChangeListPatch() = default;
    ~ChangeListPatch();
    ChangeListPatch(const ChangeListPatch&) = delete;
    ChangeListPatch& operator=(const ChangeListPatch&) = delete;

    // Reads the block's change list (its one role-2 item), checks it against
    // the block's items, then checks every target below gameFolder (a path
    // ending in a backslash; the database in HdDir) and plans the changes
    // found as before. Writes nothing. source and block stay valid while
    // this object is used.
    ListPrepared Prepare(const payload::BlockSource& source, const payload::Block& block, const char* gameFolder);

    const payload::ChangeList& List() const { return list_; }
    const TargetCheck* Checks() const { return checks_; }
    const PlannedChange* Planned() const { return planned_; }
    std::uint32_t PlannedCount() const { return plannedCount_; }

    // The wrong-version box of the last Prepare.
    void ShowWrongVersion() const { ShowWrongVersionBox(list_, checks_); }

    // Makes the planned changes (CommitChanges), their content streamed from
    // the block.
    CommitOutcome Commit(const char* gameFolder);

private:
    ListPrepared ReadList();
    bool Plan();
    void Release();
    static bool OpenContent(void* context, std::uint32_t index, const void* reference, std::size_t size);
    static std::int64_t ReadContent(void* context, void* buffer, std::size_t capacity);
    static bool CloseContent(void* context);

    const payload::BlockSource* source_ = nullptr;
    const payload::Block* block_ = nullptr;
    payload::ChangeList list_;
    std::uint8_t* listBytes_ = nullptr;  // the list as decoded; one allocation
    std::size_t listSize_ = 0;
    void* planMemory_ = nullptr;         // one allocation for the three below
    TargetCheck* checks_ = nullptr;     // one per change
    PlannedChange* planned_ = nullptr;  // one per change found as before
    std::uint32_t* plannedFrom_ = nullptr;  // the change each planned one is
    std::uint32_t plannedCount_ = 0;
    payload::ItemReader reader_;
};

// The block's item named name, or false.
bool FindBlockItem(const payload::Block& block, const char* name, payload::BlockItemInfo* out);
