// The names Windows keeps for its devices. A file opened under one of them
// (in any folder, with any extension: "con", "data\Nul.txt", "COM1.dat")
// is the device, not a file, so no name that the tools or the installer
// write, store or accept as a path component may be one. Portable.
#pragma once

#include <cstddef>

namespace orvex {

// Whether the path component name[0, length) names a device: CON, PRN, AUX,
// NUL, COM1 to COM9 or LPT1 to LPT9 in any case, alone or before a '.'
// (an extension). Spaces between the stem and its extension count for
// nothing, as they do for Windows ("con .txt" is the console too).
inline bool IsDeviceName(const char* name, std::size_t length) {
    std::size_t stem = 0;
    while (stem < length && name[stem] != '.') ++stem;
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    if (stem != 3 && stem != 4) return false;
    char folded[4];
    for (std::size_t i = 0; i < stem; ++i) {
        char c = name[i];
        folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    auto is = [&folded](const char* device) {
        return folded[0] == device[0] && folded[1] == device[1] && folded[2] == device[2];
    };
    if (stem == 3) return is("con") || is("prn") || is("aux") || is("nul");
    return folded[3] >= '1' && folded[3] <= '9' && (is("com") || is("lpt"));
}

// Whether any component of a relative path (separated by '\' or '/') names
// a device.
inline bool HasDeviceComponent(const char* path, std::size_t length) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length && path[i] != '\\' && path[i] != '/') continue;
        if (IsDeviceName(path + start, i - start)) return true;
        start = i + 1;
    }
    return false;
}

}  // namespace orvex
