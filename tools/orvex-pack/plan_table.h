// The plan of orvex-pack make as the maker reads it: one row per archive,
// file or database that changes, with its counts, how it travels and its
// bytes, in a table that fits a terminal of 80 columns, and the same as
// JSON for scripts. Both encoders fill it; it prints the same whatever the
// machine (no locale, no clock, no core count in it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace maker {

// Where an item's new content comes from for the old installs found in one
// state, for --json.
struct PlanSource {
    std::vector<std::string> versions;  // the old installs in this state
    bool present = false;
    std::uint64_t oldSize = 0;
    std::string travels;  // "delta", "whole", "stored", "moved", "removed"
    std::string item;     // the block's item, or the entry moved
    std::uint64_t stored = 0;
};

// One entry, message or file of a row, for --verbose and --json.
struct PlanItem {
    std::string name;
    std::string change;   // "changed", "added", "removed", "moved"
    std::string travels;  // "delta", "whole", "moved", "removed", ...
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::uint64_t bytes = 0;  // what it takes of the patch
    std::vector<PlanSource> sources;
};

struct PlanRow {
    std::string target;  // "data\gfx.xf", "orvex.exe", "message database", ...
    int changed = 0, added = 0, removed = 0, moved = 0;
    std::string travels;  // how, in a word or two: "delta", "delta, whole", "'0' line", ...
    std::string note;     // why it travels so, where that is not plain
    std::uint64_t bytes = 0;
    std::vector<PlanItem> items;
    std::vector<PlanSource> sources;  // a row without items (the database)
};

// A listed old version's share of the patch's content.
struct PlanShare {
    std::string version;
    std::uint64_t bytes = 0;   // content this version needs
    std::uint64_t shared = 0;  // of that, content other versions need too
};

struct PlanTotals {
    std::string kind;               // "change list" or "area"
    std::uint64_t patchBytes = 0;   // the made installer, program included (0: not made)
    std::uint64_t payloadBytes = 0; // what the patch carries beside the program
    std::uint64_t changedBytes = 0; // new content of every change
    std::uint64_t room = 0;         // area: the room for entries
    std::string fromVersion, toVersion;
    std::vector<PlanShare> shares;  // one per old version when there are several
};

struct PlanOptions {
    bool verbose = false;
    std::size_t namesShown = 3;  // without verbose, then "and N more"
};

// The table, at most 80 columns a line.
std::string PlanTable(const std::vector<PlanRow>& rows, const PlanTotals& totals, const PlanOptions& options);

// Every row, item and total as one JSON object.
std::string PlanJson(const std::vector<PlanRow>& rows, const PlanTotals& totals,
                     const std::vector<std::string>& refusals);

}  // namespace maker
