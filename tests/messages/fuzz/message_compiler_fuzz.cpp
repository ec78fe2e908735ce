// libFuzzer target: any bytes as message.txt. The compiler must neither
// crash, nor loop, nor overrun (the sanitizers and libFuzzer's timeout watch
// that), and what it writes must keep the database formats.
#include "tests/messages/fuzz/message_source_check.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string why = CheckMessageSource(data, size);
    if (!why.empty()) {
        std::fprintf(stderr, "message source check failed: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
