#include "shell/status_window.h"

#include <cstdlib>
#include <cstring>

#include "shell/flow.h"
#include "xfile/text_util.h"

StatusLineList StatusList;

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

void SetStatusTextColours() {
    SetTextColor(StatusDC, kWhite);
    SetBkColor(StatusDC, kBlack);
    SetBkMode(StatusDC, OPAQUE);
}

void DrawStatusLine(const StatusLine& line) { DrawTextAt(line.x, line.y, line.text); }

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
        RepaintStatusWindow();  // progress lines are not redrawn here
        EndPaint(window, &ps);
        return 0;
    }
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
    DrawStatusBitmap();
    if (InstallPhase == 1 || InstallPhase == 2) DrawPhaseText();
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
    if (InstallPhase == 1) {
        DrawTextAt(kPhaseTextX, kPhaseTextY, kSearchPhaseText);
    } else if (InstallPhase == 2) {
        DrawTextAt(kPhaseTextX, kPhaseTextY, kInstallPhaseText);
    }
}

void DrawTextAt(int x, int y, const char* text) {
    TextOutA(StatusDC, x, y, text, static_cast<int>(std::strlen(text)));
}

int ReportProgress(const char* text) {
    SetStatusTextColours();
    if (!AddStatusLine(StatusList, text)) {
        DrawStatusLine(StatusList.slot[StatusList.count - 1]);
        return 0;
    }
    // The sixth line and later: clear everything (the picture and the phase
    // text too) and show the five latest lines.
    FillRect(StatusDC, &StatusClientRect, ClearBrush);
    for (const StatusLine& line : StatusList.slot) DrawStatusLine(line);
    return 0;
}

int ShowInfoBox(const char* text, const char* caption) {
    MessageBoxA(MainWindow, text, caption, MB_OK);
    return 0;
}

int ShowErrorBox(const char* text, const char* caption) {
    MessageBeep(MB_ICONHAND);
    MessageBoxA(MainWindow, text, caption, MB_OK | MB_ICONERROR);
    return 0;
}

void FatalError(const char* text) {
    MessageBoxA(MainWindow, text, kFatalErrorCaption, MB_OK | MB_ICONERROR);
    ReleaseStatusGraphics(MainWindow);
    std::exit(0);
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
        EndDialog(dialog, 0);
        return TRUE;
    }
    if (wparam == kCancelCommand) {
        EndDialog(dialog, 0);
        ReleaseStatusGraphics(MainWindow);
        std::exit(0);
    }
    return FALSE;
}
