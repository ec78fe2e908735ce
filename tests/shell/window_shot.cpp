// window_shot OUTDIR PROGRAM [ARGS...]
//
// Runs the installer (or any program that opens the status window) and saves
// PNG screenshots of it into OUTDIR, answering its boxes as a user would:
//
//   confirm-dialog.png  the status window with the confirmation dialog up
//                       (then OK is pressed)
//   progress.png        the status window as it stands just before the run's
//                       last repaint: the install phase and the progress lines
//   final-box.png       the status window with the run's last box (then OK)
//   folder-picker.png   the status window with the folder picker, when the
//                       program opens one (then Cancel)
//
// The installer never returns to a message loop while the patch runs, and
// the platform passes a window's drawing to the screen only from time to
// time, so lines that are drawn and covered again within a few milliseconds
// would never reach the screen. The program therefore runs under this tool
// as a debuggee: a breakpoint on BitBlt called from the program's own code
// stops it before each repaint of the picture; the tool then has the
// program's window contents sent to the screen (a short thread in the
// program whose message check flushes the windows), captures the screen and
// lets the program go on. Nothing of the program's own behaviour changes.
//
// Without a window manager nobody would draw the windows' captions and
// frames, so the tool first asks Wine's X11 driver of this prefix to draw
// them itself (HKCU\Software\Wine\X11 Driver, Decorated = N); the program
// started afterwards picks that up.
//
// Exit code: the program's, or 2 on bad usage, 3 when it could not run.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/shell/dib_section.h"
#include "tests/shell/png_writer.h"

namespace {

constexpr DWORD kSettleMs = 400;      // for a box to be drawn after it appears
constexpr DWORD kFlushSettleMs = 150;  // for the X server to show a flush
constexpr DWORD kSingleStep = 0x100;   // EFLAGS trap flag

struct Image {
    RECT rect{};
    std::vector<std::uint8_t> rgb;
};

bool CaptureScreen(RECT r, Image* out) {
    RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (!IntersectRect(&r, &r, &screen)) return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen_dc = GetDC(nullptr);
    bool ok = false;
    {
        DibSection dib(screen_dc, w, h);
        ok = dib.ok() && BitBlt(dib.dc(), 0, 0, w, h, screen_dc, r.left, r.top, SRCCOPY) != 0;
        GdiFlush();
        if (ok) {
            const auto* px = reinterpret_cast<const std::uint8_t*>(dib.bits());
            out->rect = r;
            out->rgb.resize(static_cast<std::size_t>(w) * h * 3);
            for (int i = 0; i < w * h; ++i) {
                out->rgb[i * 3 + 0] = px[i * 4 + 2];
                out->rgb[i * 3 + 1] = px[i * 4 + 1];
                out->rgb[i * 3 + 2] = px[i * 4 + 0];
            }
        }
    }
    ReleaseDC(nullptr, screen_dc);
    return ok;
}

bool SavePng(const std::string& path, const Image& image) {
    const int w = image.rect.right - image.rect.left, h = image.rect.bottom - image.rect.top;
    std::vector<std::uint8_t> data = png::EncodeRgb(w, h, image.rgb.data());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok) std::printf("window_shot: wrote %s (%d x %d)\n", path.c_str(), w, h);
    else std::fprintf(stderr, "window_shot: cannot write %s\n", path.c_str());
    return ok;
}

struct WindowSearch {
    DWORD pid;
    const char* cls;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char cls[64] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (owner == s->pid && IsWindowVisible(window) && lstrcmpA(cls, s->cls) == 0) {
        s->found.push_back(window);
    }
    return TRUE;
}

std::vector<HWND> VisibleWindows(DWORD pid, const char* cls) {
    WindowSearch s{pid, cls, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

BOOL CALLBACK FindTree(HWND child, LPARAM param) {
    char cls[64] = "";
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpA(cls, "SysTreeView32") != 0) return TRUE;
    *reinterpret_cast<bool*>(param) = true;
    return FALSE;
}

// The folder pickers (the item dialog and the older browser) show a tree.
bool IsFolderPicker(HWND dialog) {
    bool tree = false;
    EnumChildWindows(dialog, FindTree, reinterpret_cast<LPARAM>(&tree));
    return tree;
}

RECT Union(HWND a, HWND b) {
    RECT ra = {}, rb = {}, u = {};
    GetWindowRect(a, &ra);
    if (!b) return ra;
    GetWindowRect(b, &rb);
    UnionRect(&u, &ra, &rb);
    return u;
}

void DrawOwnWindowFrames() {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\X11 Driver", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    RegSetValueExA(key, "Decorated", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
    RegCloseKey(key);
}

class Shooter {
  public:
    explicit Shooter(std::string outdir) : outdir_(std::move(outdir)) {}

    int Run(const std::string& command) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        std::string line = command;
        if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                            nullptr, nullptr, &si, &pi_)) {
            std::fprintf(stderr, "window_shot: cannot start %s (error %lu)\n", command.c_str(),
                         GetLastError());
            return 3;
        }
        DWORD exit_code = 3;
        while (!ended_) {
            DEBUG_EVENT ev;
            if (WaitForDebugEvent(&ev, 20)) {
                DWORD how = Handle(ev, &exit_code);
                ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, how);
                if (capture_pending_ && flushed_) TakeProgressShot();
                continue;
            }
            Poll();
        }
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
        if (!saw_dialog_) std::fprintf(stderr, "window_shot: no confirmation dialog appeared\n");
        return static_cast<int>(exit_code);
    }

  private:
    // Debug events; returns how to continue.
    DWORD Handle(const DEBUG_EVENT& ev, DWORD* exit_code) {
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            threads_[ev.dwThreadId] = ev.u.CreateProcessInfo.hThread;
            ReadImageRange(reinterpret_cast<std::uintptr_t>(ev.u.CreateProcessInfo.lpBaseOfImage));
            if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
            return DBG_CONTINUE;
        case CREATE_THREAD_DEBUG_EVENT:
            threads_[ev.dwThreadId] = ev.u.CreateThread.hThread;
            return DBG_CONTINUE;
        case EXIT_THREAD_DEBUG_EVENT:
            threads_.erase(ev.dwThreadId);
            if (ev.dwThreadId == flush_thread_id_) flushed_ = true;
            return DBG_CONTINUE;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
            return DBG_CONTINUE;
        case EXIT_PROCESS_DEBUG_EVENT:
            *exit_code = ev.u.ExitProcess.dwExitCode;
            ended_ = true;
            return DBG_CONTINUE;
        case EXCEPTION_DEBUG_EVENT:
            return HandleException(ev);
        default:
            return DBG_CONTINUE;
        }
    }

    DWORD HandleException(const DEBUG_EVENT& ev) {
        const EXCEPTION_RECORD& er = ev.u.Exception.ExceptionRecord;
        auto at = reinterpret_cast<std::uintptr_t>(er.ExceptionAddress);
        HANDLE thread = threads_.count(ev.dwThreadId) ? threads_[ev.dwThreadId] : nullptr;
        if (er.ExceptionCode == EXCEPTION_BREAKPOINT && armed_ && at == bitblt_ && thread) {
            OnBitBlt(thread, ev.dwThreadId);
            return DBG_CONTINUE;
        }
        if (er.ExceptionCode == EXCEPTION_SINGLE_STEP && ev.dwThreadId == stepping_thread_) {
            stepping_thread_ = 0;
            Arm();
            return DBG_CONTINUE;
        }
        if (er.ExceptionCode == EXCEPTION_BREAKPOINT) return DBG_CONTINUE;  // the loader's
        return DBG_EXCEPTION_NOT_HANDLED;
    }

    void ReadImageRange(std::uintptr_t base) {
        IMAGE_DOS_HEADER dos = {};
        IMAGE_NT_HEADERS32 nt = {};
        if (Read(base, &dos, sizeof dos) && Read(base + dos.e_lfanew, &nt, sizeof nt)) {
            image_begin_ = base;
            image_end_ = base + nt.OptionalHeader.SizeOfImage;
        }
    }

    bool Read(std::uintptr_t at, void* out, SIZE_T size) {
        SIZE_T got = 0;
        return ReadProcessMemory(pi_.hProcess, reinterpret_cast<void*>(at), out, size, &got) &&
               got == size;
    }
    bool Write(std::uintptr_t at, const void* data, SIZE_T size) {
        SIZE_T put = 0;
        bool ok = WriteProcessMemory(pi_.hProcess, reinterpret_cast<void*>(at), data, size, &put) &&
                  put == size;
        FlushInstructionCache(pi_.hProcess, reinterpret_cast<void*>(at), size);
        return ok;
    }

    // A function of a system library at the same address in the program as
    // here (the libraries load at fixed addresses); checked by its bytes.
    std::uintptr_t SameFunction(const char* module, const char* name) {
        auto fn = reinterpret_cast<std::uintptr_t>(GetProcAddress(LoadLibraryA(module), name));
        std::uint8_t mine[16], theirs[16];
        if (!fn || !Read(fn, theirs, sizeof theirs)) return 0;
        std::memcpy(mine, reinterpret_cast<const void*>(fn), sizeof mine);
        return std::memcmp(mine, theirs, sizeof mine) == 0 ? fn : 0;
    }

    void Arm() {
        const std::uint8_t int3 = 0xcc;
        if (bitblt_ && Read(bitblt_, &saved_byte_, 1) && Write(bitblt_, &int3, 1)) armed_ = true;
    }
    void Disarm() {
        if (armed_) Write(bitblt_, &saved_byte_, 1);
        armed_ = false;
    }

    // Stopped on BitBlt's first byte: put the byte back, step over it once
    // to set the breakpoint again, and when the caller is the program's own
    // code, flush and capture before the picture is drawn.
    void OnBitBlt(HANDLE thread, DWORD thread_id) {
        Disarm();
        CONTEXT ctx = {};
        ctx.ContextFlags = CONTEXT_FULL;
        if (!GetThreadContext(thread, &ctx)) return;
        ctx.Eip = static_cast<DWORD>(bitblt_);
        ctx.EFlags |= kSingleStep;
        SetThreadContext(thread, &ctx);
        stepping_thread_ = thread_id;
        std::uint32_t caller = 0;
        if (!Read(ctx.Esp, &caller, sizeof caller) || caller < image_begin_ || caller >= image_end_) {
            return;
        }
        // Hold the program here while a thread of its own flushes its windows.
        if (!flush_fn_) flush_fn_ = SameFunction("user32.dll", "GetAsyncKeyState");
        if (!flush_fn_) {
            std::fprintf(stderr, "window_shot: cannot flush the program's windows\n");
            return;
        }
        SuspendThread(thread);
        held_thread_ = thread;
        flushed_ = false;
        HANDLE flusher = CreateRemoteThread(pi_.hProcess, nullptr, 0,
                                            reinterpret_cast<LPTHREAD_START_ROUTINE>(flush_fn_),
                                            nullptr, 0, &flush_thread_id_);
        if (flusher) {
            CloseHandle(flusher);
            capture_pending_ = true;
        } else {
            ResumeThread(thread);
            held_thread_ = nullptr;
        }
    }

    void TakeProgressShot() {
        capture_pending_ = false;
        flushed_ = false;
        Sleep(kFlushSettleMs);
        Image image;
        if (status_window_ && CaptureScreen(Union(status_window_, nullptr), &image)) {
            last_progress_ = image;
            have_progress_ = true;
        }
        if (held_thread_) ResumeThread(held_thread_);
        held_thread_ = nullptr;
    }

    // Handles the program's debug events for a while (it must not stall).
    void Pump(DWORD ms) {
        DWORD start = GetTickCount();
        DWORD exit_code = 0;
        while (!ended_ && GetTickCount() - start < ms) {
            DEBUG_EVENT ev;
            if (WaitForDebugEvent(&ev, 10)) {
                ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, Handle(ev, &exit_code));
                if (capture_pending_ && flushed_) TakeProgressShot();
            }
        }
    }

    void Poll() {
        if (!status_window_) {
            std::vector<HWND> w = VisibleWindows(pi_.dwProcessId, "PatchOrvex");
            if (!w.empty()) status_window_ = w.front();
        }
        std::vector<HWND> boxes = VisibleWindows(pi_.dwProcessId, "#32770");
        for (HWND box : boxes) {
            if (box == answered_) continue;
            bool confirmation = GetDlgItem(box, IDC_FOUND_TEXT) && GetDlgItem(box, IDC_INSTALL_TEXT);
            bool picker = IsFolderPicker(box);
            Pump(kSettleMs);
            if (ended_) return;
            Image image;
            RECT r = status_window_ ? Union(status_window_, box) : Union(box, nullptr);
            if (picker) {
                if (CaptureScreen(r, &image)) SavePng(outdir_ + "/folder-picker.png", image);
                answered_ = box;
                PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            if (confirmation && !saw_dialog_) {
                saw_dialog_ = true;
                if (CaptureScreen(r, &image)) SavePng(outdir_ + "/confirm-dialog.png", image);
                bitblt_ = SameFunction("gdi32.dll", "BitBlt");
                if (bitblt_) Arm();
                else std::fprintf(stderr, "window_shot: cannot watch the program's repaints\n");
            } else if (!confirmation) {
                if (have_progress_) SavePng(outdir_ + "/progress.png", last_progress_);
                else if (saw_dialog_) std::fprintf(stderr, "window_shot: no repaint after the dialog\n");
                if (CaptureScreen(r, &image)) SavePng(outdir_ + "/final-box.png", image);
                have_progress_ = false;
            }
            answered_ = box;
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            return;
        }
    }

    std::string outdir_;
    PROCESS_INFORMATION pi_ = {};
    std::map<DWORD, HANDLE> threads_;
    bool ended_ = false;
    std::uintptr_t image_begin_ = 0, image_end_ = 0;
    std::uintptr_t bitblt_ = 0, flush_fn_ = 0;
    std::uint8_t saved_byte_ = 0;
    bool armed_ = false;
    DWORD stepping_thread_ = 0;
    DWORD flush_thread_id_ = 0;
    bool flushed_ = false;
    bool capture_pending_ = false;
    HANDLE held_thread_ = nullptr;
    HWND status_window_ = nullptr;
    HWND answered_ = nullptr;
    bool saw_dialog_ = false;
    Image last_progress_;
    bool have_progress_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_shot OUTDIR PROGRAM [ARGS...]\n");
        return 2;
    }
    std::string command;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) command += ' ';
        command += '"';
        command += argv[i];
        command += '"';
    }
    DrawOwnWindowFrames();
    return Shooter(argv[1]).Run(command);
}
