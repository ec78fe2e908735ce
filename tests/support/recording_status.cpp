#include "tests/support/recording_status.h"

#include "shell/status.h"

#include <cstdio>
#include <cstdlib>

std::vector<StatusEvent>& RecordedStatus() {
    static std::vector<StatusEvent> events;
    return events;
}

void ClearRecordedStatus() { RecordedStatus().clear(); }

int ReportProgress(const char* text) {
    RecordedStatus().push_back({"progress", text, ""});
    return 0;
}

int ShowErrorBox(const char* text, const char* caption) {
    RecordedStatus().push_back({"error", text, caption});
    return 0;
}

int ShowInfoBox(const char* text, const char* caption) {
    RecordedStatus().push_back({"info", text, caption});
    return 0;
}

void FatalError(const char* text) {
    std::fprintf(stderr, "FatalError: %s\n", text);
    std::fflush(stderr);
    std::exit(0);
}
