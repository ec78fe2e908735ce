// e2e-driver LOG PROGRAM [--cancel] [--pick FOLDER]... [--cwd FOLDER] [--timeout SECONDS]
//                        [--hold PATH]... [--answers LIST] [--args TEXT]
//                        [--release-when PATH TEXT] [--windows]
// e2e-driver --describe OUT CODE...
//
// Starts PROGRAM (with TEXT behind its name as its arguments, none without
// --args), records every dialog and message box it
// shows, in order, and answers each: OK, or Cancel for the confirmation
// dialog (the one holding control 101) when --cancel is given; a box without
// an OK button gets Cancel. --answers gives the answers of the first boxes
// (pickers aside), in the order shown, comma separated: ok, cancel, retry, or
// release-retry (close every held file first, then Retry). --hold opens PATH
// for reading and writing without sharing before PROGRAM starts, as another
// program holding a game file would, and keeps it open until a release-retry
// or the end. A folder picker (a dialog holding a folder tree) is answered
// with the next FOLDER of the --pick options, typed into its name box, then
// OK; with Cancel once they are used up. LOG receives one line per box or
// picker and a last line with PROGRAM's exit code:
//
//   box <TAB> caption <TAB> text <TAB> text ...   (the static texts, in order)
//   picker <TAB> caption <TAB> FOLDER               (no FOLDER: cancelled)
//   exit <TAB> code                                  or: timeout
//
// Tabs, line breaks and backslashes in texts are written as \t, \n, \r, \\.
// A PROGRAM still running after the timeout (default 60 s) is ended.
//
// --kill-when PATH BYTES ends PROGRAM from outside (TerminateProcess, as a
// crash or power cut would) as soon as the file PATH holds at least BYTES
// bytes (0: as soon as it exists); --kill-when-gone PATH once the file PATH,
// seen during the run, is gone; --kill-after MS ends it MS milliseconds
// after the first box was answered. The log then ends with "killed" instead
// of the exit line.
//
// --release-when PATH TEXT closes every held file once the file PATH holds
// TEXT (the program's log saying that it waits for a held file).
// --windows records every window of PROGRAM, shown or not, message-only
// windows included, as it first sees it (it looks every millisecond):
//
//   window <TAB> class <TAB> title
//
// --describe writes the system's description of each error CODE to OUT, one
// line each, trailing blanks and line ends removed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kConfirmationTextId = 101;
constexpr DWORD kPollMs = 20;

struct Search {
    DWORD process;
    const std::set<HWND>* answered;
    HWND found;
};

std::string ClassOf(HWND window) {
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string TextOf(HWND window) {
    char text[4096] = "";
    // Answered whenever the box's thread gets to it: a loaded machine may
    // take its time, and a time limit here would read an empty text.
    SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    text[sizeof text - 1] = '\0';
    return text;
}

BOOL CALLBACK FindBoxProc(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && IsWindowVisible(window) && ClassOf(window) == "#32770" &&
        search->answered->count(window) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindTreeProc(HWND child, LPARAM param) {
    if (ClassOf(child) != "SysTreeView32") return TRUE;
    *reinterpret_cast<bool*>(param) = true;
    return FALSE;
}

// Both the item dialog in folder mode and the older folder browser show the
// folders as a tree; message boxes and the installer's dialog do not.
bool IsFolderPicker(HWND dialog) {
    bool tree = false;
    EnumChildWindows(dialog, FindTreeProc, reinterpret_cast<LPARAM>(&tree));
    return tree;
}

BOOL CALLBACK FindNameBoxProc(HWND child, LPARAM param) {
    if (GetParent(child) != GetAncestor(child, GA_ROOT) || _stricmp(ClassOf(child).c_str(), "Edit") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(param) = child;
    return FALSE;
}

// The picker's name box: a direct edit child (the item dialog has one).
HWND NameBoxOf(HWND dialog) {
    HWND box = nullptr;
    EnumChildWindows(dialog, FindNameBoxProc, reinterpret_cast<LPARAM>(&box));
    return box;
}

BOOL CALLBACK CollectTextProc(HWND child, LPARAM param) {
    auto* texts = reinterpret_cast<std::vector<std::string>*>(param);
    if (GetParent(child) != GetAncestor(child, GA_ROOT)) return TRUE;  // direct children only
    if (_stricmp(ClassOf(child).c_str(), "Static") != 0) return TRUE;
    std::string text = TextOf(child);
    if (!text.empty()) texts->push_back(text);
    return TRUE;
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

void Log(std::FILE* log, const std::string& line) {
    std::fputs(line.c_str(), log);
    std::fputc('\n', log);
    std::fflush(log);
}

std::vector<std::string> SplitCommas(const std::string& list) {
    std::vector<std::string> items;
    std::string item;
    for (char c : list) {
        if (c == ',') {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    items.push_back(item);
    return items;
}

int Describe(int argc, char** argv) {
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 2;
    for (int i = 3; i < argc; ++i) {
        char text[1024] = "";
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(std::atol(argv[i])), 0, text, sizeof text, nullptr);
        while (n > 0 && std::strchr(" \t\r\n", text[n - 1]) != nullptr) text[--n] = '\0';
        Log(out, text);
    }
    std::fclose(out);
    return 0;
}

// The file at path holds text (read while its writer keeps it open).
bool FileHolds(const char* path, const std::string& text) {
    if (path == nullptr) return false;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content.find(text) != std::string::npos;
}

struct WindowWatch {
    DWORD process;
    std::set<HWND>* seen;
    std::FILE* log;
};

void RecordWindow(HWND window, WindowWatch* watch) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != watch->process || !watch->seen->insert(window).second) return;
    char title[256] = "";
    GetWindowTextA(window, title, sizeof title);
    Log(watch->log, "window\t" + Escape(ClassOf(window)) + "\t" + Escape(title));
}

BOOL CALLBACK WatchWindowProc(HWND window, LPARAM param) {
    RecordWindow(window, reinterpret_cast<WindowWatch*>(param));
    return TRUE;
}

// Every top-level and message-only window of the process not seen before.
void RecordNewWindows(WindowWatch* watch) {
    EnumWindows(WatchWindowProc, reinterpret_cast<LPARAM>(watch));
    for (HWND w = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); w != nullptr;
         w = FindWindowExA(HWND_MESSAGE, w, nullptr, nullptr)) {
        RecordWindow(w, watch);
    }
}

void Release(std::vector<HANDLE>& held) {
    for (HANDLE h : held) CloseHandle(h);
    held.clear();
}

}  // namespace

// The file at path holds at least bytes bytes (0: it exists).
bool KillPointReached(const char* path, ULONGLONG bytes) {
    if (path == nullptr) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return size >= bytes;
}

// The file at path was seen (*seen) and is now gone.
bool FileGone(const char* path, bool* seen) {
    if (path == nullptr) return false;
    bool exists = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
    if (exists) *seen = true;
    return *seen && !exists;
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--describe") == 0) return Describe(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: e2e-driver LOG PROGRAM [--cancel] [--pick FOLDER]... [--cwd FOLDER] [--timeout SECONDS]\n");
        return 2;
    }
    const char* logPath = argv[1];
    const char* program = argv[2];
    bool cancel = false;
    std::vector<std::string> picks;
    const char* cwd = nullptr;
    DWORD timeoutMs = 60000;
    std::vector<std::string> holdPaths;
    std::vector<std::string> answers;
    const char* killPath = nullptr;
    ULONGLONG killBytes = 0;
    long killAfterMs = -1;
    const char* killGonePath = nullptr;
    bool killGoneSeen = false;
    std::string arguments;
    const char* releasePath = nullptr;
    std::string releaseText;
    bool watchWindows = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cancel") == 0) {
            cancel = true;
        } else if (std::strcmp(argv[i], "--pick") == 0 && i + 1 < argc) {
            picks.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
            holdPaths.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--answers") == 0 && i + 1 < argc) {
            answers = SplitCommas(argv[++i]);
        } else if (std::strcmp(argv[i], "--kill-when") == 0 && i + 2 < argc) {
            killPath = argv[++i];
            killBytes = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--kill-when-gone") == 0 && i + 1 < argc) {
            killGonePath = argv[++i];
        } else if (std::strcmp(argv[i], "--kill-after") == 0 && i + 1 < argc) {
            killAfterMs = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--args") == 0 && i + 1 < argc) {
            arguments = argv[++i];
        } else if (std::strcmp(argv[i], "--release-when") == 0 && i + 2 < argc) {
            releasePath = argv[++i];
            releaseText = argv[++i];
        } else if (std::strcmp(argv[i], "--windows") == 0) {
            watchWindows = true;
        } else if (std::strcmp(argv[i], "--cwd") == 0 && i + 1 < argc) {
            cwd = argv[++i];
        } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeoutMs = static_cast<DWORD>(std::atoi(argv[++i])) * 1000;
        } else {
            std::fprintf(stderr, "e2e-driver: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    std::FILE* log = std::fopen(logPath, "wb");
    if (log == nullptr) {
        std::fprintf(stderr, "e2e-driver: cannot write %s\n", logPath);
        return 2;
    }

    std::vector<HANDLE> held;
    for (const std::string& path : holdPaths) {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            Log(log, "error\tcannot hold " + path + " (" + std::to_string(GetLastError()) + ")");
            std::fclose(log);
            return 3;
        }
        held.push_back(h);
    }

    // The program, its arguments and its folder by their wide-character
    // names: a folder that the system's code page cannot spell reaches the
    // driver intact only there.
    int wideCount = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    std::wstring wideProgram = wide != nullptr && wideCount == argc ? wide[2] : std::wstring();
    std::wstring wideCwd, wideArguments;
    for (int i = 3; wide != nullptr && wideCount == argc && i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--cwd") == 0) wideCwd = wide[i + 1];
        if (std::strcmp(argv[i], "--args") == 0) wideArguments = wide[i + 1];
    }
    std::wstring commandLine = L"\"" + wideProgram + L"\"";
    if (!wideArguments.empty()) commandLine += L" " + wideArguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (wideProgram.empty() ||
        !CreateProcessW(wideProgram.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        cwd != nullptr ? wideCwd.c_str() : nullptr, &startup, &child)) {
        Log(log, "error\tcannot start " + std::string(program) + " (" + std::to_string(GetLastError()) + ")");
        std::fclose(log);
        return 3;
    }

    std::set<HWND> answered;
    std::size_t nextPick = 0;
    std::size_t boxesSeen = 0;
    DWORD start = GetTickCount();
    bool timedOut = false;
    bool killed = false;
    DWORD firstAnswered = 0;
    bool killing = killPath != nullptr || killGonePath != nullptr || killAfterMs >= 0;
    std::set<HWND> windowsSeen;
    WindowWatch watch = {child.dwProcessId, &windowsSeen, log};
    while (WaitForSingleObject(child.hProcess, killing || watchWindows ? 1 : kPollMs) == WAIT_TIMEOUT) {
        if (watchWindows) RecordNewWindows(&watch);
        if (!held.empty() && FileHolds(releasePath, releaseText)) Release(held);
        if (GetTickCount() - start > timeoutMs) {
            timedOut = true;
            TerminateProcess(child.hProcess, 99);
            WaitForSingleObject(child.hProcess, 5000);
            break;
        }
        if (KillPointReached(killPath, killBytes) || FileGone(killGonePath, &killGoneSeen) ||
            (killAfterMs >= 0 && firstAnswered != 0 && GetTickCount() - firstAnswered >= static_cast<DWORD>(killAfterMs))) {
            TerminateProcess(child.hProcess, 137);
            WaitForSingleObject(child.hProcess, INFINITE);
            killed = true;
            break;
        }
        Search search = {child.dwProcessId, &answered, nullptr};
        EnumWindows(FindBoxProc, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) continue;

        HWND box = search.found;
        int answer = IDOK;
        std::string line;
        if (IsFolderPicker(box)) {
            line = "picker\t" + Escape(TextOf(box));
            HWND nameBox = NameBoxOf(box);
            if (nextPick < picks.size() && nameBox) {
                SendMessageA(nameBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(picks[nextPick].c_str()));
                line += "\t" + Escape(picks[nextPick++]);
            } else {
                answer = IDCANCEL;
            }
        } else {
            line = "box\t" + Escape(TextOf(box));
            std::vector<std::string> texts;
            EnumChildWindows(box, CollectTextProc, reinterpret_cast<LPARAM>(&texts));
            for (const std::string& text : texts) line += "\t" + Escape(text);
            if (cancel && GetDlgItem(box, kConfirmationTextId) != nullptr) answer = IDCANCEL;
            if (answer == IDOK && GetDlgItem(box, IDOK) == nullptr) answer = IDCANCEL;
            if (boxesSeen < answers.size()) {
                const std::string& given = answers[boxesSeen];
                if (given == "ok") {
                    answer = IDOK;
                } else if (given == "cancel") {
                    answer = IDCANCEL;
                } else if (given == "retry") {
                    answer = IDRETRY;
                } else if (given == "release-retry") {
                    Release(held);
                    answer = IDRETRY;
                } else {
                    Log(log, "error\tunknown answer " + given);
                }
            }
            ++boxesSeen;
        }
        Log(log, line);

        answered.insert(box);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, answer)));
        for (int i = 0; i < 250 && IsWindow(box); ++i) Sleep(killing ? 1 : kPollMs);
        if (firstAnswered == 0) firstAnswered = GetTickCount() | 1;
    }

    if (killed) {
        Log(log, "killed");
    } else if (timedOut) {
        Log(log, "timeout");
    } else {
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        Log(log, "exit\t" + std::to_string(code));
    }
    Release(held);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    std::fclose(log);
    return 0;
}
