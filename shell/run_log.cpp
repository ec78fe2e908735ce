// The installer's log (shell/run_log_file.h). Lines are written at once with
// one WriteFile each and never flushed: a crash of the run keeps what the
// system has taken, and the run does not wait for the disk. The open (with
// the rename that keeps the previous log, which can take milliseconds) may
// run on a thread of its own while the run goes on; a lock keeps its lines
// and the run's in order.
#include "shell/run_log_file.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>

#include "base/run_log.h"

namespace {

constexpr std::size_t kLineSize = 1024;              // one event's text, in the ANSI code page
constexpr std::size_t kUtf8LineSize = 3 * kLineSize + 32;
constexpr std::size_t kPendingSize = 16384;          // lines logged before the log opens
constexpr DWORD kMsPerSecond = 1000;
// The end of the run waits this long at most for an open still under way
// (a log on a network share that does not answer).
constexpr DWORD kOpenWaitMs = 3000;

enum class LogState { kPending, kOpen, kDropped };

// Zero at start (zero-filled data: the pending lines take no room in the
// program file).
struct RunLog {
    LogState state;
    bool started;
    DWORD start;
    HANDLE file;
    HANDLE opener;  // the thread of OpenRunLogAside, until FinishRunLog
    const char* openPath;
    CRITICAL_SECTION lock;
    std::size_t pendingLength;
    char pending[kPendingSize];
};
RunLog Log;

struct Locked {
    Locked() { EnterCriticalSection(&Log.lock); }
    ~Locked() { LeaveCriticalSection(&Log.lock); }
};

// A failed write drops the log: the run never waits on it again.
void WriteBytes(const char* bytes, std::size_t n) {
    DWORD written = 0;
    if (!WriteFile(Log.file, bytes, static_cast<DWORD>(n), &written, nullptr) || written != n) {
        CloseHandle(Log.file);
        Log.file = nullptr;
        Log.state = LogState::kDropped;
    }
}

// The ANSI text as UTF-8 into out[kUtf8LineSize]; its length.
std::size_t ToUtf8(const char* text, char* out) {
    wchar_t wide[kLineSize];
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, static_cast<int>(kLineSize));
    if (n <= 0) return 0;
    int m = WideCharToMultiByte(CP_UTF8, 0, wide, n - 1, out, static_cast<int>(kUtf8LineSize), nullptr,
                                nullptr);
    return m > 0 ? static_cast<std::size_t>(m) : 0;
}

void Emit(const char* line, std::size_t n) {
    if (Log.state == LogState::kOpen) {
        WriteBytes(line, n);
    } else if (Log.state == LogState::kPending && Log.pendingLength + n <= kPendingSize) {
        std::memcpy(Log.pending + Log.pendingLength, line, n);
        Log.pendingLength += n;
    }
}

}  // namespace

void StartRunLog() {
    InitializeCriticalSection(&Log.lock);
    Log.start = GetTickCount();
    Log.started = true;
}

void LogEvent(const char* format, ...) {
    if (!Log.started) StartRunLog();  // no other thread yet
    if (Log.state == LogState::kDropped) return;
    DWORD elapsed = GetTickCount() - Log.start;
    char text[kLineSize];
    std::va_list args;
    va_start(args, format);
    _vsnprintf(text, sizeof text - 1, format, args);  // cut when longer
    va_end(args);
    text[sizeof text - 1] = '\0';
    for (char* c = text; *c; ++c) {
        if (*c == '\r' || *c == '\n') *c = ' ';
    }
    char line[kUtf8LineSize + 24];
    int head = wsprintfA(line, "%5lu.%03lu  ", elapsed / kMsPerSecond, elapsed % kMsPerSecond);
    std::size_t n = static_cast<std::size_t>(head) + ToUtf8(text, line + head);
    line[n++] = '\r';
    line[n++] = '\n';
    Locked locked;
    Emit(line, n);
}

namespace {

// path[size] receives the temporary folder's file name; false when it does
// not fit.
bool TempFilePath(wchar_t* path, DWORD size, const char* name) {
    DWORD n = GetTempPathW(size, path);
    if (n == 0 || n >= size) return false;
    int m = MultiByteToWideChar(CP_ACP, 0, name, -1, path + n, static_cast<int>(size - n));
    return m > 0;
}

HANDLE CreateLog(const char* path) {
    if (path) {
        return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    wchar_t current[MAX_PATH];
    wchar_t previous[MAX_PATH];
    if (!TempFilePath(current, MAX_PATH, kDefaultLogName) ||
        !TempFilePath(previous, MAX_PATH, kPreviousLogName)) {
        return INVALID_HANDLE_VALUE;
    }
    MoveFileExW(current, previous, MOVEFILE_REPLACE_EXISTING);  // a first run has none to keep
    return CreateFileW(current, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool OpenRunLog(const char* path) {
    if (!Log.started) StartRunLog();
    if (Log.state != LogState::kPending) return Log.state == LogState::kOpen;
    HANDLE file = CreateLog(path);
    Locked locked;
    if (file == INVALID_HANDLE_VALUE) {
        Log.state = LogState::kDropped;
        return false;
    }
    Log.file = file;
    Log.state = LogState::kOpen;
    if (Log.pendingLength > 0) WriteBytes(Log.pending, Log.pendingLength);
    Log.pendingLength = 0;
    return Log.state == LogState::kOpen;
}

namespace {

DWORD WINAPI OpenerMain(void*) {
    OpenRunLog(Log.openPath);
    return 0;
}

}  // namespace

void OpenRunLogAside(const char* path) {
    if (!Log.started) StartRunLog();
    Log.openPath = path;
    Log.opener = CreateThread(nullptr, 0, OpenerMain, nullptr, 0, nullptr);
    if (Log.opener == nullptr) OpenRunLog(path);
}

void FinishRunLog() {
    if (Log.opener == nullptr) return;
    WaitForSingleObject(Log.opener, kOpenWaitMs);
    CloseHandle(Log.opener);
    Log.opener = nullptr;
}
