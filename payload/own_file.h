// The installer's own program file as the source the block reader reads:
// opened by its wide-character name, so that a folder whose name the
// system's code page cannot spell still opens, and read at 64-bit offsets.
#pragma once

#include <windows.h>

#include "payload/block_reader.h"

struct OwnFile {
    HANDLE handle;
    payload::BlockSource source;  // reads through handle
};

// Opens the running program's file for reading. False when its name cannot
// be had whole or the file cannot be opened or measured.
bool OpenOwnFile(OwnFile* file);
// The same for the program file at path.
bool OpenProgramFile(const wchar_t* path, OwnFile* file);
void CloseOwnFile(OwnFile* file);
