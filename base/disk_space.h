// The room on the disk of a folder, and what files take of it: the check
// that refuses a patch before its first write when the disk cannot hold it.
// Each part of the run adds its own need (whole clusters per file) and the
// flow compares the sum with the room.
#pragma once

#include <cstdint>

struct DiskRoom {
    std::uint64_t freeBytes;    // what the user may still write there
    std::uint32_t clusterSize;  // the smallest unit a file takes
};

// The room on the disk that holds folder (a path ending in a backslash).
// False when the system cannot tell: the caller then writes without the
// check, and a full disk shows itself in the write that fails.
bool MeasureDiskRoom(const char* folder, DiskRoom* room);

// Bytes a file of size bytes takes on a disk of clusterSize-byte clusters
// (clusterSize a power of two; 0 counts the size as it is).
std::uint64_t ClusterRounded(std::uint64_t size, std::uint32_t clusterSize);

// Whole MiB: needed rounded up and free rounded down, so that a refusal
// never shows a need that the free space seems to cover.
std::uint64_t MegabytesUp(std::uint64_t bytes);
std::uint64_t MegabytesDown(std::uint64_t bytes);
