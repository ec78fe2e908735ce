// Internal helpers of the path layer shared by its translation units.
#pragma once

#include "paths/path_config.h"

// The used entry whose name equals name exactly, or null. Free entries never
// match, not even an empty name: they hold nothing to resolve or to assign.
PathEntry* FindPathEntry(const char* name);
