// orvex-msg run as a user runs it: the files compile writes, the lookup of
// show with its fallback, and the report of check.
#include "messages/message_records.h"
#include "tests/tools/tool_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tooltest::Outcome;
namespace fs = std::filesystem;

// Message 10 first (message.dat then holds slots 0 to 10), then message 3
// with a word longer than its width of 10, on one page: a report line.
const char kSource[] =
    "#10 0 0 0 0 40 1 0\r\n"
    "Ten is written first.\r\n"
    "#3 0 0 0 0 10 1 0 -c\r\n"
    "Three lines for one page\r\n"
    "#11 0 0 0 0 40 1 0\r\n";

// M runs orvex-msg on files in the test's folder, and the tests read its exit code, its output and
// the files it leaves there.
class MsgTool : public tooltest::ToolTest {
protected:
    Outcome M(const std::vector<std::string>& args) { return Tool(ORVEX_MSG_EXE, args); }
};

TEST_F(MsgTool, CompileWritesTheDatabaseAndItsReport) {
    Put("message.txt", kSource);
    Put("db/message.err", "a report of an earlier compilation\n");
    Outcome run = M({"compile", "message.txt", "db"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Message 10 gives one display line. Message 3 breaks at width 10 into "Three", "lines for"
    // and "one page", since "Three lines" would need 11. The header #11 closes message 3 and is
    // not counted.
    EXPECT_EQ(run.out, "2 messages, 4 display lines, 1 report lines\n");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"db/message.dat", "db/message.err", "db/message.str",
                                                   "message.txt"}));
    std::string dat = Get("db/message.dat");
    // A record has 180 bytes and its place is its number times 180, so the highest number, 10,
    // makes 11 slots.
    ASSERT_EQ(dat.size(), 11u * 180);
    // Slots 0 to 2, 3 * 180 = 540 bytes, belong to no message and stay zero.
    EXPECT_EQ(dat.substr(0, 540), std::string(540, '\0'));
    MessageRecord three;
    std::memcpy(&three, dat.data() + 540, sizeof three);
    EXPECT_EQ(three.tag, 0x1234);
    EXPECT_EQ(three.firstLine, 1);
    EXPECT_EQ(three.lineCount, 3);
    // Each display line takes 305 bytes in message.str, whatever its text.
    EXPECT_EQ(Get("db/message.str").size(), 4u * 305);
    EXPECT_EQ(Get("db/message.err"), "#3      The string is long. (String count=3)\n");

    // A source without a report leaves no message.err behind.
    Put("quiet.txt", "#1 0 0 0 0 40 1 0\r\nQuiet.\r\n#2 0 0 0 0 40 1 0\r\n");
    // Compiles into the same folder, where the report of the first run still lies; it has to go,
    // or it would seem to belong to the new source. message.dat shrinks to slots 0 and 1, so
    // nothing of the earlier database is kept.
    ASSERT_EQ(M({"compile", "quiet.txt", "db"}).code, 0);
    EXPECT_FALSE(Has("db/message.err"));
    EXPECT_EQ(Get("db/message.dat").size(), 2u * 180);
}

// message.dat and message.str are a pair: with writes limited to 4 KiB a
// file, message.dat (360 bytes) could be written but message.str (6,100)
// not, and DIR keeps the old pair with no temporary file behind.
TEST_F(MsgTool, CompileReplacesBothFilesOrNeither) {
    // Two words of 8 characters do not fit into width 10, so the 20 source lines give 20 display
    // lines, and 20 * 305 = 6100 bytes go over the limit.
    std::string source = "#1 0 0 0 0 10 30 0\r\n";
    for (int i = 0; i < 20; ++i) source += "abcdefgh\r\n";
    Put("long.txt", source + "#2 0 0 0 0 40 1 0\r\n");
    Put("db/message.dat", "old dat");
    Put("db/message.str", "old str");
    // The limit counts blocks of 512 bytes, so 8 of them are 4096 bytes. With the signal XFSZ
    // ignored, a write past the limit returns an error to the tool instead of killing it.
    prelude_ = "trap '' XFSZ && ulimit -f 8 && ";
    Outcome run = M({"compile", "long.txt", "db"});
    prelude_.clear();
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("message.str: cannot be written"), std::string::npos) << run.err;
    EXPECT_EQ(Get("db/message.dat"), "old dat");
    EXPECT_EQ(Get("db/message.str"), "old str");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"db/message.dat", "db/message.str", "long.txt"}));
    // The same source compiles once the limit is gone, so the failure above came from the limit
    // and not from the text.
    ASSERT_EQ(M({"compile", "long.txt", "db"}).code, 0);
    EXPECT_EQ(Get("db/message.dat").size(), 2u * 180);
    EXPECT_EQ(Get("db/message.str").size(), 20u * 305);
}

TEST_F(MsgTool, ShowLooksUpAsTheGameDoes) {
    Put("message.txt", kSource);
    Put("with4999.txt", std::string(kSource) + "Never written.\r\n#4999 0 0 0 0 30 1 0\r\nNo such message.\r\n#1 0 0 0 0 5 1 0\r\n");
    ASSERT_EQ(M({"compile", "message.txt", "."}).code, 0);
    fs::create_directories(dir_ / "fb");
    ASSERT_EQ(M({"compile", "with4999.txt", "fb"}).code, 0);

    // A database whose message.str is missing, or cut short before the
    // last line of message 3, is damaged input.
    std::string str = Get("message.str");
    Put("nostr/message.dat", Get("message.dat"));
    Put("cut/message.dat", Get("message.dat"));
    Put("cut/message.str", str.substr(0, str.size() - 1));

    Outcome three = M({"show", ".", "3"});
    EXPECT_EQ(three.code, 0) << three.err;
    EXPECT_NE(three.out.find("message 3\n"), std::string::npos) << three.out;
    EXPECT_NE(three.out.find("|  Three   |\n|lines for |\n| one page |\n"), std::string::npos) << three.out;

    struct Row {
        const char* dir;
        const char* number;
        int code;
        const char* out;  // part of stdout, or of stderr when the code is not 0
    };
    const Row rows[] = {
        {".", "10", 0, "|Ten is written first.|\n"},
        {"fb", "7", 0, "message 7 is absent; message 4999 stands in\nmessage 4999\n"},
        {"fb", "70000", 0, "message 4999 stands in"},
        {".", "7", 1, "no message 7 and no fallback message 4999"},
        {".", "0", 1, "no message 0"},
        {".", "-3", 1, "no message -3"},
        {".", "3x", 2, "\"3x\" is not a message number"},
        {"nowhere", "3", 2, "cannot be opened"},
        {"nostr", "3", 2, "message.str: cannot be opened"},
        {"cut", "3", 2, "message.str ends before line 3"},
        {"cut", "7", 1, "no message 7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.dir) + " " + row.number);
        Outcome run = M({"show", row.dir, row.number});
        EXPECT_EQ(run.code, row.code);
        const std::string& text = row.code == 0 ? run.out : run.err;
        EXPECT_NE(text.find(row.out), std::string::npos) << text;
    }
}

TEST_F(MsgTool, CheckPrintsTheReport) {
    Put("long.txt", kSource);
    Put("fine.txt", "#1 0 0 0 0 40 1 0\r\nFine.\r\n#2 0 0 0 0 40 1 0\r\n");
    Outcome bad = M({"check", "long.txt"});
    // A report line makes check fail with 1, a source without one gives 0, and a source that
    // cannot be opened gives 2.
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out,
              "#3      The string is long. (String count=3)\n"
              "long.txt: 2 messages, 4 display lines, 1 report lines\n");
    Outcome good = M({"check", "fine.txt"});
    EXPECT_EQ(good.code, 0);
    EXPECT_EQ(good.out, "fine.txt: 1 messages, 1 display lines, 0 report lines\n");
    EXPECT_EQ(M({"check", "none.txt"}).code, 2);
    // check only prints: no database and no message.err appear beside the sources.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"fine.txt", "long.txt"}));
    for (const char* command : {"compile", "show", "check"}) {
        SCOPED_TRACE(command);
        Outcome help = M({command, "--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: orvex-msg ") + command, 0), 0u);
    }
}

}  // namespace
