// The patch mark: what a patch operation writes into a file it has changed
// (the archive header's patchMark field, the first two bytes of
// message.dat). An operation that finds its mark does nothing.
#pragma once

constexpr char kPatchMark[] = "02";
constexpr int kPatchMarkSize = sizeof kPatchMark;          // with its NUL, as the archive header holds it
constexpr int kPatchMarkLength = sizeof kPatchMark - 1;    // without, as message.dat holds it
