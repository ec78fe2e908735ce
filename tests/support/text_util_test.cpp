#include "base/text_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace orvex;

TEST(TextUtil, CopyTextRefusesWhatDoesNotFit) {
    struct Row { const char* src; bool fits; const char* result; };
    const Row rows[] = {
        {"", true, ""},
        {"abcd", true, "abcd"},   // four characters and the NUL fill 5 bytes
        {"abcde", false, ""},     // refused, never cut to "abcd"
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        char buf[5] = "zzzz";
        EXPECT_EQ(rows[i].fits, CopyText(buf, sizeof buf, rows[i].src));
        EXPECT_STREQ(rows[i].result, buf);
    }
}

TEST(TextUtil, AppendTextKeepsTheBufferOnRefusal) {
    char buf[8] = "abc";
    EXPECT_TRUE(AppendText(buf, sizeof buf, "defg"));
    EXPECT_STREQ("abcdefg", buf);
    EXPECT_FALSE(AppendText(buf, sizeof buf, "h"));
    EXPECT_STREQ("abcdefg", buf);
}

TEST(TextUtil, CutTextAndTrim) {
    char buf[4];
    CutText(buf, sizeof buf, "abcdef");
    EXPECT_STREQ("abc", buf);

    struct Row { const char* in; const char* out; };
    const Row rows[] = {
        {"", ""}, {" \t\r\n", ""}, {"  a b \r\n", "a b"}, {"x", "x"}, {"\tx\t", "x"},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        std::string s = rows[i].in;
        std::size_t n = TrimText(&s[0]);
        EXPECT_STREQ(rows[i].out, s.c_str());
        EXPECT_EQ(std::strlen(rows[i].out), n);
    }
}

// The formats the installer uses, as the platform's formatter writes them
// into a fixed buffer: what fits is complete, what does not is cut at the
// buffer's end and reported.
TEST(TextUtil, FormatTextReportsWhatDoesNotFit) {
    struct Row { std::size_t size; const char* expected; bool fits; };
    const Row rows[] = {
        {32, "#7      n=12 [ab]", true},
        {18, "#7      n=12 [ab]", true},   // 17 characters and the NUL fill 18 bytes
        {17, "#7      n=12 [ab", false},
        {2, "#", false},
        {1, "", false},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        char buf[40];
        std::memset(buf, 'z', sizeof buf);
        EXPECT_EQ(rows[i].fits, FormatText(buf, rows[i].size, "#%-5u  n=%d [%s]", 7u, 12, "ab"));
        EXPECT_STREQ(rows[i].expected, buf);
        EXPECT_EQ('z', buf[rows[i].size]);  // nothing written behind the buffer
    }
    char percent[8];
    EXPECT_TRUE(FormatText(percent, sizeof percent, "%3d%%", 5));
    EXPECT_STREQ("  5%", percent);
}
