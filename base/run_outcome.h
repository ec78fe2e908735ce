// The outcome of a run: what the process's exit code tells the launcher,
// script or person that started the installer. The layer that decides the
// run's fate sets it; the shell ends the process with its code. Header only
// and portable, so that every layer and every test program can set and read
// it without linking anything.
#pragma once

// The exit code is the enumerator's value.
enum class RunOutcome : int {
    kCompleted = 0,       // the patch completed, or had nothing left to do
    kCancelled = 1,       // the user cancelled
    kNotFound = 2,        // the game was not found
    kDamaged = 3,         // the installer is damaged
    kWrongVersion = 4,    // the game is not the version the patch is for
    kNoFreeSpace = 5,     // not enough free space
    kChangesFailed = 6,   // changes failed
    kPathTooLong = 7,     // a path too long for the game
    kBadCommandLine = 8,  // a bad command line
};

namespace run_outcome_detail {
inline RunOutcome Stored = RunOutcome::kCompleted;
}  // namespace run_outcome_detail

// The first outcome other than kCompleted set during a run stands: it is the
// cause that decided the run, and what follows from it (the not-found box
// after a refused path, the count of failed changes after a held file) does
// not replace it. Setting kCompleted changes nothing: a run that set no other
// outcome completed.
inline void SetRunOutcome(RunOutcome outcome) {
    if (run_outcome_detail::Stored == RunOutcome::kCompleted) run_outcome_detail::Stored = outcome;
}

inline RunOutcome CurrentRunOutcome() { return run_outcome_detail::Stored; }

inline int RunExitCode() { return static_cast<int>(run_outcome_detail::Stored); }

// Back to kCompleted, as at the start of the process (for tests that run
// several flows in one process).
inline void ResetRunOutcome() { run_outcome_detail::Stored = RunOutcome::kCompleted; }

// The outcome's name in the log: "completed", "cancelled", ...
inline const char* RunOutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::kCompleted: return "completed";
    case RunOutcome::kCancelled: return "cancelled";
    case RunOutcome::kNotFound: return "game not found";
    case RunOutcome::kDamaged: return "installer damaged";
    case RunOutcome::kWrongVersion: return "wrong game version";
    case RunOutcome::kNoFreeSpace: return "not enough free space";
    case RunOutcome::kChangesFailed: return "changes failed";
    case RunOutcome::kPathTooLong: return "path too long";
    case RunOutcome::kBadCommandLine: return "bad command line";
    }
    return "unknown";
}
