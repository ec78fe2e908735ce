// Child program of the log test: writes the run's log at the path given and
// ends, so that the test reads a log its writer has closed.
//
//   run_log_child PATH
#include "base/run_log.h"
#include "shell/run_log_file.h"

#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    StartRunLog();
    LogEvent("kept until the log opens: %d", 1);
    OpenRunLogAside(argv[1]);  // these lines come while it opens, or after
    LogEvent("two\r\nlines\n");
    LogEvent("caf\xe9");  // e-acute in the Western code page
    LogEvent("%s", std::string(3000, 'x').c_str());
    FinishRunLog();
    if (!OpenRunLog("C:\\elsewhere.log")) return 4;  // open (else dropped): stays where it is
    LogEvent("last");
    return 0;
}
