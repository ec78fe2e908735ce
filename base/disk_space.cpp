#include "base/disk_space.h"

#include <windows.h>

namespace {

constexpr unsigned kMegabyteShift = 20;
constexpr std::uint32_t kDefaultClusterSize = 4096;

}  // namespace

bool MeasureDiskRoom(const char* folder, DiskRoom* room) {
    ULARGE_INTEGER available, total, totalFree;
    if (!GetDiskFreeSpaceExA(folder, &available, &total, &totalFree)) return false;
    room->freeBytes = available.QuadPart;
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    std::uint32_t cluster = 0;
    if (GetDiskFreeSpaceA(folder, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
        cluster = sectorsPerCluster * bytesPerSector;
    }
    // Only a power of two rounds by masking; anything else is not a cluster.
    room->clusterSize = cluster != 0 && (cluster & (cluster - 1)) == 0 ? cluster : kDefaultClusterSize;
    return true;
}

std::uint64_t ClusterRounded(std::uint64_t size, std::uint32_t clusterSize) {
    if (clusterSize == 0) return size;
    std::uint64_t mask = clusterSize - 1;
    return size > UINT64_MAX - mask ? UINT64_MAX : (size + mask) & ~mask;
}

std::uint64_t MegabytesUp(std::uint64_t bytes) {
    std::uint64_t whole = bytes >> kMegabyteShift;
    return (bytes & ((1u << kMegabyteShift) - 1)) != 0 ? whole + 1 : whole;
}

std::uint64_t MegabytesDown(std::uint64_t bytes) { return bytes >> kMegabyteShift; }
