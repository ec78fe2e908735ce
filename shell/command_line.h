// The installer's command line, read the way Windows installers read theirs:
// options start with "/" or "-" and are case-blind; a quoted stretch belongs
// to one argument and loses its quotes.
//
//   /S          silent: no window and no box; the confirmation counts as OK
//   /D=FOLDER   the game folder, in place of the search; the rest of the line,
//               spaces included, with or without quotes (so it comes last)
//   /LOG=FILE   where the log is written
//   /?          the list of these
//
// Without arguments the installer runs as it always did.
#pragma once

#include <cstddef>

constexpr std::size_t kOptionTextSize = 260;  // a Windows path and its NUL

struct InstallerOptions {
    bool silent;
    bool help;
    char folder[kOptionTextSize];       // /D=, empty when not given
    char logPath[kOptionTextSize];      // /LOG=, empty: the default place
    char badArgument[kOptionTextSize];  // the first argument not understood (cut), empty when none
};

// Reads line (the command line behind the program's name) into options.
// False when an argument was not understood: an unknown one, an option
// without its value, or a value that does not fit; badArgument names it.
// The other arguments are still read, /S included, so that a silent run
// with a bad argument stays silent.
bool ReadCommandLine(const char* line, InstallerOptions* options);

// The list of the options, for /? and the box of a bad argument.
extern const char kOptionsText[];
