#include "xfile/xfile.h"

#include "base/text_util.h"
#include "xfile/file_io.h"
#include "xfile/xmem.h"

#include <windows.h>

#include <cstring>

XFileHeader* ArchiveRegistry = nullptr;
XFileHeader* ExtractionArchive = nullptr;
std::uint8_t ExtractionEnabled = 0;
void (*ExtractionStep)(XFileSlot* slot) = nullptr;

namespace {

// The header as read from disk (or as set up for a new archive) before it
// is registered.
XFileHeader HeaderBuffer;

HANDLE HandleOf(const XFileHeader* header) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(header->handle));
}

XFileHeader* NextOf(const XFileHeader* header) {
    return reinterpret_cast<XFileHeader*>(static_cast<std::uintptr_t>(header->next));
}

std::uint32_t Address(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Slot names on disk are untrusted: one without a NUL in its 20 bytes
// equals no name, and nothing reads past the field.
bool SlotNameIs(const XFileSlot& slot, const char* name) {
    std::size_t n = std::strlen(name);
    return n < sizeof slot.name && std::memcmp(slot.name, name, n + 1) == 0;
}

bool AnyEntryOpen(const XFileHeader* header) {
    for (const XFileSlot& slot : header->slots) {
        if (slot.openFlags & kSlotOpen) return true;
    }
    return false;
}

// Opens an existing file and reads a whole header into HeaderBuffer.
// Returns the handle, or INVALID_HANDLE_VALUE (the file closed again) when
// it cannot be opened or holds less than a header. readFailed tells a read
// that failed from a file that is simply too short.
HANDLE OpenWithHeader(const char* path, DWORD access, bool* readFailed) {
    *readFailed = false;
    if (!FileExists(path)) return INVALID_HANDLE_VALUE;
    HANDLE file = OpenFileRetry(path, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    DWORD got = 0;
    BOOL ok = ReadFileRetry(file, &HeaderBuffer, kXFileHeaderSize, &got, nullptr);
    if (!ok || got != static_cast<DWORD>(kXFileHeaderSize)) {
        *readFailed = !ok;
        FileCalls.CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// Creates (or empties) the file at path and writes a new, empty header.
HANDLE CreateEmptyArchive(const char* path) {
    HANDLE file = OpenFileRetry(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    std::memset(&HeaderBuffer, 0, sizeof HeaderBuffer);
    std::memcpy(HeaderBuffer.signature, kXFileSignature, sizeof kXFileSignature);
    DWORD written = 0;
    BOOL ok = FileCalls.WriteFile(file, &HeaderBuffer, kXFileHeaderSize, &written, nullptr);
    if (!ok || written != static_cast<DWORD>(kXFileHeaderSize)) {
        FileCalls.CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// Makes HeaderBuffer, read from the open file, a registered archive at the
// head of the registry. path fits the header's field (checked by callers).
std::int32_t RegisterArchive(const char* path, HANDLE file, XFileHeader** out) {
    // Only the text and its NUL are replaced; the bytes behind stay as read.
    orvex::CopyText(HeaderBuffer.path, sizeof HeaderBuffer.path, path);
    HeaderBuffer.fileSize = static_cast<std::int32_t>(FileCalls.GetFileSize(file, nullptr));
    HeaderBuffer.handle = Address(file);
    auto* header = static_cast<XFileHeader*>(XmemAlloc(kXFileHeaderSize));
    if (!header) {
        FileCalls.CloseHandle(file);
        return kXfNoMemory;
    }
    std::memcpy(header, &HeaderBuffer, sizeof *header);
    header->next = Address(ArchiveRegistry);
    ArchiveRegistry = header;
    header->createdCount = 0;
    // cachedPos must tell the truth about the handle, which the header read
    // left behind the header: put the handle where cachedPos says it is.
    header->cachedPos = 0;
    FileCalls.SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    for (XFileSlot& slot : header->slots) slot.openFlags = 0;
    *out = header;
    return kXfOk;
}

void Unregister(XFileHeader* header) {
    if (ArchiveRegistry == header) {
        ArchiveRegistry = NextOf(header);
        return;
    }
    for (XFileHeader* h = ArchiveRegistry; h; h = NextOf(h)) {
        if (NextOf(h) == header) {
            h->next = header->next;
            return;
        }
    }
}

// Offset of the end of the archive file, or -1 when it cannot be taken or
// does not fit a signed 32-bit offset.
std::int32_t SeekToEnd(XFileHeader* header) {
    DWORD end = FileCalls.SetFilePointer(HandleOf(header), 0, nullptr, FILE_END);
    if (end == INVALID_SET_FILE_POINTER || end > 0x7FFFFFFFu) {
        header->cachedPos = -1;  // the handle's position is unknown
        return -1;
    }
    header->cachedPos = static_cast<std::int32_t>(end);
    return static_cast<std::int32_t>(end);
}

}  // namespace

XFileHeader* FindArchive(const char* path) {
    for (XFileHeader* h = ArchiveRegistry; h; h = NextOf(h)) {
        if (std::strncmp(h->path, path, sizeof h->path) == 0) return h;
    }
    return nullptr;
}

std::int32_t CreateArchiveEntry(char* archivePath, char* entryName, XFileSlot** out,
                                std::int16_t extractState) {
    *out = nullptr;
    orvex::LowerText(archivePath);
    orvex::LowerText(entryName);
    // A name that does not fit a slot is refused rather than cut into
    // another name.
    if (std::strlen(entryName) >= static_cast<std::size_t>(kSlotNameSize)) return kXfNoFreeSlot;
    if (std::strlen(archivePath) >= static_cast<std::size_t>(kArchivePathSize)) {
        return kXfCreateFailed;
    }

    XFileHeader* header = FindArchive(archivePath);
    ExtractionArchive = header;
    if (!header) {
        bool readFailed = false;
        HANDLE file = OpenWithHeader(archivePath, GENERIC_READ | GENERIC_WRITE, &readFailed);
        // A file whose header could not be read (as opposed to one too short
        // to hold a header) may be a sound archive: never empty it.
        if (readFailed) return kXfNotOpen;
        if (file == INVALID_HANDLE_VALUE) {
            file = CreateEmptyArchive(archivePath);
            if (file == INVALID_HANDLE_VALUE) return kXfWriteFailed;
        }
        std::int32_t r = RegisterArchive(archivePath, file, &header);
        if (r != kXfOk) return r;
    }

    XFileSlot* slot = FindFreeSlot(header);
    if (!slot) return kXfNoFreeSlot;
    if (slot->extractState == kExtractDone) return kXfSlotExtracted;

    // Take the end of the file before changing anything, so that a failure
    // leaves the slot free.
    std::int32_t end = SeekToEnd(header);
    if (end < 0) return kXfWriteFailed;

    std::memcpy(slot->name, entryName, std::strlen(entryName) + 1);
    ClearGrowthBits(header);  // from now on only the new entry may grow
    slot->reserved = 0;
    slot->mode = kModeCreatedEntry;
    slot->size = 0;
    slot->pos = end;
    slot->start = end;
    slot->openFlags = kSlotOpen;
    slot->extractState = extractState;
    header->createdCount++;
    slot->owner = Address(header);
    slot->handle = header->handle;
    *out = slot;
    return kXfOk;
}

std::int32_t OpenArchiveEntry(const char* archivePath, const char* entryName, std::int32_t mode,
                              XFileSlot** out) {
    *out = nullptr;
    if (std::strlen(archivePath) >= static_cast<std::size_t>(kArchivePathSize)) return kXfNotOpen;

    XFileHeader* header = FindArchive(archivePath);
    if (!header) {
        CloseArchive(ArchiveRegistry);
        bool readFailed = false;
        HANDLE file = OpenWithHeader(archivePath, GENERIC_READ, &readFailed);
        if (file == INVALID_HANDLE_VALUE) return kXfNotOpen;
        std::int32_t r = RegisterArchive(archivePath, file, &header);
        if (r != kXfOk) return r;
    }

    XFileSlot* slot = FindSlotByName(header, entryName);
    if (!slot) return kXfNoEntry;
    if (slot->openFlags & kSlotOpen) return kXfAlreadyOpen;

    slot->reserved = 0;
    slot->openFlags = kSlotOpen;
    slot->mode = static_cast<std::uint32_t>(mode);
    slot->pos = slot->start;
    // A start from disk may be negative; the handle then stays where it is
    // (and cachedPos with it), and reads there deliver nothing.
    if (slot->start >= 0) {
        DWORD at = FileCalls.SetFilePointer(HandleOf(header), slot->start, nullptr, FILE_BEGIN);
        header->cachedPos = at == INVALID_SET_FILE_POINTER ? -1 : static_cast<std::int32_t>(at);
    }
    slot->handle = header->handle;
    slot->owner = Address(header);
    *out = slot;
    return kXfOk;
}

XFileSlot* FindFreeSlot(XFileHeader* header) {
    if (header->createdCount >= kSlotCount) return nullptr;
    for (XFileSlot& slot : header->slots) {
        if (slot.name[0] == '\0') return &slot;
    }
    return nullptr;
}

XFileSlot* FindSlotByName(XFileHeader* header, const char* name) {
    if (header->createdCount >= kSlotCount) return nullptr;
    std::int32_t found = -1;
    for (std::int32_t i = 0; i < kSlotCount; ++i) {
        if (SlotNameIs(header->slots[i], name)) {
            found = i;
            break;
        }
    }
    if (found < 0) return nullptr;
    if (ExtractionEnabled && ExtractionStep) {
        // The cursor comes from disk: slots outside the table are passed
        // over, never indexed.
        while (header->extractCursor <= found) {
            if (header->extractCursor >= 0) ExtractionStep(&header->slots[header->extractCursor]);
            header->extractCursor++;
        }
    }
    return &header->slots[found];
}

void ClearGrowthBits(XFileHeader* header) {
    for (XFileSlot& slot : header->slots) slot.mode &= ~kModeGrowth;
}

std::int32_t CloseArchive(XFileHeader* header) {
    if (!header) return kXfNoArchive;
    // Open streams are slots of this header: freeing it would leave them
    // pointing into freed memory. Keep the archive until they are closed.
    if (AnyEntryOpen(header)) return kXfArchiveInUse;

    HANDLE file = HandleOf(header);
    std::int32_t result = 0;
    for (XFileSlot& slot : header->slots) {
        if (slot.mode & kModeGrowth) {
            slot.mode &= ~kModeGrowth;
            DWORD written = 0;
            if (FileCalls.SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0) {
                BOOL ok = FileCalls.WriteFile(file, header, kXFileHeaderSize, &written, nullptr);
                // A short write left a damaged header on disk: not a success.
                if (ok && written == static_cast<DWORD>(kXFileHeaderSize)) result = ok;
            }
            break;
        }
    }
    FileCalls.CloseHandle(file);
    Unregister(header);
    XmemFree(header);
    return result;
}

std::int32_t CloseAllArchives() {
    XFileHeader* header = ArchiveRegistry;
    while (header) {
        XFileHeader* next = NextOf(header);
        CloseArchive(header);
        header = next;
    }
    return kXfNoArchive;
}
