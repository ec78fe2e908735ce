// The process-wide run state of the installer flow (shell/flow.h).
#include "shell/flow.h"

#include "shell/status_window.h"

std::int32_t WindowWidth, WindowHeight, WindowX, WindowY;
std::int32_t GameFound;

void ResetRunState() {
    InstallPhase = kPhaseNone;
    GameFound = 0;
    StatusList.count = 0;
    ResetStatusDisplay();
}
