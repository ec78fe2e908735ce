#include "tests/support/recording_status.h"

#include "base/run_log.h"
#include "base/status.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

std::vector<StatusEvent>& RecordedStatus() {
    // Built on the first call and handed out by reference, so callers append to and clear the one
    // shared list.
    static std::vector<StatusEvent> events;
    return events;
}

std::vector<WorkProgress>& RecordedWorkProgress() {
    static std::vector<WorkProgress> calls;
    return calls;
}

std::vector<std::string>& RecordedLog() {
    static std::vector<std::string> lines;
    return lines;
}

std::vector<bool>& RetryAnswers() {
    static std::vector<bool> answers;
    return answers;
}

void ClearRecordedStatus() {
    RecordedStatus().clear();
    RecordedWorkProgress().clear();
    RetryAnswers().clear();
    RecordedLog().clear();
}

std::vector<StatusEvent> RecordedOfKind(const std::string& kind) {
    std::vector<StatusEvent> events;
    for (const StatusEvent& event : RecordedStatus()) {
        if (event.kind == kind) events.push_back(event);
    }
    return events;
}

std::vector<StatusEvent> RecordedBoxes() {
    std::vector<StatusEvent> boxes;
    for (const StatusEvent& event : RecordedStatus()) {
        if (event.kind != "progress") boxes.push_back(event);
    }
    return boxes;
}

std::vector<std::string> RecordedProgress() {
    std::vector<std::string> lines;
    for (const StatusEvent& event : RecordedStatus()) {
        if (event.kind == "progress") lines.push_back(event.text);
    }
    return lines;
}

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

int ReportWorkProgress(std::int64_t done, std::int64_t total) {
    RecordedWorkProgress().push_back({done, total});
    return 0;
}

int ShowNoticeBox(const char* text, const char* caption) {
    RecordedStatus().push_back({"notice", text, caption});
    return 0;
}

int ShowRetryBox(const char* text, const char* caption) {
    // Recorded before the answers are looked at, so a box without an answer is kept too.
    RecordedStatus().push_back({"retry", text, caption});
    std::vector<bool>& answers = RetryAnswers();
    if (answers.empty()) return 0;
    bool retry = answers.front();
    // Each answer serves one box: {true, false} makes three boxes return 1, 0 and 0.
    answers.erase(answers.begin());
    return retry ? 1 : 0;
}

void FatalError(const char* text) {
    std::fprintf(stderr, "FatalError: %s\n", text);
    std::fflush(stderr);
    std::exit(0);
}

void LogEvent(const char* format, ...) {
    char text[1024];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    RecordedLog().push_back(text);
}
