#include "messages/message_text.h"

#include "base/text_util.h"
#include "messages/message_records.h"

#include <cstring>

using orvex::IsBlank;

void SkipBlanks(char** cursor) {
    while (IsBlank(**cursor)) ++*cursor;
}

void SkipBlanks(const char** cursor) {
    while (IsBlank(**cursor)) ++*cursor;
}

namespace {

// Value of an optional sign and the leading digits; unsigned arithmetic, so
// an absurdly long run of digits wraps instead of overflowing.
std::int32_t TokenValue(const char* token) {
    bool negative = false;
    if (*token == '+' || *token == '-') {
        negative = *token == '-';
        ++token;
    }
    std::uint32_t value = 0;
    for (; *token >= '0' && *token <= '9'; ++token) {
        value = value * 10u + static_cast<std::uint32_t>(*token - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

constexpr std::size_t kAlignWorkLength = 250;

// The first 250 characters of the text, trimmed. Returns the length.
std::size_t TakeWorkingCopy(char (&work)[kAlignWorkLength + 1], const char* text) {
    std::size_t n = strnlen(text, kAlignWorkLength);
    std::memcpy(work, text, n);
    work[n] = '\0';
    return orvex::TrimText(work);
}

void CentreLine(char* text, std::size_t width) {
    char work[kAlignWorkLength + 1];
    std::size_t n = TakeWorkingCopy(work, text);
    if (n > width) n = width;
    std::memset(text, ' ', width);
    text[width] = '\0';
    std::memcpy(text + (width - n) / 2, work, n);
}

// Spaces are added from left to right, at most one per gap and pass; a pass
// only walks the positions the text had when it began.
void JustifyLine(char* text, std::size_t width) {
    char work[kAlignWorkLength + 1];
    std::size_t length = TakeWorkingCopy(work, text);
    if (length > width) length = width;
    std::memcpy(text, work, length);
    text[length] = '\0';
    std::size_t wanting = width - length;
    bool inserted = true;
    while (wanting > 0 && inserted) {
        inserted = false;
        std::size_t passLength = length;
        for (std::size_t i = 0; i < passLength && wanting > 0; ++i) {
            if (text[i] != ' ' && text[i] != '\t') continue;
            text[i] = ' ';
            std::memmove(text + i + 2, text + i + 1, length - i);  // tail and its NUL
            text[i + 1] = ' ';
            ++length;
            ++i;
            --wanting;
            inserted = true;
        }
    }
}

}  // namespace

bool ReadNumberToken(char** cursor, std::int32_t* value) {
    SkipBlanks(cursor);
    char* token = *cursor;
    if (*token == '\0') return false;
    char* end = token;
    while (*end != '\0' && !IsBlank(*end)) ++end;
    if (*end != '\0') {
        *end = '\0';
        ++end;
    }
    *cursor = end;
    *value = TokenValue(token);
    return true;
}

std::int32_t ReadNumber(char** cursor) {
    std::int32_t value;
    return ReadNumberToken(cursor, &value) ? value : kNoNumber;
}

void AlignLine(char* text, std::int16_t width, std::int16_t align, std::int16_t mark,
               std::int16_t notLast) {
    std::int16_t mode = mark;
    if (mode == kAlignNone) mode = (align == kAlignJustify && notLast == 0) ? kAlignNone : align;
    std::size_t w = width < 0 ? 0 : width > kMaxMessageWidth ? kMaxMessageWidth : width;
    if (mode == kAlignCentre) CentreLine(text, w);
    else if (mode == kAlignJustify) JustifyLine(text, w);
}
