#include "shell/status_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/run_log.h"
#include "base/run_outcome.h"
#include "base/text_util.h"
#include "shell/run_log_file.h"

HINSTANCE AppInstance;
HWND MainWindow;
bool SilentRun;
std::int32_t InstallPhase;

StatusLineList StatusList;
StatusDisplay StatusShown;

HDC StatusDC;
RECT StatusClientRect;
HPEN FrameLightPen;
HPEN FrameShadowPen;
HBRUSH ClearBrush;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kFrameShadow = RGB(120, 120, 120);

constexpr WPARAM kOkCommand = IDOK;          // 1
constexpr WPARAM kCancelCommand = IDCANCEL;  // 2; also Esc and the close box

// A change under way handles the window's messages at most this far apart
// (well inside the time after which the system takes a window for hung),
// and shows its share done this far right of the current progress line.
constexpr DWORD kWorkPumpIntervalMs = 50;
constexpr int kWorkShareGap = 8;
constexpr int kPercent = 100;
// Messages handled in one go: a queue that keeps filling cannot hold the
// change up.
constexpr int kMessagesPerPump = 64;

// The change under way: running from its first report to its end; shown
// once its share was drawn.
struct WorkDisplay {
    bool running;
    bool shown;
    DWORD lastPump;
    int percent;
};
WorkDisplay Work;

// The share done in whole percent, rounded down, for 0 < done < total (0
// for done <= 0): counted up rather than divided, which spares the program
// the runtime's 64-bit division.
int PercentDone(std::int64_t done, std::int64_t total) {
    int percent = 0;
    while ((percent + 1) * total <= done * kPercent) ++percent;
    return percent;
}

void SetStatusTextColours() {
    SetTextColor(StatusDC, kWhite);
    SetBkColor(StatusDC, kBlack);
    SetBkMode(StatusDC, OPAQUE);
}

void DrawStatusLine(const StatusLine& line) { DrawTextAt(line.x, line.y, line.text); }

const char* PhaseText(std::int32_t phase) {
    if (phase == kPhaseSearch) return kSearchPhaseText;
    if (phase == kPhaseInstall) return kInstallPhaseText;
    return nullptr;
}

// "NN%" right of the latest progress line (where the first line goes when
// there is none), white on black like the line.
void DrawWorkShare() {
    int x = kStatusLineX;
    int y = kFirstStatusLineY;
    if (StatusList.count > 0) {
        const StatusLine& line = StatusList.slot[StatusList.count - 1];
        SIZE size = {};
        GetTextExtentPoint32A(StatusDC, line.text, static_cast<int>(std::strlen(line.text)), &size);
        x = line.x + size.cx + kWorkShareGap;
        y = line.y;
    }
    char text[8];
    if (!orvex::FormatText(text, sizeof text, "%3d%%", Work.percent)) return;
    SetStatusTextColours();
    DrawTextAt(x, y, text);
}

// Keyboard and mouse input, on the client area and on the frame (the close
// box, the caption): while a change runs it is dropped, so that it starts
// nothing.
bool IsUserInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
}

void HandlePendingMessages() {
    MSG msg;
    for (int i = 0; i < kMessagesPerPump && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // left for the next modal loop
            return;
        }
        if (!IsUserInput(msg.message)) DispatchMessageA(&msg);
    }
}

// The change is over: its share goes, and the window shows what it showed
// before the change.
void EndWorkDisplay() {
    bool shown = Work.shown;
    Work = WorkDisplay();
    if (shown) DrawStatusDisplay();
}

}  // namespace

bool AddStatusLine(StatusLineList& list, const char* text) {
    if (list.count < kStatusSlotCount) {
        StatusLine& line = list.slot[list.count];
        orvex::CutText(line.text, sizeof line.text, text);
        line.x = kStatusLineX;
        line.y = list.count == 0 ? kFirstStatusLineY
                                 : list.slot[list.count - 1].y + kStatusLineSpacing;
        ++list.count;
        return false;
    }
    // Full: the texts move up one slot; the positions stay with the slots.
    for (std::int32_t i = 1; i < kStatusSlotCount; ++i) {
        std::memcpy(list.slot[i - 1].text, list.slot[i].text, kStatusTextSize);
    }
    StatusLine& last = list.slot[kStatusSlotCount - 1];
    orvex::CutText(last.text, sizeof last.text, text);
    return true;
}

ATOM RegisterStatusWindowClass(HINSTANCE instance) {
    WNDCLASSA wc = {};
    wc.style = kStatusClassStyle;
    wc.lpfnWndProc = PatchWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = kStatusClassName;
    return RegisterClassA(&wc);
}

LRESULT CALLBACK PatchWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        // CS_OWNDC keeps this context valid for the window's life, so every
        // operation can draw through it at once, outside any paint message.
        StatusDC = GetDC(window);
        CreateStatusGraphics();
        GetClientRect(window, &StatusClientRect);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(window, &ps);
        DrawStatusDisplay();
        EndPaint(window, &ps);
        return 0;
    }
    case WM_CLOSE:
        if (Work.running) return 0;  // the close box does nothing while a change runs
        return DefWindowProcA(window, message, wparam, lparam);
    case WM_DESTROY:
        ReleaseStatusGraphics(window);
        PostQuitMessage(0);
        return 0;
    case WM_COMMAND:
        return 0;
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

void RepaintStatusWindow() {
    if (!StatusDC) return;  // no window (a silent run): nothing to draw
    StatusShown.cleared = false;
    StatusShown.phase = PhaseText(InstallPhase) ? InstallPhase : kPhaseNone;
    StatusShown.firstShownSlot = StatusList.count;
    Work.shown = false;  // covered by the picture
    DrawStatusBitmap();
    if (InstallPhase == kPhaseSearch || InstallPhase == kPhaseInstall) DrawPhaseText();
}

void ResetStatusDisplay() {
    StatusShown = StatusDisplay();
    Work = WorkDisplay();
}

void DrawStatusDisplay() {
    if (StatusShown.cleared) {
        FillRect(StatusDC, &StatusClientRect, ClearBrush);
    } else {
        DrawStatusBitmap();
        if (const char* phase = PhaseText(StatusShown.phase)) {
            SetStatusTextColours();
            DrawTextAt(kPhaseTextX, kPhaseTextY, phase);
        }
    }
    SetStatusTextColours();
    for (std::int32_t i = StatusShown.firstShownSlot; i < StatusList.count; ++i) {
        DrawStatusLine(StatusList.slot[i]);
    }
    if (Work.shown) DrawWorkShare();
}

void DrawStatusBitmap() {
    HBITMAP picture = LoadBitmapA(AppInstance, MAKEINTRESOURCEA(IDB_STATUS_PICTURE));
    if (!picture) return;
    HDC memory = CreateCompatibleDC(StatusDC);
    if (memory) {
        HGDIOBJ previous = SelectObject(memory, picture);
        BitBlt(StatusDC, 0, 0, kPictureWidth, kPictureHeight, memory, 0, 0, SRCCOPY);
        SelectObject(memory, previous);
        DeleteDC(memory);
    }
    DeleteObject(picture);
}

void DrawPhaseText() {
    SetStatusTextColours();
    if (InstallPhase == kPhaseSearch) {
        DrawTextAt(kPhaseTextX, kPhaseTextY, kSearchPhaseText);
    } else if (InstallPhase == kPhaseInstall) {
        DrawTextAt(kPhaseTextX, kPhaseTextY, kInstallPhaseText);
    }
}

void DrawTextAt(int x, int y, const char* text) {
    TextOutA(StatusDC, x, y, text, static_cast<int>(std::strlen(text)));
}

int ReportProgress(const char* text) {
    if (!StatusDC) return 0;  // no window (a silent run): nothing to show
    EndWorkDisplay();  // a change that never reported its end
    SetStatusTextColours();
    if (!AddStatusLine(StatusList, text)) {
        DrawStatusLine(StatusList.slot[StatusList.count - 1]);
        return 0;
    }
    // The sixth line and later: clear everything (the picture and the phase
    // text too) and show the five latest lines.
    StatusShown.cleared = true;
    StatusShown.phase = 0;
    StatusShown.firstShownSlot = 0;
    FillRect(StatusDC, &StatusClientRect, ClearBrush);
    for (const StatusLine& line : StatusList.slot) DrawStatusLine(line);
    return 0;
}

int ReportWorkProgress(std::int64_t done, std::int64_t total) {
    if (!StatusDC) return 0;  // no window to show it or keep alive
    if (total <= 0 || done >= total) {
        EndWorkDisplay();
        return 0;
    }
    DWORD now = GetTickCount();
    if (!Work.running) {
        Work.running = true;
        Work.lastPump = now;
        return 0;
    }
    if (now - Work.lastPump < kWorkPumpIntervalMs) return 0;
    int percent = PercentDone(done, total);
    if (!Work.shown || percent != Work.percent) {
        Work.percent = percent;
        Work.shown = true;
        DrawWorkShare();
    }
    HandlePendingMessages();
    Work.lastPump = GetTickCount();
    return 0;
}

namespace {

// A silent run tries a held file again for this long, pausing between the
// attempts, before the box counts as Cancel.
constexpr DWORD kSilentRetryMs = 30000;
constexpr DWORD kSilentRetryPauseMs = 250;
// A retry box that comes longer after the last silent Retry than this is
// a new hold, not the next attempt on the same one.
constexpr DWORD kSilentRetryGapMs = 5000;
constexpr std::size_t kRetryTextSize = 1024;

// The hold being waited out in a silent run: its box text and when the
// waiting began.
struct SilentHold {
    bool waiting;
    DWORD begin;
    DWORD last;
    char text[kRetryTextSize];
};
SilentHold Hold;

const char* AnswerName(int answer) {
    return answer == IDRETRY ? "Retry" : answer == IDCANCEL ? "Cancel" : "OK";
}

// Every box goes to the log with the answer it got; a silent run shows none
// and answers OK. beep: the error sound first.
int LoggedBox(HWND owner, const char* text, const char* caption, UINT type, bool beep = false) {
    if (SilentRun) {
        LogEvent("box \"%s\": %s -> OK (silent)", caption, text);
        return IDOK;
    }
    if (beep) MessageBeep(MB_ICONHAND);
    int answer = MessageBoxA(owner, text, caption, type);
    LogEvent("box \"%s\": %s -> %s", caption, text, AnswerName(answer));
    return answer;
}

// Retry while the same held file has been waited on for less than
// kSilentRetryMs, after a pause: the holder (the game left running) gets the
// time to let go. Then Cancel.
int SilentRetryAnswer(const char* text, const char* caption) {
    DWORD now = GetTickCount();
    // Elapsed times, not deadlines, so that the tick count wrapping around
    // neither ends a wait early nor makes it endless.
    bool sameHold = Hold.waiting && now - Hold.last < kSilentRetryGapMs && std::strcmp(Hold.text, text) == 0;
    if (!sameHold) {
        Hold.waiting = true;
        Hold.begin = now;
        orvex::CutText(Hold.text, sizeof Hold.text, text);
        LogEvent("box \"%s\": %s -> Retry (silent: tried again for up to %lu s)", caption, text,
                 kSilentRetryMs / 1000);
    }
    if (now - Hold.begin >= kSilentRetryMs) {
        Hold.waiting = false;
        LogEvent("box \"%s\": %s -> Cancel (silent: still held)", caption, text);
        return IDCANCEL;
    }
    Sleep(kSilentRetryPauseMs);
    Hold.last = GetTickCount();
    return IDRETRY;
}

}  // namespace

int ShowInfoBox(const char* text, const char* caption) {
    LoggedBox(MainWindow, text, caption, MB_OK);
    return 0;
}

int ShowNoticeBox(const char* text, const char* caption) {
    LoggedBox(nullptr, text, caption, MB_OK | MB_ICONINFORMATION);
    return 0;
}

int ShowErrorBox(const char* text, const char* caption) {
    LoggedBox(MainWindow, text, caption, MB_OK | MB_ICONERROR, true);
    return 0;
}

int ShowRetryBox(const char* text, const char* caption) {
    int answer = SilentRun ? SilentRetryAnswer(text, caption)
                           : LoggedBox(MainWindow, text, caption, MB_RETRYCANCEL | MB_ICONERROR, true);
    return answer == IDRETRY ? 1 : 0;
}

void FatalError(const char* text) {
    // The run stopped where it stood: among the changes, or while finding
    // and loading the game.
    SetRunOutcome(InstallPhase == kPhaseInstall ? RunOutcome::kChangesFailed : RunOutcome::kNotFound);
    LoggedBox(MainWindow, text, kFatalErrorCaption, MB_OK | MB_ICONERROR);
    EndInstallerProcess();
}

void EndInstallerProcess() {
    LogEvent("outcome: %s, exit code %d", RunOutcomeName(CurrentRunOutcome()), RunExitCode());
    FinishRunLog();
    ReleaseStatusGraphics(MainWindow);
    std::exit(RunExitCode());
}

void CreateStatusGraphics() {
    FrameLightPen = CreatePen(PS_SOLID, 1, kWhite);
    FrameShadowPen = CreatePen(PS_SOLID, 1, kFrameShadow);
    ClearBrush = CreateSolidBrush(kWhite);
}

void ReleaseStatusGraphics(HWND window) {
    // A pen still selected into the context cannot be deleted (DrawSunkenFrame
    // leaves the white one selected).
    if (StatusDC) SelectObject(StatusDC, GetStockObject(BLACK_PEN));
    if (FrameLightPen) DeleteObject(FrameLightPen);
    if (FrameShadowPen) DeleteObject(FrameShadowPen);
    if (ClearBrush) DeleteObject(ClearBrush);
    if (StatusDC) ReleaseDC(window, StatusDC);
    FrameLightPen = nullptr;
    FrameShadowPen = nullptr;
    ClearBrush = nullptr;
    StatusDC = nullptr;
}

void DrawSunkenFrame(int left, int top, int right, int bottom) {
    SelectObject(StatusDC, FrameShadowPen);
    MoveToEx(StatusDC, left, top, nullptr);
    LineTo(StatusDC, right, top);
    MoveToEx(StatusDC, left, top, nullptr);
    LineTo(StatusDC, left, bottom);
    SelectObject(StatusDC, FrameLightPen);
    MoveToEx(StatusDC, right, bottom, nullptr);
    LineTo(StatusDC, right, top);
    MoveToEx(StatusDC, right, bottom, nullptr);
    LineTo(StatusDC, left, bottom);
}

INT_PTR CALLBACK DialogWnd(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message != WM_COMMAND) return FALSE;
    if (wparam == kOkCommand) {
        LogEvent("confirmation -> OK");
        EndDialog(dialog, 0);
        return TRUE;
    }
    if (wparam == kCancelCommand) {
        LogEvent("confirmation -> Cancel");
        EndDialog(dialog, 0);
        SetRunOutcome(RunOutcome::kCancelled);
        EndInstallerProcess();
    }
    return FALSE;
}
