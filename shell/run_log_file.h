// The log file behind LogEvent (base/run_log.h): UTF-8, one line per event,
// each opening with the seconds since the start of the run.
#pragma once

constexpr const char* kDefaultLogName = "Orvex patch.log";
constexpr const char* kPreviousLogName = "Orvex patch.1.log";

// The start of the run's clock; the first call of the process, before any
// other thread runs. A log whose clock was never started counts from its
// first line.
void StartRunLog();

// Opens the log for writing, emptied: at path, or with a null path
// "Orvex patch.log" in the user's temporary folder, the one that was there
// kept as "Orvex patch.1.log". The lines logged before are written first.
// False when the log cannot be written: the run goes on without it, and
// every later line is dropped.
bool OpenRunLog(const char* path);

// OpenRunLog on a thread of its own, so that the run does not wait for the
// file system; path stays valid until FinishRunLog. Lines logged meanwhile
// are kept (up to 16 KiB) and written once the log is open.
void OpenRunLogAside(const char* path);

// Waits (a few seconds at most) for an open under way, so that the lines it
// kept reach the log before the process ends.
void FinishRunLog();
