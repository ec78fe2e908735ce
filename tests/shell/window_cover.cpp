// window_cover HWND
//
// Covers the window HWND (a number, as printed by %p) with a red window of
// its own, waits until the screen shows the red over it, then takes the
// cover away again and ends. A window whose program handles no messages
// meanwhile is left showing what the cover left on the screen; one that
// handles them is drawn again.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr COLORREF kCoverColour = RGB(255, 0, 0);

LRESULT CALLBACK CoverProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(window, message, wparam, lparam);
}

void HandleMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

bool ScreenShows(POINT at, COLORREF colour) {
    HDC screen = GetDC(nullptr);
    COLORREF shown = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    return shown == colour;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_cover HWND\n");
        return 2;
    }
    HWND target = reinterpret_cast<HWND>(std::strtoul(argv[1], nullptr, 16));
    RECT rect;
    if (!IsWindow(target) || !GetWindowRect(target, &rect)) {
        std::fprintf(stderr, "window_cover: no window %s\n", argv[1]);
        return 3;
    }
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CoverProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = CreateSolidBrush(kCoverColour);
    wc.lpszClassName = "OrvexTestCover";
    if (!RegisterClassA(&wc)) return 3;
    HWND cover = CreateWindowExA(WS_EX_TOPMOST, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, rect.left,
                                 rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr,
                                 nullptr, wc.hInstance, nullptr);
    if (!cover) return 3;
    UpdateWindow(cover);
    // Until the red reaches the screen in the middle of the covered window
    // (the test's timeout bounds a screen that never shows it).
    POINT middle = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    while (!ScreenShows(middle, kCoverColour)) {
        HandleMessages();
        Sleep(10);
    }
    DestroyWindow(cover);
    HandleMessages();
    return 0;
}
