#include "shell/command_line.h"

#include <cstring>

#include "base/text_util.h"

const char kOptionsText[] =
    "Options:\n"
    "/S\tsilent: no window and no questions\n"
    "/D=FOLDER\tthe game folder (last on the line)\n"
    "/LOG=FILE\twhere the log is written\n"
    "/?\tthis list";

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

const char* SkipSpaces(const char* p) {
    while (IsSpace(*p)) ++p;
    return p;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// text starts with "/" or "-" and then name (lower case), case-blind.
bool IsOption(const char* text, const char* name) {
    if (text[0] != '/' && text[0] != '-') return false;
    ++text;
    for (; *name; ++name, ++text) {
        if (Lower(*text) != *name) return false;
    }
    return true;
}

// The argument at *cursor into arg[size] without its quotes; *cursor moves
// past it. False when it does not fit (arg then holds what fitted).
bool NextArgument(const char** cursor, char* arg, std::size_t size) {
    const char* p = *cursor;
    std::size_t n = 0;
    bool quoted = false;
    bool fits = true;
    for (; *p && (quoted || !IsSpace(*p)); ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (n + 1 < size) {
            arg[n++] = *p;
        } else {
            fits = false;
        }
    }
    arg[n] = '\0';
    *cursor = p;
    return fits;
}

// The folder of /D=: everything to the end of the line, outer blanks and
// one pair of quotes around it removed.
bool ReadFolder(const char* text, char* folder, std::size_t size) {
    char value[kOptionTextSize * 2];
    if (!orvex::CopyText(value, sizeof value, text)) return false;
    orvex::TrimText(value);
    char* start = value;
    std::size_t n = std::strlen(start);
    if (n >= 2 && start[0] == '"' && start[n - 1] == '"') {
        start[n - 1] = '\0';
        ++start;
    }
    return start[0] != '\0' && std::strchr(start, '"') == nullptr && orvex::CopyText(folder, size, start);
}

void Refuse(InstallerOptions* options, const char* argument) {
    if (options->badArgument[0] == '\0') {
        orvex::CutText(options->badArgument, sizeof options->badArgument, argument);
    }
}

}  // namespace

bool ReadCommandLine(const char* line, InstallerOptions* options) {
    *options = InstallerOptions();
    const char* p = line ? line : "";
    for (;;) {
        p = SkipSpaces(p);
        if (*p == '\0') break;
        if (IsOption(p, "d=")) {
            if (!ReadFolder(p + 3, options->folder, sizeof options->folder)) Refuse(options, p);
            break;
        }
        const char* start = p;
        char arg[kOptionTextSize];
        bool fits = NextArgument(&p, arg, sizeof arg);
        if (fits && (IsOption(arg, "s") && arg[2] == '\0')) {
            options->silent = true;
        } else if (fits && IsOption(arg, "?") && arg[2] == '\0') {
            options->help = true;
        } else if (fits && IsOption(arg, "log=") && arg[5] != '\0') {
            orvex::CopyText(options->logPath, sizeof options->logPath, arg + 5);
        } else if (fits && IsOption(arg, "d=") && arg[3] != '\0' && !*SkipSpaces(p)) {
            orvex::CopyText(options->folder, sizeof options->folder, arg + 3);  // "/D=..." quoted whole
        } else {
            char shown[kOptionTextSize];
            std::size_t length = static_cast<std::size_t>(p - start);
            orvex::CutText(shown, length + 1 < sizeof shown ? length + 1 : sizeof shown, start);
            Refuse(options, shown);
        }
    }
    return options->badArgument[0] == '\0';
}
