// Streams opened by logical name: the name is resolved first (ResolveName),
// then a name that lives in an archive becomes that entry's stream and any
// other name a plain file's stream (xfile/xstream.h).
#pragma once

#include "xfile/xstream.h"

#include <cstdint>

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

// StreamOpen(name, kStreamModeRead); on failure an error box with the name and the caption
// "Can't open file(<code>):". Returns the stream or none.
XStream* OpenStreamOrComplain(char* name);
