#include "paths/deferred_extraction.h"

#include "base/text_util.h"
#include "paths/named_streams.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"
#include "xfile/xmem.h"

#include <windows.h>

#include <cstring>

std::uint8_t* ExtractionBuffer = nullptr;

namespace {

XFileHeader* NextOf(const XFileHeader* header) {
    return reinterpret_cast<XFileHeader*>(static_cast<std::uintptr_t>(header->next));
}

bool IsRegistered(const XFileHeader* header) {
    for (XFileHeader* h = ArchiveRegistry; h != nullptr; h = NextOf(h)) {
        if (h == header) return true;
    }
    return false;
}

// The registered archive whose header holds the slot, or null.
XFileHeader* OwnerOf(const XFileSlot* slot) {
    for (XFileHeader* h = ArchiveRegistry; h != nullptr; h = NextOf(h)) {
        if (slot >= h->slots && slot < h->slots + kSlotCount) return h;
    }
    return nullptr;
}

// Slot names come from disk: one without a NUL in its field is no name.
bool CopyEntryName(char (&destination)[kSlotNameSize], const char* name) {
    std::size_t n = strnlen(name, kSlotNameSize);
    if (n >= static_cast<std::size_t>(kSlotNameSize)) return false;
    std::memcpy(destination, name, n + 1);
    return true;
}

// Opening an entry of an archive that is not registered closes the
// registry's head first. When the head is the archive that holds the slot
// under extraction, that would free the header the caller is walking.
bool OpeningWouldCloseOwner(const XFileSlot* slot) {
    XFileHeader* owner = OwnerOf(slot);
    if (owner == nullptr || owner != ArchiveRegistry) return false;
    char name[kSlotNameSize];
    if (!CopyEntryName(name, slot->name)) return false;
    return ResolveName(name) > 0 && FindArchive(ResolvedPath) == nullptr;
}

bool TakeExtractionBuffer() {
    if (ExtractionBuffer == nullptr) {
        ExtractionBuffer = static_cast<std::uint8_t*>(XmemAlloc(kExtractionBufferSize));
    }
    return ExtractionBuffer != nullptr;
}

// Ends an extraction that made no copy: lookups may run extractions again.
std::int32_t GiveUp(XStream* entry, std::int32_t result) {
    ExtractionEnabled = 1;
    StreamClose(entry);
    return result;
}

// Copies what is left of the entry into the file. True when every byte of
// the entry was written.
bool CopyEntry(XStream* entry, HANDLE file) {
    std::int32_t remaining = StreamSize(entry);
    while (remaining > 0) {
        std::int32_t want = remaining < kExtractionBufferSize ? remaining : kExtractionBufferSize;
        std::int32_t got = StreamRead(entry, ExtractionBuffer, want);
        if (got < 1) break;
        DWORD written = 0;
        if (!FileCalls.WriteFile(file, ExtractionBuffer, static_cast<DWORD>(got), &written, nullptr) ||
            written != static_cast<DWORD>(got)) {
            break;
        }
        remaining -= got;
    }
    return remaining == 0;
}

}  // namespace

void RunExtractionStep(XFileSlot* slot) {
    if (slot->extractState != kExtractPending) return;
    // Left pending when the copy cannot be tried without freeing the slot's
    // own archive.
    if (OpeningWouldCloseOwner(slot)) return;
    slot->extractState = ExtractEntry(slot->name) == 1 ? kExtractDone : kExtractNone;
}

std::int32_t ExtractEntry(const char* name) {
    // The slot's own text is left alone: the stream layer trims and
    // lower-cases the name it is given.
    char entryName[kSlotNameSize];
    if (!CopyEntryName(entryName, name) || !TakeExtractionBuffer()) return 0;
    ExtractionStep = RunExtractionStep;

    // The opens below must not start extractions of their own.
    ExtractionEnabled = 0;
    XStream* entry = OpenStreamOrComplain(entryName);
    if (entry == nullptr) {
        ExtractionEnabled = 1;
        return 0;
    }
    if (ExpandPath(KindDir5, entryName) != 1) return GiveUp(entry, 0);
    char target[kResolvedPathSize];
    orvex::CopyText(target, sizeof target, ResolvedPath);
    if (SetOverridePath(entryName, target) == 0) return GiveUp(entry, 0);
    // An existing copy is never overwritten.
    if (FileExists(target)) return GiveUp(entry, 1);

    HANDLE file = OpenFileRetry(target, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    bool copied = false;
    if (file != INVALID_HANDLE_VALUE) {
        copied = CopyEntry(entry, file);
        FileCalls.CloseHandle(file);
    }
    StreamClose(entry);
    return copied ? 1 : 0;
}

void ExtractPendingEntries() {
    // The remembered archive may have been closed since it was set.
    if (ExtractionArchive != nullptr && !IsRegistered(ExtractionArchive)) ExtractionArchive = nullptr;
    XFileHeader* archive = ExtractionArchive != nullptr ? ExtractionArchive : ArchiveRegistry;
    if (archive == nullptr) return;
    while (archive->extractCursor < kSlotCount) {
        // A cursor from disk below 0 names no slot: passed over, not indexed.
        if (archive->extractCursor >= 0) RunExtractionStep(&archive->slots[archive->extractCursor]);
        archive->extractCursor++;
    }
    ExtractionArchive = nullptr;
}
