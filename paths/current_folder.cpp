// The current folder as the game writes it, from the runtime's current drive
// and folder.
#include "paths/path_config.h"

#include "base/text_util.h"

#include <direct.h>

namespace {

constexpr int kCurrentFolderSize = 300;  // as much as the runtime hands out

}  // namespace

bool CurrentFolderText(char* out, std::size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    int drive = _getdrive();
    char current[kCurrentFolderSize];
    if (drive < 1 || drive > 26 || !_getdcwd(drive, current, sizeof current)) return false;
    // _getdcwd gives "X:\folder"; keep what follows the drive's backslash.
    const char* rest = current;
    if (rest[0] != '\0' && rest[1] == ':') rest += 2;
    if (rest[0] == '\\') ++rest;
    const char head[] = {static_cast<char>('a' + drive - 1), ':', '\\', '\0'};
    if (orvex::CopyText(out, size, head) && orvex::AppendText(out, size, rest)) return true;
    out[0] = '\0';
    return false;
}

