// The log file behind LogEvent (base/run_log.h): UTF-8, one line per event,
// each opening with the seconds since the start of the run.
#pragma once

constexpr const char* kDefaultLogName = "Orvex patch.log";
constexpr const char* kPreviousLogName = "Orvex patch.1.log";

// The start of the run's clock; the first call of the process. A log whose
// clock was never started counts from its first line.
void StartRunLog();

// Opens the log for writing, emptied: at path, or with a null path
// "Orvex patch.log" in the user's temporary folder, the one that was there
// kept as "Orvex patch.1.log". The lines logged before are written first.
// False when the log cannot be written: the run goes on without it, and
// every later line is dropped.
bool OpenRunLog(const char* path);
