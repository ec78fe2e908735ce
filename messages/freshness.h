// Freshness check of the message database: message.dat is rebuilt when it
// is missing or not newer than its source message.txt.
#pragma once

#include <windows.h>

#include <cstdint>

// Kinds of file time.
constexpr std::uint8_t kCreationTime = 1;
constexpr std::uint8_t kLastAccessTime = 2;
constexpr std::uint8_t kLastWriteTime = 3;

// Opens name through the stream layer (a copy of it: the caller's text is
// left as it is) and reads one of its times. For an archived entry that is
// the archive file's time. Returns 1 when the file was opened (time filled
// for kinds 1 to 3, unchanged for any other kind); the negative result of
// StreamOpen when it was not, and -8 when the system gave no time, both
// with time set to 0.
std::int32_t GetNamedFileTime(const char* name, FILETIME* time, std::uint8_t kind);

// Compiles the message database when message.dat cannot be opened or its
// creation time is not later than message.txt's last write time. Returns 1
// when nothing was compiled, else the result of CompileMessages.
std::int32_t RefreshMessages();
