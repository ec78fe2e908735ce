// Entry streams: one interface over entries of XFile archives and plain
// files. StreamOpen and StreamCreate resolve the name (paths/path_config.h):
// a name that lives in an archive becomes that entry's slot in the archive's
// in-memory header, any other name a record of its own around a plain file.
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

// Opens a stream for reading (and writing: plain files are always opened for
// both). name is trimmed and lower-cased in place. Results: 0 and the
// stream; or -1, -4, -5, -6, -7 and none.
std::int32_t StreamOpen(char* name, std::int32_t mode, XStream** out);

// Creates a plain file (result 1, open for writing only, mode with the
// growth bit) or an archived entry (result 0, mode 14). With an empty or
// null archivePath the name is resolved; otherwise the entry is created in
// that archive (at most 99 characters). Results on failure: -1, -2, -3, -9,
// and none.
std::int32_t StreamCreate(char* name, std::int32_t mode, XStream** out, const char* archivePath,
                          std::int16_t extractState);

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

// origin: 0 entry start, 1 current position, 2 entry end. Returns offset, or
// -4 when the stream is not open or the position would lie outside what the
// file can address (before offset 0 of the file or beyond 2 GiB).
std::int32_t StreamSeek(XStream* stream, std::int32_t offset, std::int32_t origin);

// Position within the entry (pos - start; negative before the entry's
// start), or -4 when the stream is not open.
std::int32_t StreamTell(XStream* stream);

// 0; for an archived entry whose header was written back (growth bit), the
// write's result (nonzero on success). None gives 0.
std::int32_t StreamClose(XStream* stream);

// StreamOpen(name, 0); on failure an error box with the name and the caption
// "Can't open file(<code>):". Returns the stream or none.
XStream* OpenStreamOrComplain(char* name);
