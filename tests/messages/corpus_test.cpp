// Every input in the corpus folder (inputs the fuzzer once failed on, and a
// few hand-made hard cases) compiles and keeps the database formats.
#include "tests/messages/fuzz/message_source_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

TEST(MessageCorpus, EveryInputKeepsTheFormats) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ORVEX_MESSAGE_CORPUS)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ("", CheckMessageSource(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        ++count;
    }
    EXPECT_GT(count, 0);
}
