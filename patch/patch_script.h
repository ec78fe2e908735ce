// The patch script: the "[work]" section of "patch.ini", one change per line.
// A line of kind '0' replaces an entry of an archive (replace_entry.h), a line
// of kind '1' rebuilds the message database (message_update.h).
#pragma once

#include <cstdint>

// Process-wide buffer through which the patch operations copy file contents,
// in blocks of its size.
constexpr std::int32_t kCopyBufferSize = 10240;
extern char CopyBuffer[kCopyBufferSize];

// Longest piece of a script line read at once; a longer line is handled in
// pieces of this length, each as a line of its own.
constexpr int kScriptLineSize = 99;

// Runs the script of "patch.ini" in the current directory, line by line.
// A missing file or a file without a "[work]" header runs nothing.
void RunPatchScript();
