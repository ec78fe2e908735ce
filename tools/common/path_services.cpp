// What the configuration reader asks of its program, as the host tools
// provide it. The tools read an install from anywhere on the maker's disk,
// and the install stands for the game folder: the current folder, which the
// reader takes for HdDir when an ini names none, is therefore a fixed text
// standing for that folder. XMEM blocks come from the C heap.
#include "paths/path_config.h"
#include "tools/common/path_services.h"
#include "base/text_util.h"
#include "xfile/xmem.h"

#include <cstdlib>

bool CurrentFolderText(char* out, std::size_t size) {
    if (orvex::CopyText(out, size, tool::kStandInGameFolder)) return true;
    if (size > 0) out[0] = '\0';
    return false;
}

void* XmemAlloc(std::int32_t size) {
    if (size < 0) return nullptr;
    return std::malloc(static_cast<std::size_t>(size) + 1);
}

void XmemFree(void* address) { std::free(address); }
