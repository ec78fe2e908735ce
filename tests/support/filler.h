// Deterministic filler bytes for test files, the same on the host and under
// Wine. start is the generator's first state after the seed: each group of
// tests keeps its own, so the files it lays out stay as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace filler {

inline std::string Bytes(std::size_t n, std::uint32_t seed, std::uint32_t start) {
    std::string s(n, '\0');
    std::uint32_t v = seed * 2654435761u + start;
    for (char& c : s) {
        v = v * 1103515245u + 12345u;
        c = static_cast<char>(v >> 16);
    }
    return s;
}

}  // namespace filler
