// Entry streams: one interface over entries of XFile archives and plain
// files. An archived entry's stream is its slot in the archive's in-memory
// header (OpenArchiveEntry, CreateArchiveEntry); a plain file's stream is a
// record of its own around the file (OpenPlainStream, CreatePlainStream).
// Opening by logical name, with resolution first, is the path layer's
// (paths/named_streams.h).
#pragma once

#include "xfile/xfile.h"

#include <cstdint>

// An open stream has exactly the layout of a directory slot. owner is 0 for
// a plain file; handle may be read for platform queries on the file (for an
// entry, the archive file).
using XStream = XFileSlot;

// The stream's platform file handle (a HANDLE).
inline void* StreamHandle(const XStream* stream) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(stream->handle));
}

// Modes the callers pass when they open or create a stream. Only the growth
// bit (kModeGrowth, xfile/xfile.h) has an effect; the rest is kept in the
// record as given.
constexpr std::int32_t kStreamModeRead = 0;      // the message files, extraction
constexpr std::int32_t kStreamModeGrow = static_cast<std::int32_t>(kModeGrowth);  // writes may run on
constexpr std::int32_t kStreamModeReadData = 4;  // replacement sources, assignment tables
constexpr std::int32_t kStreamModeOutput = 12;   // files the compiler and the update write

// Origins of StreamSeek.
constexpr std::int32_t kSeekEntryStart = 0;
constexpr std::int32_t kSeekCurrent = 1;
constexpr std::int32_t kSeekEntryEnd = 2;

// Opens the plain file at path for reading and writing, as a stream whose
// record is labelled name (cut to fit: a label only). Results: 0 and the
// stream; or -1 (no memory for the record), -7 (the file cannot be opened
// or is larger than 2 GiB) and none.
std::int32_t OpenPlainStream(const char* path, const char* name, std::int32_t mode, XStream** out);

// Creates (or empties) the plain file at path, open for writing only, as a
// stream labelled name with mode and the growth bit. Results: 1 and the
// stream; or -1, -2 (the file cannot be created) and none.
std::int32_t CreatePlainStream(const char* path, const char* name, std::int32_t mode, XStream** out);

// Bytes read (0 or more), -4 (not open), -8 (read failed). Reads of an
// archived entry stay within the entry.
std::int32_t StreamRead(XStream* stream, void* buffer, std::int32_t count);

// Bytes written (0 or more), -4, -9. Writes to an archived entry never
// reach before the entry, into the archive header or into the bytes of a
// later entry of the archive file. Without the growth bit they stay within
// the entry's bytes that the file holds; with it, they may run on and set
// the size to the end of the write.
std::int32_t StreamWrite(XStream* stream, const void* buffer, std::int32_t count);

// The stream's size; -4 for none or a closed stream.
std::int32_t StreamSize(XStream* stream);

// origin: kSeekEntryStart, kSeekCurrent or kSeekEntryEnd. Returns offset, or
// -4 when the stream is not open or the position would lie outside what the
// file can address (before offset 0 of the file or beyond 2 GiB).
std::int32_t StreamSeek(XStream* stream, std::int32_t offset, std::int32_t origin);

// Position within the entry (pos - start; negative before the entry's
// start), or -4 when the stream is not open.
std::int32_t StreamTell(XStream* stream);

// 0; for an archived entry whose header was written back (growth bit), the
// write's result (nonzero on success). None gives 0.
std::int32_t StreamClose(XStream* stream);
