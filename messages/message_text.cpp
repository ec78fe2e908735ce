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
    std::size_t lead = 0;
    while (lead < n && IsBlank(text[lead])) ++lead;
    while (n > lead && IsBlank(text[n - 1])) --n;
    std::memcpy(work, text + lead, n - lead);
    work[n - lead] = '\0';
    return n - lead;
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
// only walks the positions the text had when it began. Each pass copies the
// text from one buffer to the other, adding the spaces on the way: the
// walk's position in the growing text is the position read plus the spaces
// added so far, and the pass stops where that reaches the length the text
// had when the pass began.
void JustifyLine(char* text, std::size_t width) {
    char work[kAlignWorkLength + 1];
    std::size_t length = TakeWorkingCopy(work, text);
    if (length > width) length = width;
    char buffers[2][kMaxMessageWidth + 1];
    char* from = buffers[0];
    char* to = buffers[1];
    std::memcpy(from, work, length);
    std::size_t wanting = width - length;
    bool inserted = true;
    while (wanting > 0 && inserted) {
        std::size_t read = 0;
        std::size_t added = 0;
        std::size_t out = 0;
        while (read + added < length && wanting > 0) {
            char c = from[read++];
            if (c == ' ' || c == '\t') {
                to[out++] = ' ';
                to[out++] = ' ';
                ++added;
                --wanting;
            } else {
                to[out++] = c;
            }
        }
        std::memcpy(to + out, from + read, length - read);
        length += added;
        inserted = added > 0;
        char* swap = from;
        from = to;
        to = swap;
    }
    std::memcpy(text, from, length);
    text[length] = '\0';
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
