// TEMPORARY stand-ins for operations whose libraries the installer does not
// link yet. Each owner deletes its stand-in here in the commit that links
// the real library into orvex-patch (shell/CMakeLists.txt). Not part of any
// library.
#include <cstdio>

#include "paths/path_config.h"
#include "patch/patch_script.h"

// paths: configuration files and archive assignment tables. A file counts as
// read when it opens.
namespace {
std::int32_t Opens(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    std::fclose(file);
    return 1;
}
}  // namespace

void ResetPathConfig() {}
std::int32_t LoadPathConfig(const char* path, std::int32_t) { return Opens(path); }
std::int32_t LoadArchiveAssignments(const char* path) { return Opens(path); }

// patch: the script.
void RunPatchScript() {}
