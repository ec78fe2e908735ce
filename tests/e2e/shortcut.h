// Writes a real shortcut file through the shell-link object (IShellLinkA,
// saved with IPersistFile::Save). COM must be initialised on the thread.
#pragma once

#include <windows.h>

HRESULT MakeShortcut(const char* linkPath, const char* target, const char* description);
