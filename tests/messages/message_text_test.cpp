// The compiler's text helpers: blanks, numbers and the alignment of a line.
#include "messages/message_records.h"
#include "messages/message_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(MessageText, ReadNumberTokensAndCursor) {
    struct Row {
        const char* text;
        std::int32_t value;
        const char* rest;  // what the cursor points at afterwards
    };
    const Row rows[] = {
        {"12 34", 12, "34"},
        {"  \t-7\tx", -7, "x"},
        {"+5", 5, ""},
        {"5abc def", 5, "def"},      // characters after the digits are ignored
        {"abc 9", 0, "9"},           // a token without digits is 0
        {"-", 0, ""},
        {"--5", 0, ""},
        {"", kNoNumber, ""},         // no token left
        {" \r\n\t", kNoNumber, ""},
        {"-30000", -30000, ""},
        {"4294967297", 1, ""},       // wraps modulo 2^32 instead of overflowing
        {"99999999999999999999999999", static_cast<std::int32_t>(0xe3ffffffu), ""},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        std::string s = rows[i].text;
        char* cursor = &s[0];
        EXPECT_EQ(rows[i].value, ReadNumber(&cursor));
        EXPECT_STREQ(rows[i].rest, cursor);
    }

    // The blank that ends a token becomes its terminator; a literal -30000
    // is still a token.
    char text[] = "12 -30000";
    char* cursor = text;
    std::int32_t v = 0;
    EXPECT_TRUE(ReadNumberToken(&cursor, &v));
    EXPECT_STREQ("12", text);
    EXPECT_TRUE(ReadNumberToken(&cursor, &v));
    EXPECT_EQ(-30000, v);
    EXPECT_FALSE(ReadNumberToken(&cursor, &v));

    const char* c = " \t\r\nx ";
    SkipBlanks(&c);
    EXPECT_STREQ("x ", c);
}

TEST(MessageText, AlignLine) {
    struct Row {
        const char* in;
        int width, align, mark, notLast;
        const char* out;
    };
    const Row rows[] = {
        {"abc", 6, 1, 0, 0, " abc  "},           // the odd space goes right
        {"  abc\t", 7, 1, 0, 1, "  abc  "},      // centring trims first
        {"abcdefgh", 4, 1, 0, 1, "abcd"},        // cut to the width
        {"", 3, 1, 0, 0, "   "},
        {"a b c d", 10, 2, 0, 1, "a   b  c d"},  // left to right, one space per gap and pass
        {"a b", 9, 2, 0, 1, "a       b"},        // passes repeat while spaces are wanting
        {"a\tb", 4, 2, 0, 1, "a  b"},            // a tab gap becomes a space
        {"abcdef", 10, 2, 0, 1, "abcdef"},       // no gap: unchanged
        {" a b ", 3, 2, 0, 1, "a b"},            // trimmed, already full
        {"a b c", 4, 2, 0, 1, "a b "},           // cut to the width before justifying
        {"a b", 6, 2, 0, 0, "a b"},              // last line: the option does not justify
        {"a b", 6, 0, 2, 0, "a    b"},           // a justify mark always applies
        {"a b", 6, 1, 2, 0, "a    b"},           // the mark wins over the option
        {"  a b  ", 6, 0, 0, 1, "  a b  "},      // no alignment: unchanged
        {"abc", 0, 1, 0, 1, ""},
        {"abc", -30000, 1, 0, 1, ""},            // a negative width is taken as 0
        {"a b", 3, 3, 0, 1, "a b"},              // unknown modes leave the line
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        char text[kLineTextSize] = {};
        std::strcpy(text, rows[i].in);
        AlignLine(text, static_cast<std::int16_t>(rows[i].width), static_cast<std::int16_t>(rows[i].align),
                  static_cast<std::int16_t>(rows[i].mark), static_cast<std::int16_t>(rows[i].notLast));
        EXPECT_STREQ(rows[i].out, text);
    }

    // Centring and justifying keep at most the first 250 characters; the
    // widest line is 299 characters even when a larger width is asked for.
    std::string word(280, 'x');
    char text[kLineTextSize] = {};
    std::strcpy(text, word.c_str());
    AlignLine(text, 299, 1, 0, 1);
    EXPECT_EQ(std::string(24, ' ') + std::string(250, 'x') + std::string(25, ' '), text);
    std::strcpy(text, "a b");
    AlignLine(text, 5000, 1, 0, 1);
    EXPECT_EQ(299u, std::strlen(text));
}

namespace {

// Justifying as the rule reads, one insertion at a time: the oracle for the
// cross product below.
std::string JustifiedByTheRule(const std::string& line, std::size_t width) {
    std::string text = line.substr(0, 250);
    std::size_t first = text.find_first_not_of(" \t\r\n");
    text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    text = text.substr(0, width);
    std::size_t wanting = width - text.size();
    bool inserted = true;
    while (wanting > 0 && inserted) {
        inserted = false;
        std::size_t passLength = text.size();
        for (std::size_t i = 0; i < passLength && wanting > 0; ++i) {
            if (text[i] != ' ' && text[i] != '\t') continue;
            text[i] = ' ';
            text.insert(i + 1, 1, ' ');
            ++i;
            --wanting;
            inserted = true;
        }
    }
    return text;
}

}  // namespace

TEST(MessageText, JustifyingFollowsTheRuleForEveryGapAndWidth) {
    const char* const lines[] = {"a b", "a  b c", "ab\tc d e", " one two three four five ", "x",
                                 "a b c d e f g h i j k l m n o p", "\t\ta\t\tb\t\t", "word"};
    for (const char* line : lines) {
        for (std::size_t width = 1; width <= 60; ++width) {
            SCOPED_TRACE(std::string(line) + " / " + std::to_string(width));
            char text[kLineTextSize] = {};
            std::strcpy(text, line);
            AlignLine(text, static_cast<std::int16_t>(width), 0, 2, 1);
            EXPECT_EQ(JustifiedByTheRule(line, width), text);
        }
    }
    std::string wide = "w";
    for (int i = 0; i < 60; ++i) wide += " w";  // 121 characters, 60 gaps
    char text[kLineTextSize] = {};
    std::strcpy(text, wide.c_str());
    AlignLine(text, 299, 0, 2, 1);
    EXPECT_EQ(JustifiedByTheRule(wide, 299), text);
}
