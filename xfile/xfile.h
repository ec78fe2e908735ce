// XFile archives: one file that begins with a fixed 26344-byte header (the
// directory of up to 500 named entries) followed by the entries' bytes, and
// the process-wide registry of open archives.
//
// An archive is registered the first time one of its entries is opened or
// created: its header is read whole into an XMEM block and stays there, with
// the archive's file handle, until the archive is closed. The slots of that
// in-memory header are at the same time the records of the entries' open
// streams (XStream, xfile/xstream.h).
//
// The layouts are portable (fixed-width fields, no windows.h), so tools and
// tests can build and check archives with the same structs. Handles and
// addresses are 32-bit fields: the file layer runs as a 32-bit program.
#pragma once

#include "base/result_codes.h"

#include <cstddef>
#include <cstdint>

constexpr std::int32_t kXFileHeaderSize = 26344;
constexpr std::int32_t kXFileSlotSize = 52;
constexpr std::int32_t kSlotCount = 500;
constexpr std::int32_t kSlotNameSize = 20;     // 19 characters and the NUL
constexpr std::int32_t kArchivePathSize = 300;
constexpr char kXFileSignature[] = "XFile V1.0 DS:SI";  // 16 characters + NUL

// Slot mode bits. Only the growth bit has an effect: it lets writes run past
// the entry's end and makes a close write the header back.
constexpr std::uint32_t kModeGrowth = 2;
constexpr std::uint32_t kModeCreatedEntry = 14;  // every entry created here
constexpr std::uint16_t kSlotOpen = 1;           // openFlags bit 0

// Extraction states of a slot (deferred extraction).
constexpr std::int16_t kExtractNone = 0;
constexpr std::int16_t kExtractPending = 1;
constexpr std::int16_t kExtractDone = 2;

// One directory slot; the same 52 bytes are the record of an open stream.
//
//   offset  width  field         on disk
//   0       20     name          entry name, NUL-terminated, lower case; NUL first: free
//   20      4      handle        runtime: the archive's handle while open
//   24      4      reserved      runtime: 0 when opened or created
//   28      4      mode          open-mode bits; a growth bit found on disk
//                                makes CloseArchive write the header back
//   32      4      size          entry length (signed)
//   36      4      pos           runtime: absolute offset of the next byte (signed)
//   40      4      start         absolute offset of the entry's first byte (signed)
//   44      2      openFlags     runtime: bit 0 while open
//   46      2      extractState  0 none, 1 pending, 2 extracted (signed)
//   48      4      owner         runtime: the archive's XFileHeader in memory
#pragma pack(push, 1)
struct XFileSlot {
    char name[kSlotNameSize];
    std::uint32_t handle;
    std::uint32_t reserved;
    std::uint32_t mode;
    std::int32_t size;
    std::int32_t pos;
    std::int32_t start;
    std::uint16_t openFlags;
    std::int16_t extractState;
    std::uint32_t owner;
};
#pragma pack(pop)

static_assert(sizeof(XFileSlot) == kXFileSlotSize, "XFileSlot is 52 bytes");
static_assert(offsetof(XFileSlot, name) == 0, "name at 0");
static_assert(offsetof(XFileSlot, handle) == 20, "handle at 20");
static_assert(offsetof(XFileSlot, reserved) == 24, "reserved at 24");
static_assert(offsetof(XFileSlot, mode) == 28, "mode at 28");
static_assert(offsetof(XFileSlot, size) == 32, "size at 32");
static_assert(offsetof(XFileSlot, pos) == 36, "pos at 36");
static_assert(offsetof(XFileSlot, start) == 40, "start at 40");
static_assert(offsetof(XFileSlot, openFlags) == 44, "openFlags at 44");
static_assert(offsetof(XFileSlot, extractState) == 46, "extractState at 46");
static_assert(offsetof(XFileSlot, owner) == 48, "owner at 48");

// The archive header, at offset 0 of the archive file.
//
//   offset  width     field          on disk
//   0       17        signature      "XFile V1.0 DS:SI" and NUL; never tested on open
//   17      3         patchMark      zero when new; '0' '2' NUL once patched
//   20      300       path           runtime: path under which it was registered
//   320     4         handle         runtime: the archive file's handle
//   324     4         reserved       left as read
//   328     4         fileSize       runtime: size at registration (signed)
//   332     4         cachedPos      runtime: where this layer left the handle (signed)
//   336     2         createdCount   runtime: entries created since registration (signed)
//   338     2         extractCursor  next slot an extraction pass examines (signed)
//   340     4         next           runtime: next archive in the ArchiveRegistry
//   344     500 x 52  slots          index 0 to 499
#pragma pack(push, 1)
struct XFileHeader {
    char signature[17];
    char patchMark[3];
    char path[kArchivePathSize];
    std::uint32_t handle;
    std::uint32_t reserved;
    std::int32_t fileSize;
    std::int32_t cachedPos;
    std::int16_t createdCount;
    std::int16_t extractCursor;
    std::uint32_t next;
    XFileSlot slots[kSlotCount];
};
#pragma pack(pop)

static_assert(sizeof(XFileHeader) == kXFileHeaderSize, "XFileHeader is 26344 bytes");
static_assert(offsetof(XFileHeader, signature) == 0, "signature at 0");
static_assert(offsetof(XFileHeader, patchMark) == 17, "patchMark at 17");
static_assert(offsetof(XFileHeader, path) == 20, "path at 20");
static_assert(offsetof(XFileHeader, handle) == 320, "handle at 320");
static_assert(offsetof(XFileHeader, reserved) == 324, "reserved at 324");
static_assert(offsetof(XFileHeader, fileSize) == 328, "fileSize at 328");
static_assert(offsetof(XFileHeader, cachedPos) == 332, "cachedPos at 332");
static_assert(offsetof(XFileHeader, createdCount) == 336, "createdCount at 336");
static_assert(offsetof(XFileHeader, extractCursor) == 338, "extractCursor at 338");
static_assert(offsetof(XFileHeader, next) == 340, "next at 340");
static_assert(offsetof(XFileHeader, slots) == 344, "slots at 344");
static_assert(sizeof(kXFileSignature) == 17, "signature with its NUL fills 17 bytes");

// Process-wide state, zero at start.
extern XFileHeader* ArchiveRegistry;    // most recently registered archive first
extern XFileHeader* ExtractionArchive;  // archive of the next extraction pass; set by CreateArchiveEntry
extern std::uint8_t ExtractionEnabled;  // lets FindSlotByName run due extractions

// The extraction step for one slot, installed by the deferred extraction
// (paths/deferred_extraction.h).
// While it is null, FindSlotByName runs nothing whatever ExtractionEnabled
// says.
extern void (*ExtractionStep)(XFileSlot* slot);

// The registered archive whose path equals path exactly, or null.
XFileHeader* FindArchive(const char* path);

// Creates an entry at the end of the archive file and hands out its slot,
// open for writing with mode 14. Lower-cases archivePath and entryName in
// place. A file that holds no archive is replaced by a new one. Results: 0,
// 10 (first free slot already extracted; nothing created), -1, -3 (no free
// slot, or a name of 20 characters or more), -4 (the existing file cannot be
// read), -9 (a new archive's header cannot be written).
std::int32_t CreateArchiveEntry(char* archivePath, char* entryName, XFileSlot** out,
                                std::int16_t extractState);

// Opens the entry entryName of the archive at archivePath (registering the
// archive read-only, after closing the registry's head, when it is not yet
// registered). Results: 0, -1, -4 (missing, unreadable, shorter than a
// header, or a path of 300 characters or more), -5, -6.
std::int32_t OpenArchiveEntry(const char* archivePath, const char* entryName, std::int32_t mode,
                              XFileSlot** out);

// The first free slot, or null (also once 500 entries were created).
XFileSlot* FindFreeSlot(XFileHeader* header);

// The first slot named name, or null (also once 500 entries were created).
// Runs the due extraction steps first while ExtractionEnabled is set.
XFileSlot* FindSlotByName(XFileHeader* header, const char* name);

// Clears the growth bit of all 500 slots.
void ClearGrowthBits(XFileHeader* header);

// Writes the header back when a slot has the growth bit, closes the handle,
// unregisters and frees the header. Results: -10 for none; -11 when an entry
// is still open (the archive stays registered and nothing changes); else
// nonzero when the header was written, 0 when not or when the write failed.
std::int32_t CloseArchive(XFileHeader* header);

// Closes every registered archive that has no open entry. Returns -10.
std::int32_t CloseAllArchives();
