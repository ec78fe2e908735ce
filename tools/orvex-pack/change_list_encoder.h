// The change-list encoder of orvex-pack make (the default): the patch as a
// change list and the content it names, in the block after the program,
// over the comparisons of one or several old installs with the new one.
//
//   - every changed, added and removed archive entry is a change of its own
//     (several in one archive, in a marked archive, all in one commit);
//   - every changed, added and removed other file (a new archive, one whose
//     old state is no archive, a file in a folder OLD lacks) is a file
//     change;
//   - the message database is rebuilt from NEW's message.txt;
//   - each change accepts, per old install, the state that install holds;
//   - new content travels as a delta against the old (content_encoder),
//     whole, or, for an entry added where another is removed or replaced
//     with that very content, as a move of the game's own bytes;
//   - content that several changes or old installs need travels once.
#pragma once

#include "payload/block_writer.h"
#include "tools/orvex-pack/compare_installs.h"
#include "tools/orvex-pack/plan_table.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace maker {

struct OldInstall {
    std::string label;  // how the plan names it: the folder's name
    const Install* install;
    Comparison comparison;  // of it with NEW
};

struct ChangeListOptions {
    std::string fromVersion, toVersion;  // empty: from the database or the folder names
    std::int32_t versionMessage = 0;     // 0: none
    std::string newLabel;                // NEW's folder name
    std::filesystem::path spool;         // where compressed content waits for the block
};

struct ChangeListPatch {
    std::vector<PlanRow> rows;
    std::vector<std::string> refusals;
    PlanTotals totals;  // patchBytes left for the caller, who knows the program
    std::vector<std::uint8_t> changeList;
    payload::BlockWriter block;  // the change list and its content, once there are no refusals
    // Where the encoded content waits for the block; the caller removes
    // them once the block is written.
    std::vector<std::filesystem::path> spools;
};

// Lays out the patch, encodes its content and fills patch->block. Refusals
// are collected, never a partial patch.
void MakeChangeListPatch(const std::vector<OldInstall>& olds, const Install& newInstall,
                         const ChangeListOptions& options, ChangeListPatch* patch);

// The name of the change list in the block.
constexpr char kChangeListItem[] = "changes";

}  // namespace maker
