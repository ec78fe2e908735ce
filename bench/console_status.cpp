// The status operations of the benchmark programs, which run in a console:
// progress and information are dropped, errors and notices are printed, and a fatal
// error ends the run with exit code 1. The run's log is dropped.
#include "base/run_log.h"
#include "base/status.h"

#include <cstdio>
#include <cstdlib>

int ReportProgress(const char*) { return 0; }

int ShowErrorBox(const char* text, const char* caption) {
    std::fprintf(stderr, "error box: %s %s\n", caption, text);
    return 0;
}

int ShowInfoBox(const char*, const char*) { return 0; }

int ReportWorkProgress(std::int64_t, std::int64_t) { return 0; }

int ShowNoticeBox(const char* text, const char* caption) {
    std::fprintf(stderr, "notice box: %s %s\n", caption, text);
    return 0;
}

// A benchmark has no one to ask: a held file is given up.
int ShowRetryBox(const char* text, const char* caption) {
    std::fprintf(stderr, "retry box: %s %s\n", caption, text);
    return 0;
}

void FatalError(const char* text) {
    std::fprintf(stderr, "FatalError: %s\n", text);
    std::exit(1);
}

void LogEvent(const char*, ...) {}
