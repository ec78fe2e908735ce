// Game locator: the game is found through its shortcut "Orvex.lnk",
// somewhere in the tree under the Windows directory; the shortcut's target
// is the game's executable, whose folder is the game folder.
#pragma once

#include <windows.h>

#include <cstddef>

constexpr const char* kShortcutName = "Orvex.lnk";

// Reads the target of the shortcut at shortcutPath through the shell-link
// object into result[resultSize] (its short form). On any failure result
// is empty; a target that does not fit result is refused, not cut. Returns
// the last HRESULT obtained. COM must be initialised on the thread.
HRESULT ResolveShortcut(HWND owner, const char* shortcutPath, char* result, std::size_t resultSize);

// The platform calls the resolution starts from, replaceable by tests to
// follow the shell-link calls or make one of them fail. Entries keep the
// names and signatures of the Win32 functions they stand for, as in
// FileCalls (xfile/file_io.h).
struct LocatorCalls {
    decltype(&::CoCreateInstance) CoCreateInstance;
    decltype(&::MultiByteToWideChar) MultiByteToWideChar;
};
extern LocatorCalls LocatorPlatform;
// Puts the real Win32 functions back into every entry of LocatorPlatform.
void RestoreLocatorCalls();
