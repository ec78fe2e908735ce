// orvex-pack make: the plan that turns one install of the game into
// another, and the payload that carries it.
//
// What differs between OLD and NEW, compared as the game reads its files:
//   - an archive whose entries differ by one changed entry: a '0' line of
//     patch.ini, the new content an entry of patch.mul, assigned through
//     patch.dat and named in patch.ini's "[path]" section;
//   - an archive with more changes (entries added or removed, or several
//     changed; the patch mark allows one '0' line per archive and run), or
//     one whose change a '0' line cannot reach: the whole new archive as a
//     payload file, when it fits;
//   - the message database (NEW's message.txt as the installer's compiler
//     builds it, against OLD's message.dat and message.str): a '1' line with
//     NEW's source as a payload file and a version check taken from OLD's
//     database;
//   - any other file new or changed: a payload file.
// patch.ini, patch.dat, patch.mul and patchmsg.txt at the top of an install
// are the files of an earlier patch and message.err is the compiler's
// report: they are no part of the comparison.
#pragma once

#include "tools/orvex-pack/install.h"
#include "tools/orvex-pack/pack_area.h"

#include <cstdint>
#include <string>
#include <vector>

namespace maker {

// Names of the files the patch itself brings.
constexpr char kPatchIni[] = "patch.ini";
constexpr char kPatchDat[] = "patch.dat";
constexpr char kPatchMul[] = "patch.mul";
constexpr char kMessageSource[] = "patchmsg.txt";

struct PlanRow {
    std::string what;       // what changed
    std::string carriedBy;  // what carries it
    std::uint64_t bytes = 0;  // payload bytes it takes, entry headers included
};

struct Plan {
    std::vector<PlanRow> rows;
    std::vector<std::string> refusals;  // each reason the installer cannot express the change
    std::vector<orvexpack::PackEntry> payload;  // in the order stored
    std::string patchIni;
    orvexpack::Bytes patchDat;
    orvexpack::Bytes patchMul;  // empty when no '0' line needs it
    std::uint64_t payloadBytes = 0;
    std::uint64_t room = 0;  // what the stub's area holds for entries
};

// Compares the installs and lays out the patch for an area with room bytes
// for entries. Refusals are collected, never a partial plan: a plan with
// refusals must not be written. Without readPayload the plan's rows and
// refusals are made but no content is read.
Plan MakePlan(const Install& oldInstall, const Install& newInstall, std::uint64_t room, bool readPayload = true);

// The rows of a plan that stand for a difference of the installs (the
// patch's own files are none).
std::vector<PlanRow> Differences(const Plan& plan);

// The plan as a table for the maker.
std::string PlanTable(const Plan& plan);

}  // namespace maker
