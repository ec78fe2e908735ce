// Child process for the status tests: runs one process-ending path of the
// status window while the test answers its boxes from outside.
//
//   status_child dialog   status window, then the confirmation dialog as the
//                         installer shows it; when the dialog returns, an
//                         info box "Dialog returned <result>." and exit code
//                         kReturnedExit
//   status_child fatal    status window, then FatalError("Disk is full.")
//   status_child run      the installer's run with the search and the script
//                         left out: phases, the dialog, four progress lines,
//                         the final box (for trying the screenshot tool)
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "tests/shell/status_child.h"
#include "tests/shell/window_driver.h"

int main(int argc, char** argv) {
    if (argc != 2) return kUsageExit;
    if (!test::OpenStatusWindow()) return kNoWindowExit;
    InstallPhase = 0;
    RepaintStatusWindow();

    if (std::strcmp(argv[1], "dialog") == 0) {
        INT_PTR result = DialogBoxParamA(AppInstance, IDD_DIALOG1, MainWindow, DialogWnd, 0);
        char text[64];
        std::snprintf(text, sizeof text, "Dialog returned %d.", static_cast<int>(result));
        ShowInfoBox(text, kChildCaption);
        return kReturnedExit;
    }
    if (std::strcmp(argv[1], "run") == 0) {
        InstallPhase = 1;
        RepaintStatusWindow();
        InstallPhase = 0;
        RepaintStatusWindow();
        DialogBoxParamA(AppInstance, IDD_DIALOG1, MainWindow, DialogWnd, 0);
        InstallPhase = 2;
        RepaintStatusWindow();
        ReportProgress("Patch archive textures.xf");
        ReportProgress("Patch archive sounds.xf");
        ReportProgress("Update messages");
        ReportProgress("Patch archive levels.xf");
        InstallPhase = 0;
        RepaintStatusWindow();
        ShowInfoBox("Orvex patch completed.", "My congratulations!");
        ReleaseStatusGraphics(MainWindow);
        return 0;
    }
    if (std::strcmp(argv[1], "fatal") == 0) {
        FatalError(kFatalText);
    }
    return kUsageExit;
}
