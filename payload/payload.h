// The installer's payload: the area of patch files carried in the program's
// own initialised data, and their extraction into the game folder.
#pragma once

#include <windows.h>

#include <cstdint>

#include "payload/payload_format.h"

// The area as one block of writable initialised data, so that it is stored
// in the program file where the packer can fill it.
struct PayloadAreaBytes {
    char bytes[payload::kAreaSize];
};

extern PayloadAreaBytes PayloadArea;
extern char PayloadKey[];   // 19 characters and the NUL

// True when the area still holds "Begin" at its start: never filled.
bool PayloadAreaUnfilled();

// False when the area carries an integrity record that does not hold: the
// list does not end at the recorded length or its CRC-32 differs (the
// installer was damaged after it was packed). True for an area that holds
// its record and for one without a record. The log says which.
bool PayloadIntact();

// What the area's entries take on a disk of clusterSize-byte clusters, each
// whole (an entry replaces its file only once it is written). An entry that
// reaches beyond the area ends the count: the extraction refuses it.
std::uint64_t PayloadAreaSpaceNeeded(std::uint32_t clusterSize);

// Writes every entry of the area into folder (a path ending in a backslash),
// each under the folder followed by its name, in the order stored.
// Returns -1 as soon as an entry cannot be written (its file cannot be
// created, a write fails or is short, its name is absolute or climbs out of
// the folder, its path does not fit, or the area is damaged); the entries
// before it stay written, later ones are not. Otherwise the result of
// closing the last file (nonzero on success), 1 when there are no entries.
// Every entry counts as one change (base/change_report.h): a failed one is
// told in a box, and a file held by another program may be retried.
// Descrambles the area in place: call it once per process.
std::int32_t ExtractPayload(const char* folder);

// The file calls of the extraction, replaceable by tests to inject faults.
// Entries keep the names and signatures of the Win32 functions they stand
// for, as in FileCalls (xfile/file_io.h).
struct PayloadFileCalls {
    decltype(&::CreateFileA) CreateFileA;
    decltype(&::WriteFile) WriteFile;
    decltype(&::CloseHandle) CloseHandle;
};
extern PayloadFileCalls PayloadFiles;
// Puts the real Win32 functions back into every entry of PayloadFiles.
void RestorePayloadFileCalls();
