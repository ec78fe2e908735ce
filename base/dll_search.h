// Where the program's DLLs may come from. A program started from a
// download folder would otherwise find a DLL saved beside it before the
// system's own: every DLL the system loads by bare name once the program
// runs (themes, the common controls, COM, the shell's dialogs) is looked
// for in the program's folder first.
//
// The installer and the Windows console tools start at an entry of this
// module instead of the C runtime's: it restricts the search before the
// runtime's start-up code runs, then hands over to it. Only the runtime's
// thread-local set-up comes first (the loader calls it ahead of any
// entry), and that loads nothing.
// The image's load configuration carries the same restriction for the DLLs
// the loader maps before the first instruction (where the system reads it).
#pragma once

// Takes the program's and the current folder out of the DLL search: only
// the system folder is searched from here on. Systems without
// SetDefaultDllDirectories take at least the current folder out.
void RestrictDllSearch();

extern "C" {
// The entries, in place of the runtime's (the linker's -e): restrict the
// search, then run the runtime's start-up and WinMain or main.
int OrvexWindowsStart();
int OrvexConsoleStart();
}
