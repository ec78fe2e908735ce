// TEMPORARY stand-ins for operations whose libraries the installer does not
// link yet. Each owner deletes its stand-in here in the commit that links
// the real library into orvex-patch (shell/CMakeLists.txt). Not part of any
// library.
#include "patch/patch_script.h"

// patch: the script.
void RunPatchScript() {}
