// Installer flow: the entry function and the process-wide run state.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int kWindowWidth = 325;
constexpr int kWindowHeight = 265;

// Process-wide run state, zero at start.
extern HINSTANCE AppInstance;     // kept for loading the bitmap and the dialog
extern HWND MainWindow;           // the status window; owner of every box
extern std::int32_t WindowWidth, WindowHeight, WindowX, WindowY;
extern std::int32_t InstallPhase; // 0 none, 1 search, 2 install
extern std::int32_t GameFound;    // folder located and all four loads done

// InstallPhase, GameFound and the status list's line count back to 0.
void ResetRunState();
