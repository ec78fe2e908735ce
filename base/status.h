// Status operations: the one service every layer calls to show progress,
// report an error or end the run. Kept apart from the window so that lower
// layers and their tests do not pull in the status window.
//
// The installer links the real implementation (the status window); test
// programs of lower layers may link the recording one of tests/support.
#pragma once

#include <cstdint>

// Appends a progress line to the status window and draws it. Returns 0.
int ReportProgress(const char* text);

// Error sound, then an error box (text, caption). Returns 0 whatever the
// user did.
int ShowErrorBox(const char* text, const char* caption);

// Error box captioned "Error execution program.", then the drawing objects
// are released and the process ends with the run's exit code
// (base/run_outcome.h): changes failed when it stopped among the changes,
// the game not found when it stopped before them.
[[noreturn]] void FatalError(const char* text);

// A plain box with an OK button; returns when it was dismissed.
int ShowInfoBox(const char* text, const char* caption);

// Progress of the change under way: done of total bytes. Called once per
// block by long copy and compile loops. The status window shows the share
// beside the current progress line and, at most about every 100 ms, handles
// its pending messages so that it repaints and is not taken for hung; input
// starts nothing meanwhile. done >= total (0, 0 included) ends the change's
// display: the window shows what it showed before. Returns 0.
int ReportWorkProgress(std::int64_t done, std::int64_t total);

// A box without an owner window, with the information icon and an OK button
// (the file layer's memory boxes); returns when it was dismissed.
int ShowNoticeBox(const char* text, const char* caption);

// Error sound, then an error box (text, caption) with the buttons Retry and
// Cancel. Returns nonzero when the user chose Retry, 0 for Cancel (also Esc
// and the close box).
int ShowRetryBox(const char* text, const char* caption);
