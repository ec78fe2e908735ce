// Installer flow: the entry function and the process-wide run state.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int kWindowWidth = 325;
constexpr int kWindowHeight = 265;

// Process-wide run state, zero at start. The window's own state
// (AppInstance, MainWindow, InstallPhase) is the status window's
// (shell/status_window.h); the flow sets it.
extern std::int32_t WindowWidth, WindowHeight, WindowX, WindowY;
extern std::int32_t GameFound;    // folder located and all four loads done

// InstallPhase, GameFound and the status list's line count back to 0.
void ResetRunState();
