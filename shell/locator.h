// Game locator: the game is found through its shortcut "Orvex.lnk",
// somewhere in the tree under the Windows directory; the shortcut's target
// is the game's executable, whose folder is the game folder.
//
// Shortcuts of today's systems live outside the Windows directory; when the
// search there finds none that resolves, the flow tries in turn the Start
// Menus and desktops (FindShortcutInKnownFolders), the installer's own
// folder (FindGameBesideInstaller) and last the user (AskForGameFolder).
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <cstddef>

constexpr const char* kShortcutName = "Orvex.lnk";
constexpr const char* kGameIniName = "Orvex.ini";
constexpr const char* kPickerTitle = "Orvex was not found. Select the folder where Orvex is installed.";
constexpr const char* kNoInstallationText = "This folder holds no Orvex installation.";
constexpr const char* kSearchErrorCaption = "Patch search error.";

// Reads the target of the shortcut at shortcutPath through the shell-link
// object into result[resultSize] (its short form). On any failure result
// is empty; a target that does not fit result is refused, not cut. Returns
// the last HRESULT obtained. COM must be initialised on the thread.
HRESULT ResolveShortcut(HWND owner, const char* shortcutPath, char* result, std::size_t resultSize);

// Searches root and the folders below it for the shortcut (into
// search[searchSize]) and resolves it into target[targetSize]. True when the
// target's path has a backslash. A shortcut path longer than the target
// buffer can hold counts as none. Each folder's files come before its
// subfolders; folder links below root are not followed, and a tree of more
// than a few thousand entries is searched no further.
bool FindShortcutUnder(HWND owner, const char* root, char* search, std::size_t searchSize,
                       char* target, std::size_t targetSize);

// The all-users and the user's Start Menu programs folders, then the
// all-users and the user's desktops, each searched like the Windows
// directory; the first shortcut that resolves wins. COM must be initialised.
bool FindShortcutInKnownFolders(HWND owner, char* search, std::size_t searchSize, char* target,
                                std::size_t targetSize);

// True when folder (ending in a backslash) holds the game's ini as a file.
// A folder too long to take the name is refused.
bool HoldsGameIni(const char* folder);

// The folder of the running program, ending in a backslash, into
// folder[folderSize] when it holds the game's ini: patches are often copied
// into the game folder and started there.
bool FindGameBesideInstaller(char* folder, std::size_t folderSize);

// Asks the user for the game folder in the system's folder picker, until a
// folder with the game's ini is chosen (true; folder[folderSize] receives it
// with a final backslash) or the picker is cancelled (false). A folder
// without it, or one whose name the ANSI code page cannot spell or the
// buffer cannot hold, is answered with a box and the picker opens again.
// COM must be initialised.
bool AskForGameFolder(HWND owner, char* folder, std::size_t folderSize);

// The platform calls of the search (the shell-link and picker objects, the
// path conversion, the test for the game's ini, the walk of a folder tree,
// the older folder browser), replaceable by tests to follow them or make
// one of them fail. Entries keep the names and signatures of the Win32
// functions they stand for, as in FileCalls (xfile/file_io.h).
struct LocatorCalls {
    decltype(&::CoCreateInstance) CoCreateInstance;
    decltype(&::MultiByteToWideChar) MultiByteToWideChar;
    decltype(&::GetFileAttributesA) GetFileAttributesA;
    decltype(&::FindFirstFileA) FindFirstFileA;
    decltype(&::FindNextFileA) FindNextFileA;
    decltype(&::FindClose) FindClose;
    decltype(&::SHBrowseForFolderA) SHBrowseForFolderA;
};
extern LocatorCalls LocatorPlatform;
// Puts the real Win32 functions back into every entry of LocatorPlatform.
void RestoreLocatorCalls();
