// Helpers for the status window tests: opening the window as the installer
// does, and a driver that finds, reads and answers the dialogs and message
// boxes of a process (its own or a child's).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "shell/flow.h"
#include "shell/status_window.h"

namespace test {

// Registers the class once per process and opens the status window with the
// installer's geometry; the run state starts at zero.
inline HWND OpenStatusWindow() {
    static ATOM atom = 0;
    AppInstance = GetModuleHandleA(nullptr);
    if (!atom) atom = RegisterStatusWindowClass(AppInstance);
    if (!atom) return nullptr;
    WindowWidth = kWindowWidth;
    WindowHeight = kWindowHeight;
    WindowX = (GetSystemMetrics(SM_CXSCREEN) - kWindowWidth) / 2;
    WindowY = (GetSystemMetrics(SM_CYSCREEN) - kWindowHeight) / 2;
    MainWindow = CreateWindowExA(0, kStatusClassName, "Orvex patch",
                                 WS_VISIBLE | WS_CAPTION | WS_SYSMENU, WindowX, WindowY,
                                 WindowWidth, WindowHeight, nullptr, nullptr, AppInstance, nullptr);
    if (!MainWindow) return nullptr;
    ShowWindow(MainWindow, SW_SHOWDEFAULT);
    UpdateWindow(MainWindow);
    ResetRunState();
    return MainWindow;
}

// Destroys the window and takes the quit message its WM_DESTROY posts out of
// the queue, so that it cannot end a later modal loop.
inline void CloseStatusWindow() {
    if (MainWindow) DestroyWindow(MainWindow);
    MainWindow = nullptr;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

inline std::string WindowText(HWND window) {
    char buf[512] = "";
    GetWindowTextA(window, buf, sizeof buf);
    return buf;
}

inline std::string ItemText(HWND dialog, int id) {
    char buf[512] = "";
    GetDlgItemTextA(dialog, id, buf, sizeof buf);
    return buf;
}

// The static control holding a message box's text, and its icon.
constexpr int kBoxTextId = 0xffff;
constexpr int kBoxIconId = 0x0440;

// A visible dialog-class window (dialog or message box) of a process.
struct SeenBox {
    HWND window;
    std::string caption;
    std::string text;   // message box text, empty for the confirmation dialog
    bool confirmation;  // has the two texts of IDD_DIALOG1
    bool icon;          // message box shows an icon
    HWND owner;
};

struct DialogSearch {
    DWORD pid;
    std::vector<HWND> found;
};

inline BOOL CALLBACK CollectDialog(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<DialogSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char cls[64] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (owner == search->pid && IsWindowVisible(window) && std::string(cls) == "#32770") {
        search->found.push_back(window);
    }
    return TRUE;
}

inline std::vector<HWND> VisibleDialogsOf(DWORD pid) {
    DialogSearch search{pid, {}};
    EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline SeenBox ReadBox(HWND window) {
    SeenBox box{window, WindowText(window), ItemText(window, kBoxTextId), false, false,
                GetWindow(window, GW_OWNER)};
    box.confirmation = GetDlgItem(window, IDC_FOUND_TEXT) && GetDlgItem(window, IDC_INSTALL_TEXT);
    HWND icon = GetDlgItem(window, kBoxIconId);
    box.icon = icon && SendMessageA(icon, STM_GETICON, 0, 0) != 0;
    return box;
}

// Waits for a box of the process other than `previous` (one that was
// answered and may still be closing); stops early when the process (if
// given) ends or *stop (if given) is set. Returns false when none appeared.
// No clock of its own: the test's timeout bounds a box that never comes.
inline bool WaitForBox(DWORD pid, HANDLE process, SeenBox* out, HWND previous = nullptr,
                       const std::atomic<bool>* stop = nullptr) {
    for (;;) {
        for (HWND box : VisibleDialogsOf(pid)) {
            if (box == previous) continue;
            // Handled only once the box's thread runs its message loop, that
            // is, once the box is set up.
            SendMessageA(box, WM_NULL, 0, 0);
            *out = ReadBox(box);
            return true;
        }
        if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return false;
        if (stop && *stop) return false;
        Sleep(20);
    }
}

// The ways a user answers a box or the dialog.
enum class Answer { Ok, Cancel, Escape, CloseBox };

inline void AnswerBox(HWND box, Answer answer) {
    switch (answer) {
    case Answer::Ok:
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        break;
    case Answer::Cancel:
        PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
        break;
    case Answer::Escape: {
        // The modal loop's dialog message handling turns Esc on a control
        // into the Cancel command.
        HWND target = GetDlgItem(box, IDOK);
        if (!target) target = box;
        PostMessageA(target, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageA(target, WM_KEYUP, VK_ESCAPE, 0);
        break;
    }
    case Answer::CloseBox:
        PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    }
}

}  // namespace test
