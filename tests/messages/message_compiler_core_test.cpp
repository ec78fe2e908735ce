// The message compiler over memory: source text in, records, display lines
// and report lines out.
#include "tests/messages/compiled_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

namespace {

// One header of message 5, with body text where the row needs it, and the expectations on the
// record it gives. RunHeaderRows adds the closing header.
struct HeaderRow {
    std::string source;
    std::function<void(const MessageRecord&)> check;
};

// Closing() is needed because a message is written only when a header follows it. ASSERT_TRUE
// leaves just this helper, so a row that fails to compile ends the remaining rows, while a failed
// EXPECT in a check lets the next row run.
void RunHeaderRows(const std::vector<HeaderRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        CompiledSource db(rows[i].source + Closing());
        ASSERT_TRUE(db.ok);
        rows[i].check(db.Record(5));
    }
}

}  // namespace

TEST(MessageCompiler, HeaderNumbersAndOptions) {
    const std::string body = "aaaa bbbb cccc\n";  // three lines at width 5
    // Widths outside 1 to 299 become 299, and "1x" reads as 1. Of the lines per page only the low
    // eight bits count, so 257 gives 1 although the body has three lines; 0 is raised to 1, and 9
    // is lowered to the 3 lines there are.
    RunHeaderRows({
        {"#5 1 -2 3 70000 40 3 -9 nostop -c\nhello\n", [](const MessageRecord& r) {
             EXPECT_EQ(kMessageTag, r.tag);
             EXPECT_EQ(5, r.number);
             EXPECT_EQ(1, r.value2);
             EXPECT_EQ(-2, r.value3);
             EXPECT_EQ(3, r.value4);
             EXPECT_EQ(4464, r.value5);  // low 16 bits
             EXPECT_EQ(40u, r.width);
             EXPECT_EQ(1, r.linesPerPage);  // lowered to the one line
             EXPECT_EQ(-9, r.endMark);
             EXPECT_EQ(1, r.noStop);
             EXPECT_EQ(1, r.align);
             EXPECT_EQ(1, r.language);
             EXPECT_EQ(0, r.keepBreaks);
             // A complete header without an .avs name stores -1 in both values; an abandoned one
             // leaves them 0, as AbandonedHeaders expects.
             EXPECT_EQ(-1, r.animValue1);
             EXPECT_EQ(-1, r.animValue2);
             EXPECT_EQ(0, r.firstLine);
             EXPECT_EQ(1, r.lineCount);
         }},
        {"#5 0 0 0 0 0 1 0\n", [](const MessageRecord& r) { EXPECT_EQ(299u, r.width); }},
        {"#5 0 0 0 0 300 1 0\n", [](const MessageRecord& r) { EXPECT_EQ(299u, r.width); }},
        {"#5 0 0 0 0 -5 1 0\n", [](const MessageRecord& r) { EXPECT_EQ(299u, r.width); }},
        {"#5 0 0 0 0 299 1 0\n", [](const MessageRecord& r) { EXPECT_EQ(299u, r.width); }},
        {"#5 0 0 0 0 1x 1 0\n", [](const MessageRecord& r) { EXPECT_EQ(1u, r.width); }},
        {"#5 0 0 0 0 5 0 0\n" + body, [](const MessageRecord& r) { EXPECT_EQ(1, r.linesPerPage); }},
        {"#5 0 0 0 0 5 257 0\n" + body, [](const MessageRecord& r) { EXPECT_EQ(1, r.linesPerPage); }},
        {"#5 0 0 0 0 5 9 0\n" + body, [](const MessageRecord& r) { EXPECT_EQ(3, r.linesPerPage); }},
        {"##5 0 0 0 0 40 3 0\n", [](const MessageRecord& r) { EXPECT_EQ(1, r.keepBreaks); }},
        {"  #5 0 0 0 0 40 3 0 -c -e\n", [](const MessageRecord& r) { EXPECT_EQ(2, r.align); }},
        {"#5 0 0 0 0 40 3 0 -E\n", [](const MessageRecord& r) { EXPECT_EQ(2, r.align); }},
        {"#5 0 0 0 0 40 3 0 xnostopx\n", [](const MessageRecord& r) {
             EXPECT_EQ(1, r.noStop);
             EXPECT_EQ(0, r.align);
         }},
        {"#5 0 0 0 0 40 3 0 a.wav B.AVS 7 8\n", [](const MessageRecord& r) {
             EXPECT_STREQ("a.wav", r.soundName);
             EXPECT_STREQ("b.avs", r.animName);
             EXPECT_EQ(7, r.animValue1);
             EXPECT_EQ(8, r.animValue2);
         }},
        {"#5 0 0 0 0 40 3 0 b.avs 7\n", [](const MessageRecord& r) {
             EXPECT_EQ(7, r.animValue1);
             EXPECT_EQ(-30000, r.animValue2);
         }},
        {"#5 0 0 0 0 40 3 0 b.avs\n", [](const MessageRecord& r) {
             // With no number behind the name, the first value gets the missing-number mark -30000
             // and the second is not tried, so it keeps -1. In the row before, 7 was read, so
             // there the second value is the one marked.
             EXPECT_EQ(-30000, r.animValue1);
             EXPECT_EQ(-1, r.animValue2);
         }},
        // A first number that reads -30000 is NoNumber: the second is not
        // read, and the next token is left to the page marks.
        {"#5 0 0 0 0 40 3 0 b.avs -30000 p4\n", [](const MessageRecord& r) {
             EXPECT_EQ(-30000, r.animValue1);
             EXPECT_EQ(-1, r.animValue2);
             EXPECT_EQ(4, r.pageMarks[0]);
         }},
        // A mark that reads -30000 ends the marks like the end of the line.
        {"#5 0 0 0 0 40 3 0 p5 p-30000 p3\n", [](const MessageRecord& r) {
             EXPECT_EQ(5, r.pageMarks[0]);
             EXPECT_EQ(0, r.pageMarks[1]);
             EXPECT_EQ(0, r.pageMarks[2]);
         }},
        {"#5 0 0 0 0 40 3 0 " + std::string(31, 'n') + ".wav\n", [](const MessageRecord& r) {
             // Only the first 30 characters are kept, so the stored name loses its extension,
             // though the word still counted as a sound name.
             EXPECT_EQ(std::string(30, 'n'), r.soundName);
         }},
        {"#5 0 0 0 0 40 3 0 x.txt a.wav\n", [](const MessageRecord& r) { EXPECT_STREQ("", r.soundName); }},
        {"#5 0 0 0 0 40 3 0 a.wav c.wav\n", [](const MessageRecord& r) { EXPECT_STREQ("c.wav", r.soundName); }},
        // "-c" inside a name is the option; the blanks split the name.
        {"#5 0 0 0 0 40 3 0 a.wav snd-cool.avs\n", [](const MessageRecord& r) {
             EXPECT_EQ(1, r.align);
             EXPECT_STREQ("a.wav", r.soundName);
             EXPECT_STREQ("", r.animName);
         }},
        {"#5 0 0 0 0 40 3 0 nostop p10 p5\n", [](const MessageRecord& r) {
             EXPECT_EQ(1, r.noStop);
             EXPECT_EQ(10, r.pageMarks[0]);
             EXPECT_EQ(15, r.pageMarks[1]);
             EXPECT_EQ(0, r.pageMarks[2]);
         }},
        {"#5 0 0 0 0 40 3 0 a.wav p 10 p-3 p\n", [](const MessageRecord& r) {
             EXPECT_STREQ("a.wav", r.soundName);
             // Marks are stored as running totals, so p10 and p-3 give 10 and 10 - 3 = 7. A blank
             // may stand between the p and its number; the last p has none, which ends the marks.
             EXPECT_EQ(10, r.pageMarks[0]);
             EXPECT_EQ(7, r.pageMarks[1]);
             EXPECT_EQ(0, r.pageMarks[2]);
         }},
        {"#5 0 0 0 0 40 3 0 p10 x p5\n", [](const MessageRecord& r) { EXPECT_EQ(0, r.pageMarks[1]); }},
        {[] {
             // Twenty-one steps of 1: entry 19 holds the sum of the first twenty, and the step
             // beyond them must not disturb it.
             std::string h = "#5 0 0 0 0 40 3 0";
             for (int i = 0; i < 21; ++i) h += " p1";
             return h + "\n";
         }(),
         [](const MessageRecord& r) { EXPECT_EQ(20, r.pageMarks[19]); }},
        {"#RUSSIAN\n#5 0 0 0 0 40 3 0\n", [](const MessageRecord& r) { EXPECT_EQ(0, r.language); }},
        {"#rus\n#Inter\n#5 0 0 0 0 40 3 0\n", [](const MessageRecord& r) { EXPECT_EQ(1, r.language); }},
        // An indented language line is a header line (of message 0) and
        // switches nothing.
        {"#RUS\n #INTER\n#5 0 0 0 0 40 3 0\n", [](const MessageRecord& r) { EXPECT_EQ(0, r.language); }},
        {"#5 0 0 0 0 40 3 0 // a.wav\n", [](const MessageRecord& r) { EXPECT_STREQ("", r.soundName); }},
    });
}

// Each row is compared with the lines of message 5 and with the total in message.str, so a line
// stored under another number fails too. Unless "##" keeps the breaks, source lines are joined by
// a blank before they are wrapped.
TEST(MessageCompiler, BodyTextAndWrapping) {
    struct Row {
        std::string source;  // message 5 and its body
        Lines lines;
    };
    // With -e, "aaa bb cc" is 9 wide, so at width 10 the missing blank goes into the first gap;
    // the last line is stretched only when breaks are kept. Centring puts the odd blank on the
    // right: "hi" at width 9 has 7 to share, 3 left and 4 right. The 260 letters are read as
    // pieces of 249 and 11, which are joined by a blank like two source lines. A backslash breaks
    // the line, and one at the end leaves an empty line.
    const std::vector<Row> rows = {
        {Header(5, 10) + std::string(25, 'w') + "\n", {std::string(10, 'w'), std::string(10, 'w'), "wwwww"}},
        {Header(5, 10) + "abcdefghij\\\n", {"abcdefghij", ""}},
        {Header(5, 10) + "a  b\n", {"a  b"}},
        {Header(5, 10) + "hello\nworld\n", {"hello", "world"}},
        {Header(5, 20) + "one\ntwo\\three\n", {"one two", "three"}},
        {Header(5, 10, 9, "-e") + "aaa bb cc dd ee ff\n", {"aaa  bb cc", "dd ee ff"}},
        {"##5 0 0 0 0 10 9 0 -e\na b\nc d\n", {"a        b", "c        d"}},
        {Header(5, 6, 9, "-c") + "ab cd ef gh\n", {"ab cd ", "ef gh "}},
        {"##5 0 0 0 0 40 3 0\n   indented\nx\n", {"   indented", "x"}},
        {"##5 0 0 0 0 4 3 0\nabcdef\n", {"abcd", "ef"}},
        {Header(5, 299) + std::string(260, 'a') + "\n", {std::string(249, 'a') + " " + std::string(11, 'a')}},
        {Header(5, 20) + "hello\n...\nworld\n", {"hello world"}},
        {Header(5, 20) + "...tail\n", {"tail"}},
        {Header(5, 40) + "c:\\games\\every\n", {"c:", "games"}},
        {"##5 0 0 0 0 9 9 0\nhi\\c\n", {"   hi    ", ""}},
        {Header(5, 20) + "hello // not shown\n// whole line\n\n  \t\nend\n", {"hello end"}},
        {"stray text\n" + Header(5, 20) + "x\n", {"x"}},
        {Header(5, 20) + "@points here\n", {"@points here"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        CompiledSource db(rows[i].source + Closing());
        ASSERT_TRUE(db.ok);
        EXPECT_EQ(rows[i].lines, db.Lines(5));
        EXPECT_EQ(rows[i].lines.size(), db.LineCount());
        for (std::size_t k = 0; k < db.LineCount(); ++k) {
            MessageLine line = db.Line(k);
            EXPECT_EQ(5, line.number);
            EXPECT_EQ(std::strlen(line.text), line.length);
        }
    }

    // Both markers set a flag in the record, but the dots vanish from the text while the "@points"
    // line stays in it.
    CompiledSource flags(Header(5, 20) + "...x\n@points y\n" + Closing());
    EXPECT_EQ(1, flags.Record(5).ellipsis);
    EXPECT_EQ(1, flags.Record(5).points);
}

TEST(MessageCompiler, RecordsAtTheirSlots) {
    CompiledSource empty("");
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(0u, empty.dat.bytes.size());
    EXPECT_EQ(0u, empty.str.bytes.size());
    EXPECT_EQ(0u, empty.err.bytes.size());

    // Message 10 first fills slots 0 to 9 with zeros; 3 then goes in place.
    CompiledSource db(Header(10, 20) + "ten\n" + Header(3, 20) + "three\n" + Header(4, 20) +
                      Header(3, 20) + "again\n" + Closing());
    ASSERT_TRUE(db.ok);
    // A record takes 180 bytes: slots 0 to 10 make 11 * 180 = 1980, and the 540 zero bytes checked
    // next are slots 0 to 2.
    ASSERT_EQ(1980u, db.dat.bytes.size());
    EXPECT_EQ(std::vector<char>(540, 0), std::vector<char>(db.dat.bytes.begin(), db.dat.bytes.begin() + 540));
    EXPECT_EQ(Lines{"ten"}, db.Lines(10));
    EXPECT_EQ(Lines{"again"}, db.Lines(3));  // the later record of a number wins
    EXPECT_EQ(3u, db.LineCount());           // the lines of both stay
    MessageRecord four = db.Record(4);
    EXPECT_EQ(kMessageTag, four.tag);
    EXPECT_EQ(0, four.lineCount);
    EXPECT_EQ(0, four.linesPerPage);
    EXPECT_EQ(2, four.firstLine);

    // The last message is written only when a header follows it.
    CompiledSource lost(Header(5, 20) + "no header follows\n");
    EXPECT_EQ(0u, lost.dat.bytes.size());
    EXPECT_EQ(0u, lost.str.bytes.size());

    // lineCount counts modulo 256.
    std::string many = "##5 0 0 0 0 10 255 0\n";
    for (int i = 0; i < 300; ++i) many += "l\n";
    CompiledSource big(many + Closing());
    EXPECT_EQ(44, big.Record(5).lineCount);
    EXPECT_EQ(300u, big.LineCount());
}

TEST(MessageCompiler, PageCheckReports) {
    struct Row {
        std::string header;
        int lines;
        std::string report;
    };
    // A message is reported when it has more lines than its pages hold. At three lines a page,
    // three pages hold 9, so 10 lines are reported; two pages hold 6, so 7 are. A mark adds a page
    // only when it lies before the last argument less 20: with 50 the marks 10 and 20 both lie
    // before 30, with 40 only the mark 10 lies before 20.
    const std::vector<Row> rows = {
        {Header(5, 10, 3), 7, "#5      The string is long. (String count=7)\n"},
        {Header(5, 10, 3), 3, ""},
        {Header(5, 10, 3, "p10 p10", 50), 9, ""},  // marks 10 and 20 before 30: three pages
        {Header(5, 10, 3, "p10 p10", 50), 10, "#5      The string is long. (String count=10)\n"},
        {Header(5, 10, 3, "p10 p10", 40), 6, ""},  // 20 is not before 20: two pages
        {Header(5, 10, 3, "p10 p10", 40), 7, "#5      The string is long. (String count=7)\n"},
        {Header(12345, 10, 1), 2, "#12345  The string is long. (String count=2)\n"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // The added "#" makes the header start with "##"; otherwise the x lines would be joined
        // and the line counts would not hold.
        std::string source = "#" + rows[i].header;  // keep breaks: a display line per source line
        for (int k = 0; k < rows[i].lines; ++k) source += "x\n";
        CompiledSource db(source + Closing());
        EXPECT_EQ(rows[i].report, db.Report());
        EXPECT_EQ(static_cast<std::size_t>(rows[i].lines), db.LineCount());
    }
}

// Headers that end before their eighth number, and a bare "#": the numbers
// read so far and the missing one are stored, nothing after them is read,
// and the message is written at the next header with the lines it collected.
TEST(MessageCompiler, AbandonedHeaders) {
    // The missing number -30000 is 65536 - 30000 = 35536 in 16 bits. The lines a, b, c and d go
    // out as 0 to 3, so the record of "##", which lands in the slot of "#", has firstLine 2, and b
    // stays in message.str with no record pointing to it.
    CompiledSource bare(Header(5, 20) + "a\n#\nb\n##\nc\n" + Header(6, 20) + "d\n" + Closing());
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(35537u, bare.Slots());  // the missing message number is stored as 35536
    EXPECT_EQ(Lines{"a"}, bare.Lines(5));
    EXPECT_EQ(Lines{"d"}, bare.Lines(6));
    EXPECT_EQ(Lines{"c"}, bare.Lines(35536));  // "##" replaced the record of "#"
    EXPECT_EQ(4u, bare.LineCount());
    MessageRecord r = bare.Record(35536);
    EXPECT_EQ(kMessageTag, r.tag);
    EXPECT_EQ(1, r.keepBreaks);
    EXPECT_EQ(0, r.value2);
    EXPECT_EQ(0u, r.width);
    EXPECT_EQ(0, r.linesPerPage);
    EXPECT_EQ(2, r.firstLine);
    // With linesPerPage 0 even one line is too many. The second record replaces the first, but the
    // reports of both messages stay.
    EXPECT_EQ("#35536  The string is long. (String count=1)\n"
              "#35536  The string is long. (String count=1)\n",
              bare.Report());

    // "#inter" stands before both headers, so message 12 would get language 1 if its header were
    // complete. Its numbers are taken in order: 12, 1, 2, the two words as 0, and then the width
    // is the missing one.
    CompiledSource early("#RUS\n#inter\n" + Header(4, 20) + "first\n#12 1 2 nostop a.wav\nhello world\n" +
                         Closing());
    ASSERT_TRUE(early.ok);
    r = early.Record(12);
    EXPECT_EQ(kMessageTag, r.tag);
    EXPECT_EQ(1, r.value2);
    EXPECT_EQ(2, r.value3);
    EXPECT_EQ(0, r.value4);       // "nostop" read as a number
    EXPECT_EQ(0, r.value5);       // "a.wav" too
    EXPECT_EQ(static_cast<std::uint32_t>(-30000), r.width);  // the missing number
    EXPECT_EQ(0, r.linesPerPage);
    EXPECT_EQ(0, r.noStop);       // options and names are not read
    EXPECT_STREQ("", r.soundName);
    EXPECT_EQ(1, r.firstLine);
    EXPECT_EQ(0, r.language);     // language and the .avs numbers stay as cleared
    EXPECT_EQ(0, r.animValue1);
    EXPECT_EQ(0, r.animValue2);
    EXPECT_EQ(Lines{"hello world"}, early.Lines(12));
    EXPECT_EQ("#12     The string is long. (String count=1)\n", early.Report());

    struct Row {
        std::string header;
        std::uint32_t width;
        int linesPerPage, endMark, value4, firstLine;
        Lines lines;
    };
    // The headers have 7, 6, 5 and 3 numbers. A missing end mark, width or value4 is stored as
    // -30000, while a missing linesPerPage shows as 0, and fields behind the missing number stay
    // 0. The 300 letters are read as 249 and 51; with the joining blank they need 301 characters,
    // more than the 299 used when no width is set, so they give two lines.
    const std::vector<Row> rows = {
        {"#12 0 0 0 0 40 3\nx\n", 40, 1, -30000, 0, 1, {"x"}},
        {"#12 0 0 0 0 40\nx\n", 40, 0, 0, 0, 1, {"x"}},
        {"#12 0 0 0 0\n" + std::string(300, 'y') + "\n", static_cast<std::uint32_t>(-30000), 0, 0, 0, 1,
         {std::string(249, 'y'), std::string(51, 'y')}},
        {"#12 7 7\n", 0, 0, 0, -30000, 0, {}},  // no lines: firstLine stays 0
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        CompiledSource db(Header(4, 20) + "first\n" + rows[i].header + Closing());
        ASSERT_TRUE(db.ok);
        r = db.Record(12);
        EXPECT_EQ(kMessageTag, r.tag);
        EXPECT_EQ(rows[i].width, r.width);
        EXPECT_EQ(rows[i].linesPerPage, r.linesPerPage);
        EXPECT_EQ(rows[i].endMark, r.endMark);
        EXPECT_EQ(rows[i].value4, r.value4);
        EXPECT_EQ(rows[i].firstLine, r.firstLine);
        EXPECT_EQ(rows[i].lines, db.Lines(12));
        EXPECT_EQ(1 + rows[i].lines.size(), db.LineCount());
    }
}

TEST(MessageCompiler, FailingWritesStopTheCompilation) {
    // The zero fill in front of message 10 fails: no record behind the gap.
    MemoryOutput dat, str, err;
    dat.failAfter = 0;
    std::string source = Header(10, 20) + "x\n" + Header(3, 20) + "y\n" + Closing();
    EXPECT_FALSE(CompileMessageSource(source.data(), source.size(), &dat, &str, &err));
    EXPECT_EQ(0u, dat.bytes.size());
    // The lines of a message go out before its record, so the line of message 10 is already there
    // when the write to message.dat fails.
    EXPECT_EQ(1u, str.bytes.size() / kMessageLineSize);  // message 3 was never reached

    // A display line that cannot be written.
    MemoryOutput dat2, str2, err2;
    // The first of the three display lines is written and the second fails, so the record is never
    // reached and dat2 stays empty.
    str2.failAfter = 1;
    source = Header(2, 5) + "aaaa bbbb cccc\n" + Closing();
    EXPECT_FALSE(CompileMessageSource(source.data(), source.size(), &dat2, &str2, &err2));
    EXPECT_EQ(0u, dat2.bytes.size());
}

// The compiler's outputs reach the file in large blocks; what the file ends
// up holding is what the unbuffered writes would have left.
TEST(MessageCompiler, BufferedOutputKeepsTheBytes) {
    // The numbers jump up and down, so message.dat is written with gaps and steps back, while
    // message.str only grows at its end and needs a single write.
    std::string source;
    for (int n : {3, 900, 4, 5, 1, 700}) source += Header(n, 12) + "some words for a few lines\n";
    source += Closing();
    MemoryOutput dat, str, err;
    ASSERT_TRUE(CompileMessageSource(source.data(), source.size(), &dat, &str, &err));
    MemoryOutput bufferedDat, bufferedStr;
    BufferedOutput datBuffer(&bufferedDat), strBuffer(&bufferedStr);
    ASSERT_TRUE(CompileMessageSource(source.data(), source.size(), &datBuffer, &strBuffer, &err));
    EXPECT_TRUE(datBuffer.Flush());
    EXPECT_TRUE(strBuffer.Flush());
    EXPECT_EQ(dat.bytes, bufferedDat.bytes);
    EXPECT_EQ(str.bytes, bufferedStr.bytes);
    EXPECT_LT(bufferedDat.writes, dat.writes);
    EXPECT_EQ(1, bufferedStr.writes);

    // message.dat built in memory reaches the file in one write; message.str
    // through a caller's block of a few lines in several.
    std::vector<char> image(kMaxMessageDatSize);
    char lineBlock[2 * kMessageLineSize];
    MemoryOutput imageDat, blockStr;
    ImageOutput datImage(image.data(), kMaxMessageDatSize);
    BufferedOutput strBlock(&blockStr, lineBlock, sizeof lineBlock);
    ASSERT_TRUE(CompileMessageSource(source.data(), source.size(), &datImage, &strBlock, &err));
    EXPECT_EQ(0, imageDat.writes);
    EXPECT_TRUE(datImage.WriteTo(&imageDat));
    EXPECT_TRUE(strBlock.Flush());
    EXPECT_EQ(dat.bytes, imageDat.bytes);
    EXPECT_EQ(str.bytes, blockStr.bytes);
    EXPECT_EQ(1, imageDat.writes);
    // Two lines fit the block, so the writes are half the lines, rounded up by the added 1: 3
    // lines take (3 + 1) / 2 = 2. A block that is only half full goes out in Flush.
    EXPECT_EQ(static_cast<int>((str.bytes.size() / kMessageLineSize + 1) / 2), blockStr.writes);

    // The image holds what fits its block; a write beyond it fails, and so
    // does everything after it.
    char small[8];
    ImageOutput tiny(small, sizeof small);
    EXPECT_EQ(2, tiny.Seek(2));
    EXPECT_EQ(3, tiny.Write("abc", 3));
    // A refused Seek does not count as a failed write, so the image can still be written out. Its
    // length is 2 + 3 = 5, and the two skipped bytes must come out as zeros although small was
    // never initialized.
    EXPECT_GT(0, tiny.Seek(9));
    MemoryOutput tinyFile;
    EXPECT_TRUE(tiny.WriteTo(&tinyFile));
    EXPECT_EQ(std::string("\0\0abc", 5), std::string(tinyFile.bytes.begin(), tinyFile.bytes.end()));
    EXPECT_GT(0, tiny.Write("defg", 4));
    // One byte behind the five written would fit the block of 8; it is refused because the write
    // before it failed.
    EXPECT_GT(0, tiny.Write("d", 1));
    EXPECT_FALSE(tiny.WriteTo(&tinyFile));
    ImageOutput failingImage(small, sizeof small);
    EXPECT_EQ(1, failingImage.Write("x", 1));
    MemoryOutput failingFile;
    failingFile.failAfter = 0;
    EXPECT_FALSE(failingImage.WriteTo(&failingFile));

    // A failing write of the file makes every later write and flush fail.
    MemoryOutput target;
    target.failAfter = 0;
    BufferedOutput failing(&target);
    char block[100] = {};
    // The count returned here says nothing about the file, which is first touched by Flush; only
    // the result of Flush tells the caller of the failure.
    EXPECT_EQ(100, failing.Write(block, 100));  // held
    EXPECT_FALSE(failing.Flush());
    EXPECT_GT(0, failing.Write(block, 100));
    EXPECT_GT(0, failing.Seek(0));
    EXPECT_FALSE(failing.Flush());
    MemoryOutput large;
    BufferedOutput direct(&large);
    // Five bytes more than the buffer's capacity, so it cannot be held whole, yet Write must
    // return the full count and put it behind "abc". The Seek to 1 then replaces the b alone and
    // cuts nothing off.
    std::string big(BufferedOutput::kCapacity + 5, 'b');
    EXPECT_EQ(3, direct.Write("abc", 3));
    EXPECT_EQ(static_cast<std::int32_t>(big.size()), direct.Write(big.data(), static_cast<std::int32_t>(big.size())));
    EXPECT_EQ(1, direct.Seek(1));
    EXPECT_EQ(1, direct.Write("X", 1));
    EXPECT_TRUE(direct.Flush());
    EXPECT_EQ("aXc" + big, std::string(large.bytes.begin(), large.bytes.end()));
}

TEST(MessageCompiler, SourceLinesAsTextModeReadsThem) {
    struct Row {
        std::string source;
        Lines pieces;
    };
    // A carriage return is dropped only in front of a line feed, and Ctrl-Z ends the text. A piece
    // holds at most 249 characters, so 250 letters come as 249 and then one with the line feed.
    // The literal is split after \x1a because c and d are hex digits and would be taken into the
    // escape.
    const std::vector<Row> rows = {
        {"a\r\nb\n", {"a\n", "b\n"}},
        {"a\rb", {"a\rb"}},
        {"ab\x1a" "cd\n", {"ab"}},
        {std::string(250, 'x') + "\n", {std::string(249, 'x'), "x\n"}},
        {"", {}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        SourceLineReader reader(rows[i].source.data(), rows[i].source.size());
        Lines got;
        char line[kSourceReadSize];
        while (reader.Next(line)) got.push_back(line);
        EXPECT_EQ(rows[i].pieces, got);
    }
}
