// Deferred extraction: entries of XFile archives whose slots are marked as
// pending are copied, on demand, into the kind-5 folder (KindDir5), and the
// copy becomes the logical name's override path, so that from then on name
// resolution finds the plain copy instead of the archived entry.
//
// It runs as a pass over all slots of an archive (ExtractPendingEntries) or
// slot by slot from FindSlotByName while ExtractionEnabled is set
// (xfile/xfile.h holds the flag and the hook that this layer installs).
#pragma once

#include "xfile/xfile.h"

#include <cstdint>

constexpr std::int32_t kExtractionBufferSize = 102400;

// The buffer every extraction copies through; taken from XmemAlloc by the
// first ExtractEntry and kept for the rest of the process.
extern std::uint8_t* ExtractionBuffer;

// The extraction step for one slot: a pending slot is extracted and marked
// 2 (copy exists) or 0 (it does not); other slots are passed over.
void RunExtractionStep(XFileSlot* slot);

// Copies the entry of that name into KindDir5 unless a copy exists there,
// and makes the copy its override path. 1 when the copy exists afterwards,
// else 0 (also when the entry cannot be opened: nothing is then created).
std::int32_t ExtractEntry(const char* name);

// Runs the extraction step over the slots of ExtractionArchive (or of the
// registry's head) from its extractCursor on, then forgets that archive.
void ExtractPendingEntries();
