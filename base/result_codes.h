// Result codes of the file layer (archives and streams alike), also given
// back by the layers above that pass its results on. Callers test for a
// result below 0.
#pragma once

#include <cstdint>

constexpr std::int32_t kXfPlainFile = 1;       // StreamCreate made a plain file
constexpr std::int32_t kXfOk = 0;
constexpr std::int32_t kXfSlotExtracted = 10;  // first free slot has extraction state 2
constexpr std::int32_t kXfNoMemory = -1;
constexpr std::int32_t kXfCreateFailed = -2;   // plain file cannot be created
constexpr std::int32_t kXfNoFreeSlot = -3;     // or 500 entries created since registration
constexpr std::int32_t kXfNotOpen = -4;        // archive missing/unreadable, or stream not open
constexpr std::int32_t kXfNoEntry = -5;
constexpr std::int32_t kXfAlreadyOpen = -6;
constexpr std::int32_t kXfOpenFailed = -7;     // plain file cannot be opened
constexpr std::int32_t kXfReadFailed = -8;
constexpr std::int32_t kXfWriteFailed = -9;    // or a new archive's header cannot be written
constexpr std::int32_t kXfNoArchive = -10;     // CloseArchive given none
constexpr std::int32_t kXfArchiveInUse = -11;  // CloseArchive: entries still open, kept
