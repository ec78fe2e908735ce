// The stock encoder of orvex-pack make (--stock): the patch as the area
// and the script of patch.ini carry it, over the comparison of two installs.
//
//   - an archive with one changed entry: a '0' line of patch.ini, the new
//     content an entry of patch.mul, assigned through patch.dat and named
//     in patch.ini's "[path]" section;
//   - an archive with more changes (entries added or removed, or several
//     changed; the patch mark allows one '0' line per archive and run), or
//     one whose change a '0' line cannot reach: the whole new archive as a
//     payload file, when it fits;
//   - the message database: a '1' line with NEW's source as a payload file
//     and a version check taken from OLD's database;
//   - any other file new or changed: a payload file.
// What the area and the script cannot express is refused.
#pragma once

#include "tools/orvex-pack/compare_installs.h"
#include "tools/orvex-pack/pack_area.h"
#include "tools/orvex-pack/plan_table.h"

#include <cstdint>
#include <string>
#include <vector>

namespace maker {

struct StockPlan {
    std::vector<PlanRow> rows;
    std::vector<std::string> refusals;  // each reason the installer cannot express the change
    std::vector<orvexpack::PackEntry> payload;  // in the order stored
    std::string patchIni;
    orvexpack::Bytes patchDat;
    orvexpack::Bytes patchMul;  // empty when no '0' line needs it
    PlanTotals totals;          // the payload against the room
};

// Lays out the patch of the comparison for an area with room bytes for
// entries. Refusals are collected, never a partial plan: a plan with
// refusals must not be written.
StockPlan MakeStockPlan(const Comparison& comparison, const Install& oldInstall, const Install& newInstall,
                        std::uint64_t room);

}  // namespace maker
