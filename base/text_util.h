// Bounded text helpers for the fixed character buffers of the game's formats.
// Portable: no Win32, so the text logic that uses them also builds natively.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#define ORVEX_PRINTF_FORMAT(f, a) __attribute__((format(ms_printf, f, a)))
#else
#define ORVEX_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

namespace orvex {

// Copies src into dst[size]. Returns false, leaving dst empty, when src with
// its NUL does not fit: a path that does not fit must be refused, not cut.
inline bool CopyText(char* dst, std::size_t size, const char* src) {
    std::size_t n = std::strlen(src);
    if (size == 0) return false;
    if (n >= size) {
        dst[0] = '\0';
        return false;
    }
    std::memcpy(dst, src, n + 1);
    return true;
}

// Appends src to the text in dst[size]. Returns false, leaving dst unchanged,
// when the result would not fit.
inline bool AppendText(char* dst, std::size_t size, const char* src) {
    std::size_t have = strnlen(dst, size);
    std::size_t n = std::strlen(src);
    if (have >= size || n >= size - have) return false;
    std::memcpy(dst + have, src, n + 1);
    return true;
}

// Copies at most size - 1 characters and always terminates: for display
// texts only, where cutting is the right answer.
inline void CutText(char* dst, std::size_t size, const char* src) {
    if (size == 0) return;
    std::size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Formats into dst[size] as snprintf does. Returns false when the text with
// its NUL did not fit; dst then holds as much of it as fits, terminated: a
// display text may be shown so, a path must be refused. On Windows the
// system runtime formats (_vsnprintf), so that the program carries no
// formatter of its own.
inline bool FormatText(char* dst, std::size_t size, const char* format, ...)
    ORVEX_PRINTF_FORMAT(3, 4);

inline bool FormatText(char* dst, std::size_t size, const char* format, ...) {
    if (size == 0) return false;
    std::va_list args;
    va_start(args, format);
#ifdef _WIN32
    // At most size - 1 characters; -1 when there were more. The NUL is
    // written only when fewer than size - 1 came out, so it is set here.
    int n = _vsnprintf(dst, size - 1, format, args);
    dst[size - 1] = '\0';
    bool fits = n >= 0;
#else
    int n = std::vsnprintf(dst, size, format, args);
    bool fits = n >= 0 && static_cast<std::size_t>(n) < size;
#endif
    va_end(args);
    return fits;
}

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Removes leading and trailing blanks (space, tab, line feed, carriage
// return) in place. Returns the new length.
inline std::size_t TrimText(char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0 && IsBlank(text[n - 1])) --n;
    text[n] = '\0';
    std::size_t lead = 0;
    while (IsBlank(text[lead])) ++lead;
    if (lead > 0) std::memmove(text, text + lead, n - lead + 1);
    return n - lead;
}

// Lower-cases ASCII letters in place; other bytes of the ANSI code page stay.
inline void LowerText(char* text) {
    for (; *text; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
    }
}

}  // namespace orvex
