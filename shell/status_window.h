// Status window: the installer's only window. It shows the picture, the
// phase text and up to five progress lines, and provides the message boxes,
// the confirmation dialog and the fatal-error exit (base/status.h).
//
// Nothing here waits for a message loop: every operation draws at once on
// the window's private device context (class style CS_OWNDC), from whatever
// code calls it. The window procedure paints only when the platform sends a
// paint message: while a modal dialog or box runs, and while a long change
// reports its progress (ReportWorkProgress), which handles the window's
// pending messages from time to time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "resources/resource.h"

// The window's state, zero at start. The flow fills it in as it creates the
// window and moves through the phases; the window reads it to paint.
extern HINSTANCE AppInstance;     // kept for loading the bitmap and the dialog
extern HWND MainWindow;           // the status window; owner of every box
extern std::int32_t InstallPhase; // one of the phases below: the phase text painted
// A silent run: no window is made, and the boxes are not shown but logged
// with the answer they count as: OK, and for a held file Retry for up to
// 30 seconds (with pauses, never a busy wait), then Cancel. Drawing needs
// the window: without one, progress and repaints draw nothing.
extern bool SilentRun;

constexpr std::int32_t kPhaseNone = 0;
constexpr std::int32_t kPhaseSearch = 1;
constexpr std::int32_t kPhaseInstall = 2;

constexpr const char* kStatusClassName = "PatchOrvex";
constexpr UINT kStatusClassStyle = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;  // 0x23

constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 240;

constexpr const char* kSearchPhaseText = "Search ORVEX...";        // kPhaseSearch
constexpr const char* kInstallPhaseText = "Install Patch ORVEX...";  // kPhaseInstall
constexpr int kPhaseTextX = 20;
constexpr int kPhaseTextY = 20;
constexpr const char* kFatalErrorCaption = "Error execution program.";

// The StatusList: five slots of progress lines and the line count (0 to 5).
constexpr std::int32_t kStatusSlotCount = 5;
constexpr std::size_t kStatusTextSize = 50;  // at most 49 characters and the NUL
constexpr std::int32_t kStatusLineX = 20;
constexpr std::int32_t kFirstStatusLineY = 40;
constexpr std::int32_t kStatusLineSpacing = 20;

struct StatusLine {
    char text[kStatusTextSize];
    std::int32_t x;
    std::int32_t y;
};

struct StatusLineList {
    StatusLine slot[kStatusSlotCount];
    std::int32_t count;
};

extern StatusLineList StatusList;

// Puts a progress text into the list: while fewer than five lines are held
// it takes the next slot (and its position); after that the texts move up
// one slot and the new one takes the last. Texts of 50 characters or more
// are cut to 49 (a display text). Returns true when the list scrolled, so
// every slot must be drawn again on a cleared client area; false when only
// the slot count - 1 is new.
bool AddStatusLine(StatusLineList& list, const char* text);

// What the window shows now, kept so that a paint message restores it: the
// picture with the phase text drawn over it, or the white area of a scrolled
// list; and the progress lines drawn since (slots firstShownSlot to the line
// count - 1; a repaint of the picture covers the lines before).
struct StatusDisplay {
    bool cleared;                 // white area instead of the picture
    std::int32_t phase;           // phase text shown over the picture, 0 none
    std::int32_t firstShownSlot;
};
extern StatusDisplay StatusShown;

// Back to what a newly created window shows: the picture alone.
void ResetStatusDisplay();
// Draws what StatusShown holds, and the share of the change under way when
// it is shown (see ReportWorkProgress).
void DrawStatusDisplay();

// Drawing state, set when the window is created (WM_CREATE) and kept for
// the whole run.
extern HDC StatusDC;
extern RECT StatusClientRect;
extern HPEN FrameLightPen;   // 255, 255, 255: lower and right edges
extern HPEN FrameShadowPen;  // 120, 120, 120: upper and left edges
extern HBRUSH ClearBrush;    // 255, 255, 255: clears the client area on scrolling

// Registers the "PatchOrvex" class. Returns its atom, 0 on failure.
ATOM RegisterStatusWindowClass(HINSTANCE instance);

// The bitmap, then the phase text when InstallPhase is 1 or 2. The lines
// drawn before are covered.
void RepaintStatusWindow();
// Bitmap 1 at the client origin.
void DrawStatusBitmap();
// The text of the current InstallPhase at (20, 20); nothing in phase 0.
void DrawPhaseText();
// The text at (x, y) in the device context's current colours.
void DrawTextAt(int x, int y, const char* text);

void CreateStatusGraphics();
// Deletes the pens and the brush and releases the window's device context.
void ReleaseStatusGraphics(HWND window);
// The end of every run: the outcome and its exit code go to the log, the
// drawing state is released and the process ends with that code
// (base/run_outcome.h).
[[noreturn]] void EndInstallerProcess();
// A one-pixel sunken frame: grey upper and left edges, white lower and right.
void DrawSunkenFrame(int left, int top, int right, int bottom);

// Exported from the program under these names (stdcall, undecorated).
extern "C" {
__declspec(dllexport) LRESULT CALLBACK PatchWndProc(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam);
// The confirmation dialog's procedure: OK ends the dialog (result 0) and
// returns to the caller; Cancel ends the dialog and the run, cancelled
// (EndInstallerProcess).
__declspec(dllexport) INT_PTR CALLBACK DialogWnd(HWND dialog, UINT message, WPARAM wparam,
                                                 LPARAM lparam);
}
