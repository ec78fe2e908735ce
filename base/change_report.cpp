#include "base/change_report.h"

#include "base/run_log.h"
#include "base/run_outcome.h"
#include "base/status.h"
#include "base/text_util.h"

#include <windows.h>

#include <cstdio>

ChangeCounts ChangeOutcomes;

namespace {

constexpr const char kFailureFormat[] = "Cannot change %s: %s";
constexpr const char kUndoneFormat[] = "Cannot change %s: %s\n\nNothing was changed.";
constexpr const char kHeldFormat[] =
    "%s is in use by another program. Close Orvex and choose Retry, or Cancel to skip this change.";
// A path of up to 255 characters and the longest system description fit.
constexpr std::size_t kBoxTextSize = 1024;
constexpr std::size_t kReasonSize = 512;

void CountChangeFailed() {
    ++ChangeOutcomes.attempted;
    ++ChangeOutcomes.failed;
    SetRunOutcome(RunOutcome::kChangesFailed);
}

}  // namespace

void ResetChangeOutcomes() { ChangeOutcomes = ChangeCounts{}; }

void CountChangeMade() { ++ChangeOutcomes.attempted; }

void ReportChangeFailure(const char* path, const char* reason) {
    LogEvent("change failed: %s: %s", path, reason);
    char text[kBoxTextSize];
    orvex::FormatText(text, sizeof text, kFailureFormat, path, reason);  // a display text: may be cut
    ShowErrorBox(text, kChangeErrorCaption);
    CountChangeFailed();
}

void ReportSystemFailure(const char* path, std::uint32_t error) {
    char reason[kReasonSize];
    DescribeSystemError(error, reason, sizeof reason);
    ReportChangeFailure(path, reason);
}

void ReportUndoneChange(const ChangeFailure& failure) {
    char reason[kReasonSize];
    if (failure.reason) {
        orvex::CutText(reason, sizeof reason, failure.reason);
    } else {
        DescribeSystemError(failure.error, reason, sizeof reason);
    }
    LogEvent("change failed: %s: %s; nothing was changed", failure.path, reason);
    char text[kBoxTextSize];
    orvex::FormatText(text, sizeof text, kUndoneFormat, failure.path, reason);  // a display text: may be cut
    ShowErrorBox(text, kChangeErrorCaption);
    CountChangeFailed();
}

void ReportFailedChange(const ChangeFailure& failure) {
    if (failure.reason) {
        ReportChangeFailure(failure.path, failure.reason);
    } else {
        ReportSystemFailure(failure.path, failure.error);
    }
}

bool IsHeldFileError(std::uint32_t error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool RetryHeldFile(const char* path, std::uint32_t error) {
    if (!IsHeldFileError(error)) {
        ReportSystemFailure(path, error);
        return false;
    }
    char text[kBoxTextSize];
    orvex::FormatText(text, sizeof text, kHeldFormat, path);  // a display text: may be cut
    if (ShowRetryBox(text, kChangeErrorCaption)) return true;
    LogEvent("change failed: %s: held by another program", path);
    CountChangeFailed();
    return false;
}

void DescribeSystemError(std::uint32_t error, char* text, std::size_t size) {
    if (size == 0) return;
    // No insert arguments are passed, so markers such as %1 must stay as plain text.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, static_cast<DWORD>(size), nullptr);
    if (n == 0 || n >= size) {
        orvex::FormatText(text, size, "error %lu", static_cast<unsigned long>(error));
        return;
    }
    // System descriptions usually end in a line break: "Access is denied." plus CR LF gives n =
    // 19, trimmed to 17.
    text[n] = '\0';
    while (n > 0 && orvex::IsBlank(text[n - 1])) text[--n] = '\0';
}
