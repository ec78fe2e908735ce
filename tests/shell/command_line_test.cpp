// The reading of the installer's command line.
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Results of one line don't exclude each other: "/X /S" returns false, yet silent must still be
// true, so every row checks the return value and all five fields.
TEST(CommandLine, ReadsTheOptionsAsWindowsInstallersDo) {
    // Too long for a path to be kept: the row expects folder and logPath empty, not shortened, and
    // only badArgument holds the start of the argument, at most kOptionTextSize - 1 characters.
    const std::string longName(300, 'x');
    struct Row {
        std::string line;
        bool understood;
        bool silent;
        bool help;
        // Expected without its enclosing quotes or trailing blanks. An unquoted /D= takes the rest
        // of the line, so "/D=C:\Games /S" leaves silent false.
        std::string folder;
        std::string logPath;
        // The first argument refused, quotes included: "/X /Y" gives "/X". Empty whenever
        // understood is true.
        std::string badArgument;
    };
    const Row rows[] = {
        {"", true, false, false, "", "", ""},
        {"   ", true, false, false, "", "", ""},
        {"/S", true, true, false, "", "", ""},
        {"-s", true, true, false, "", "", ""},
        {"/?", true, false, true, "", "", ""},
        {"-? /s", true, true, true, "", "", ""},
        {"/D=C:\\Games\\Orvex", true, false, false, "C:\\Games\\Orvex", "", ""},
        {"/S /d=C:\\My Games\\Orvex  ", true, true, false, "C:\\My Games\\Orvex", "", ""},
        {"/S /D=\"C:\\My Games\\Orvex\"", true, true, false, "C:\\My Games\\Orvex", "", ""},
        {"/S \"/D=C:\\My Games\\Orvex\"", true, true, false, "C:\\My Games\\Orvex", "", ""},
        // Last on the line: what follows belongs to the folder.
        {"/D=C:\\Games /S", true, false, false, "C:\\Games /S", "", ""},
        {"/LOG=C:\\run.log /S", true, true, false, "", "C:\\run.log", ""},
        {"-Log=\"C:\\my logs\\run.log\" -S", true, true, false, "", "C:\\my logs\\run.log", ""},
        {"\"/LOG=C:\\my logs\\run.log\"", true, false, false, "", "C:\\my logs\\run.log", ""},
        // Not understood: named as written, the rest still read.
        {"/X /S", false, true, false, "", "", "/X"},
        {"/S /SS", false, true, false, "", "", "/SS"},
        {"S", false, false, false, "", "", "S"},
        {"/S \"two words\"", false, true, false, "", "", "\"two words\""},
        {"/LOG=", false, false, false, "", "", "/LOG="},
        {"/D=", false, false, false, "", "", "/D="},
        {"/D=\"\"", false, false, false, "", "", "/D=\"\""},
        {"/D=C:\\a\"b", false, false, false, "", "", "/D=C:\\a\"b"},
        {"\"/D=C:\\Games\" /S", false, true, false, "", "", "\"/D=C:\\Games\""},
        {"/X /Y", false, false, false, "", "", "/X"},
        {"/LOG=C:\\" + longName, false, false, false, "", "", ("/LOG=C:\\" + longName).substr(0, kOptionTextSize - 1)},
        {"/D=C:\\" + longName, false, false, false, "", "", ("/D=C:\\" + longName).substr(0, kOptionTextSize - 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        InstallerOptions options;
        // The fill holds no zero byte, so a flag or text the call leaves unset can't pass for
        // false or empty, on refused lines too.
        std::memset(&options, 0x5a, sizeof options);  // nothing is left from before
        EXPECT_EQ(ReadCommandLine(row.line.c_str(), &options), row.understood);
        EXPECT_EQ(options.silent, row.silent);
        EXPECT_EQ(options.help, row.help);
        // The text is read up to its NUL, so an unused field must still be ended as an empty
        // string.
        EXPECT_EQ(std::string(options.folder), row.folder);
        EXPECT_EQ(std::string(options.logPath), row.logPath);
        EXPECT_EQ(std::string(options.badArgument), row.badArgument);
    }
}

}  // namespace
