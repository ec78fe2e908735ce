#include "patch/patch_script.h"

#include "base/text_util.h"
#include "patch/message_update.h"
#include "patch/replace_entry.h"

#include <cstdio>
#include <cstring>

char CopyBuffer[kCopyBufferSize];

namespace {

constexpr char kScriptFile[] = "patch.ini";
constexpr char kWorkHeader[] = "[work]";

// Hands one script line (trimmed, letter case as written) to its operation.
// The kind is the first character; the second is a separator whatever it
// is; the argument starts at the third. A line of the kind alone has no
// argument and does nothing.
void DispatchScriptLine(char* line) {
    if (line[1] == '\0') return;
    char* argument = line + 2;
    switch (line[0]) {
    case '0':
        ReplaceArchiveEntry(argument);
        break;
    case '1':
        UpdateMessages(argument);
        break;
    default:
        break;
    }
}

}  // namespace

void RunPatchScript() {
    std::FILE* file = std::fopen(kScriptFile, "r");
    if (!file) return;

    char line[kScriptLineSize];
    char asWritten[kScriptLineSize];
    bool started = false;
    // fgets delivers at most 98 characters; the rest of a longer line comes
    // with the next call and is handled as a line of its own.
    while (std::fgets(line, sizeof line, file)) {
        orvex::TrimText(line);
        orvex::CopyText(asWritten, sizeof asWritten, line);  // same size: fits
        orvex::LowerText(line);
        if (line[0] == '\0') continue;
        if (!started) {
            started = std::strcmp(line, kWorkHeader) == 0;
            continue;
        }
        DispatchScriptLine(asWritten);
    }
    std::fclose(file);
}
