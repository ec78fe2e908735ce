// Outcome of the changes a run makes to the game: every payload file and
// every script line that passed its quiet checks is one change, made or
// failed. A failed change is told to the user at once, and the run's final
// box says how many failed.
//
// Each change ends in exactly one of CountChangeMade, ReportChangeFailure,
// ReportSystemFailure or a Cancel in RetryHeldFile; quiet outcomes (nothing
// to do, or the change does not apply to this install) call none of them.
#pragma once

#include <cstddef>
#include <cstdint>

struct ChangeCounts {
    std::int32_t attempted;
    std::int32_t failed;
};

// Zero at start.
extern ChangeCounts ChangeOutcomes;

constexpr const char* kChangeErrorCaption = "Patch error.";
// Reasons of failures that no system error describes.
constexpr const char* kDamagedReason = "the file is damaged";
constexpr const char* kCompileFailedReason = "the message source has errors; see message.err";

void ResetChangeOutcomes();

// The change was made in full.
void CountChangeMade();

// The change could not be made: error box "Cannot change <path>: <reason>"
// captioned "Patch error.", and the change counts as failed.
void ReportChangeFailure(const char* path, const char* reason);

// As ReportChangeFailure, the reason being the system's description of
// error (its trailing blanks removed).
void ReportSystemFailure(const char* path, std::uint32_t error);

// Why a change stopped: the file it stopped at, and the system's error or,
// where there is none, a reason of its own.
struct ChangeFailure {
    char path[260];
    std::uint32_t error;
    const char* reason;  // null: the system's description of error
};

// A change of a patch made all or nothing failed before anything was
// changed: error box "Cannot change <path>: <reason>", a blank line and
// "Nothing was changed.", captioned "Patch error."; the change counts as
// failed.
void ReportUndoneChange(const ChangeFailure& failure);

// As ReportChangeFailure or ReportSystemFailure, from a ChangeFailure.
void ReportFailedChange(const ChangeFailure& failure);

// True for the errors of a file that another program holds: a sharing
// violation or a lock.
bool IsHeldFileError(std::uint32_t error);

// After a step on path failed with error. A file held by another program
// gets the box "<path> is in use by another program. ..." with Retry and
// Cancel: true when the user chose Retry, so the caller tries the same step
// again. Cancel, and every other error (told by ReportSystemFailure), count
// the change as failed and give false.
bool RetryHeldFile(const char* path, std::uint32_t error);

// The system's description of error into text[size], its trailing blanks
// and line ends removed; "error <number>" when the system has none.
void DescribeSystemError(std::uint32_t error, char* text, std::size_t size);
