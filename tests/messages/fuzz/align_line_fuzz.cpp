// libFuzzer target for AlignLine on its own: any line of up to 300 bytes,
// any width (negative and oversized ones included), any mode. The result
// must fit the width it was given and never run past the line buffer.
#include "messages/message_records.h"
#include "messages/message_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    std::int16_t width = static_cast<std::int16_t>(data[0] | (data[1] << 8));
    std::int16_t align = data[2] % 4;
    std::int16_t mark = data[3] % 4;
    std::int16_t notLast = data[4] & 1;
    data += 5;
    size -= 5;
    if (size > 300) size = 300;
    // Exactly as large as the compiler's display line: 299 characters and
    // the NUL, plus the room for one more; ASan reports any write beyond.
    char* text = static_cast<char*>(std::malloc(kLineTextSize));
    std::memcpy(text, data, size);
    text[size < kLineTextSize ? size : kLineTextSize - 1] = '\0';
    std::size_t before = std::strlen(text);
    AlignLine(text, width, align, mark, notLast);
    std::size_t after = std::strlen(text);
    std::size_t w = width < 0 ? 0 : width > kMaxMessageWidth ? kMaxMessageWidth : width;
    std::int16_t mode = mark ? mark : (align == 2 && !notLast ? 0 : align);
    bool ok = true;
    if (mode == 1) ok = after == w;
    else if (mode == 2) ok = after <= w;
    else ok = after == before;
    std::free(text);
    if (!ok) {
        std::fprintf(stderr, "AlignLine gave %zu characters for width %d mode %d\n", after, width, mode);
        std::abort();
    }
    return 0;
}
