// The run's log: one line per event, for support staff and for the scripts
// that start the installer. Any layer may log at any time: before the log is
// open its lines are kept and written when it opens, and a log that cannot
// be written drops them; a log never stops or changes the run.
//
// As with the status operations (base/status.h), the interface lives here and
// the program implements it: the installer's shell writes the log file; the
// test programs of the lower layers link the recording one of tests/support
// (RecordedLog()), the benchmarks a silent one.
#pragma once

#include "base/text_util.h"

// 64-bit numbers in a log format: LogEvent("%" ORVEX_LOG_U64, (unsigned long long)n).
// The installer's formatter is the system runtime's.
#ifdef _WIN32
#define ORVEX_LOG_U64 "I64u"
#else
#define ORVEX_LOG_U64 "llu"
#endif

// One event, formatted as printf does; the time since the start and the
// line end are added, line ends inside the text become spaces, and a line
// longer than the log's buffer (about 1 KiB) is cut. Never fails.
void LogEvent(const char* format, ...) ORVEX_PRINTF_FORMAT(1, 2);
