// The block of patch files carried after the program image: found through
// the record in the area's filler, checked whole before anything is
// written, and its payload files put into the game folder in two steps.
//
// The run's order: OpenInstallerBlock (record, length, index), the check of
// the disk's room (BlockSpaceNeeded), StageBlockFiles (every file written
// beside its target under a temporary name and checked against its SHA-256
// as it is written), the area's entries as always, then PlaceBlockFiles
// (each temporary file renamed over its target, in the block's order). Up
// to the renames nothing of the game is changed: a failure before them
// removes every temporary file and every folder the staging made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/block_reader.h"

// Opens the installer's own file and the block that its area names, and
// checks the block's record, length and index. kNone when the area names no
// block; kDamaged when the block cannot be read or does not hold.
payload::BlockRecordState OpenInstallerBlock();
// The same for the program file at path whose area (areaSize bytes, as
// stored) is area; area must stay until the block's files are placed.
payload::BlockRecordState OpenProgramBlock(const wchar_t* path, const std::uint8_t* area, std::size_t areaSize);
// Closes the program file of the block opened above (its staged files
// must be placed or discarded first).
void CloseInstallerBlock();
// The block opened above; null when there is none. Its items are read
// through InstallerBlockSource (the program's own file).
const payload::Block* InstallerBlock();
const payload::BlockSource& InstallerBlockSource();

// True when the block carries a change list: its items are the list's to
// apply, and StageBlockFiles writes none of them.
bool BlockCarriesChangeList(const payload::Block& block);

// What the block's payload files take on a disk of clusterSize-byte
// clusters, each file whole beside the one it replaces (both exist until
// the rename).
std::uint64_t BlockSpaceNeeded(const payload::Block& block, std::uint32_t clusterSize);

enum class StageResult {
    kStaged,   // every payload file written and checked (or none to write)
    kDamaged,  // a name or stored data does not hold: the damaged box follows
    kFailed,   // the system refused a step: told and counted as a failed change
};

// Writes the block's payload files into folder (a path ending in a
// backslash) under temporary names, making the folders it lacks; the
// progress line shows the share of bytes done. Every name is checked before
// the first write. On anything but kStaged, DiscardStagedFiles has already
// removed what was written.
StageResult StageBlockFiles(const char* folder);

// Renames each staged file over its target, in the block's order; each is
// one change of the run (a file another program holds may be retried). The
// first that fails is told and counted, and the files after it are
// discarded. False when one failed.
bool PlaceBlockFiles();

// Removes every temporary file still staged, then the folders the staging
// made, newest first (a folder that holds anything stays).
void DiscardStagedFiles();
