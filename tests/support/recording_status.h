// A recording implementation of the status operations and of the run's log
// (base/run_log.h) for test programs of the lower layers: nothing is shown,
// every call is kept in order.
// FatalError writes "FatalError: <text>" to stderr and ends the process with
// exit code 0, as the real one does after its box; test it in a child.
#pragma once

#include <string>
#include <vector>

struct StatusEvent {
    std::string kind;  // "progress", "error", "info", "notice", "retry"
    std::string text;
    std::string caption;
};

std::vector<StatusEvent>& RecordedStatus();
void ClearRecordedStatus();
// The recorded calls of one kind ("notice", ...), in order.
std::vector<StatusEvent> RecordedOfKind(const std::string& kind);
// The texts of the recorded progress lines, in order.
std::vector<std::string> RecordedProgress();

// Calls of ReportWorkProgress, kept apart from the events above (a change
// reports many); cleared with them.
struct WorkProgress {
    long long done;
    long long total;
};
std::vector<WorkProgress>& RecordedWorkProgress();

// The recorded boxes (every event but progress lines), in order.
std::vector<StatusEvent> RecordedBoxes();
// Answers for the next Retry/Cancel boxes, first to last: true for Retry.
// A box with no answer left gets Cancel. Cleared with the record.
std::vector<bool>& RetryAnswers();

// The lines given to LogEvent, formatted, in order; cleared with the record.
std::vector<std::string>& RecordedLog();
