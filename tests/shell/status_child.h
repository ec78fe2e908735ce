// What the status test child (status_child.cpp) shows and how it exits.
#pragma once

constexpr int kReturnedExit = 3;   // the dialog returned to the caller
constexpr int kUsageExit = 5;      // also: FatalError returned
constexpr int kNoWindowExit = 6;

constexpr const char* kChildCaption = "status_child";
constexpr const char* kFatalText = "Disk is full.";
