// The message source the benchmarks compile: mixed widths, options, names,
// page marks, centred lines and keep-breaks messages, from a fixed seed.
// The last header only closes the last message.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

inline std::uint32_t& Seed() {
    static std::uint32_t rng = 12345;
    return rng;
}

inline std::uint32_t Next(std::uint32_t n) {
    std::uint32_t& rng = Seed();
    rng = rng * 1103515245u + 12345u;
    return (rng >> 8) % n;
}

inline std::string Word() {
    std::string w;
    for (std::uint32_t i = 0, n = 2 + Next(9); i < n; ++i) w += static_cast<char>('a' + Next(26));
    return w;
}

// A source of the given number of messages, the same for the same number.
// Every number from 1 to messages comes once, out of order, when messages is
// prime to 7919 (2,000, 20,000 and 60,000 are).
inline std::string GenerateMessageSource(int messages) {
    static const char* const kOptions[] = {"", "-c", "-e", "nostop", "nostop -e", ""};
    Seed() = 12345;
    std::string s = "// generated benchmark source\n";
    for (int i = 1; i <= messages; ++i) {
        int number = (i * 7919) % messages + 1;
        bool keep = Next(8) == 0;
        int width = 20 + static_cast<int>(Next(100));
        s += keep ? "##" : "#";
        s += std::to_string(number) + " 1 2 3 4 " + std::to_string(width) + " " +
             std::to_string(2 + Next(6)) + " " + std::to_string(Next(60)) + " " + kOptions[Next(6)];
        if (Next(3) == 0) s += " voice" + std::to_string(number) + ".wav";
        if (Next(4) == 0) s += " p" + std::to_string(1 + Next(5)) + " p" + std::to_string(1 + Next(5));
        s += "\n";
        for (std::uint32_t line = 0, lines = 2 + Next(4); line < lines; ++line) {
            std::string text;
            while (text.size() < 40 + Next(30)) text += Word() + " ";
            if (Next(10) == 0) text += "\\c";
            s += text + "\n";
        }
    }
    return s + "#65000 0 0 0 0 10 1 0\n";
}

}  // namespace bench
