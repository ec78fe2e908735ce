// Configuration files: the folder sections, CdMode, the "[path]" columns and
// prefixes, the table's capacity and the line limits.
#include "tests/paths/paths_fixture.h"

#include "paths/path_config.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "<cwd>" in an expected HdDir stands for the test's folder.
std::string Expand(const std::string& expected, const std::string& cwd) {
    std::string out = expected;
    std::size_t at = out.find("<cwd>");
    if (at != std::string::npos) out.replace(at, 5, cwd);
    return out;
}

const char* const kLineEnds[] = {"LF", "CRLF"};

// A "[path]" line: the name padded to its 19 columns, a separator, the folder.
std::string Line(const std::string& name, const std::string& folder) {
    std::string line = name;
    line.resize(19, ' ');
    return line + "=" + folder + "\n";
}

}  // namespace

TEST_F(PathsTest, FolderSectionsAndCdMode) {
    struct Row {
        std::string ini;  // empty: no file
        std::int32_t primary;
        std::int32_t result;
        const char* cd;
        const char* hd;
        std::int16_t cdMode;
    };
    const std::string x97(97, 'x');
    const std::vector<Row> rows = {
        // CD at a drive root in capitals, hard disk folder on that drive.
        {"[dircd]\nD:\\\n[dirhd]\nD:\\Games\\Orvex\n", 1, 1, "d:\\", "d:\\games\\orvex\\", 1},
        {"[dircd]\nD:\\\n[dirhd]\nC:\\Orvex\n", 1, 1, "d:\\", "c:\\orvex\\", 0},
        {"[dirhd]\nC:\\Orvex\n", 1, 1, "", "c:\\orvex\\", 1},
        {"[dircd]\nd:\\\n", 1, 1, "d:\\", "<cwd>", 0},
        {"[dircd]\nE:\\Disc\nD:\n", 1, 1, "d:", "<cwd>", 0},
        {"  \n \t[DIRCD] \n   Q:\\CD  \n\n[DirHd]\nq:\\cd\\hd\n", 1, 1, "q:\\cd\\", "q:\\cd\\hd\\", 1},
        // A line in brackets that is no key is a value of a folder section.
        {"[dircd]\n[cdrom]\n", 1, 1, "[cdrom]\\", "<cwd>", 0},
        // Lines before the first key and after "[work]" are not used.
        {"c:\\stray\n[dirhd]\nc:\\a\n[work]\n[dirhd]\nc:\\b\n", 1, 1, "", "c:\\a\\", 1},
        // Ctrl-Z ends a file read in text mode.
        {"[dirhd]\nc:\\a\n\x1a[dirhd]\nc:\\b\n", 1, 1, "", "c:\\a\\", 1},
        // Reads of 98 characters: the rest of a longer line is a line of its own.
        {x97 + "x[dirhd]\nc:\\long\n", 1, 1, "", "c:\\long\\", 1},
        {x97 + "[dirhd]\nc:\\long\n", 1, 1, "", "<cwd>", 1},
        // 39 characters fit with the backslash; 40 are refused, not cut.
        {"[dirhd]\nc:\\" + std::string(35, 'h') + "\n", 1, 1, "", nullptr, 1},
        {"[dirhd]\nc:\\" + std::string(36, 'h') + "\n", 1, 0, "", "<cwd>", 1},
        {"[dircd]\nd:\\" + std::string(36, 'c') + "\n", 1, 0, "", "<cwd>", 1},
        // An additional file leaves HdDir, CdDir and CdMode as they were.
        {"[dircd]\nd:\\\n[dirhd]\nd:\\x\n", 0, 1, "k:\\", "c:\\keep\\", 0},
        // A file that does not open: HdDir is the current folder, CdDir empty.
        {"", 1, 0, "", "<cwd>", 1},
        {"", 0, 0, "k:\\", "c:\\keep\\", 0},
    };
    for (const char* ends : kLineEnds) {
        for (std::size_t row = 0; row < rows.size(); ++row) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", " << ends);
            const Row& r = rows[row];
            ResetAllPathState();
            std::strcpy(HdDir, "c:\\keep\\");
            std::strcpy(CdDir, "k:\\");
            std::remove("game.ini");
            if (!r.ini.empty()) WriteTextFile("game.ini", r.ini, std::strcmp(ends, "CRLF") == 0);

            EXPECT_EQ(LoadPathConfig("game.ini", r.primary), r.result);
            EXPECT_STREQ(CdDir, r.cd);
            std::string hd = r.hd ? Expand(r.hd, FolderAsHdDir()) : "c:\\" + std::string(35, 'h') + "\\";
            EXPECT_STREQ(HdDir, hd.c_str());
            EXPECT_EQ(CdMode, r.cdMode);
            EXPECT_EQ(PathTable, nullptr);
        }
    }
}

TEST_F(PathsTest, CurrentFolderThatDoesNotFitHdDir) {
    // c:\op..\ plus this is longer than the 39 characters of HdDir.
    std::string deep = Folder() + "a-rather-long-folder-name\\deeper\\";
    MakeFolders(deep);
    ASSERT_TRUE(SetCurrentDirectoryA(deep.c_str()));
    struct Row {
        const char* ini;
        std::int32_t primary;
        std::int32_t result;
        const char* hd;  // after the call
    };
    const Row rows[] = {
        // The game's ini must then name its hard-disk folder itself.
        {"[dircd]\nd:\\\n", 1, 0, ""},
        {"[dirhd]\nc:\\orvex\n", 1, 1, "c:\\orvex\\"},
        // "hd:" with nothing to stand for is refused, not expanded to nothing.
        {"[path]\na                  =hd:data\\\n", 0, 0, "c:\\keep\\"},
        {"[path]\na                  =data\\\n", 0, 1, "c:\\keep\\"},
        {"[dirhd]\nc:\\p\n[path]\na                  =hd:data\\\n", 0, 1, "c:\\keep\\"},
    };
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        ResetAllPathState();
        std::strcpy(HdDir, "c:\\keep\\");
        WriteTextFile("game.ini", rows[row].ini);
        EXPECT_EQ(LoadPathConfig("game.ini", rows[row].primary), rows[row].result);
        EXPECT_STREQ(HdDir, rows[row].hd);
    }
    ResetAllPathState();
    WriteTextFile("game.ini", "[dirhd]\nc:\\p\n[path]\na                  =hd:data\\\n");
    EXPECT_EQ(LoadPathConfig("game.ini", 1), 1);
    EXPECT_EQ(UsedEntries(), std::vector<std::string>{"a=c:\\p\\data\\"});
}

TEST_F(PathsTest, PathSections) {
    struct Row {
        std::string ini;
        std::int32_t result;
        std::int32_t count;                // PathTableCount
        std::vector<std::string> entries;  // used entries, "name=dir"
        const char* hd = nullptr;          // HdDir afterwards, when given
    };
    const std::string folder59(59, 'f');
    const std::string cd39 = "d:\\" + std::string(35, 'c') + "\\";
    const std::vector<Row> rows = {
        // Fixed columns: 19 for the name, one ignored, the folder from 21 on.
        {"[path]\n"
         "AbcdefghijklmnopqrstUvwxy=Folder\\\n"
         "short\n"
         "Name.DAT           Xdata\\\n"
         "n2                 =  Spaced\\Dir\\  \n"
         "  lead             =x\\\n",
         1, 6,
         {"abcdefghijklmnopqrs=uvwxy=folder\\", "short=", "name.dat=data\\", "n2=spaced\\dir\\",
          "lead=x\\"}},
        // Prefixes, expanded after the line was lower-cased.
        {"[dircd]\nD:\\\n[dirhd]\nC:\\Game\n[path]\n" + Line("a", "hd:data\\") + Line("b", "cd:") +
             Line("c", "cd:cd1\\") + Line("d", "E:\\Other\\") + Line("e", "HD:x\\") + Line("f", "data\\hd:\\"),
         1, 7,
         {"a=c:\\game\\data\\", "b=d:\\", "c=d:\\cd1\\", "d=e:\\other\\", "e=c:\\game\\x\\",
          "f=data\\hd:\\"}},
        // The first definition of a name wins; blank names add nothing.
        {"[path]\n" + Line("a", "x\\") + Line("A", "y\\") + Line("", "z\\"), 1, 4, {"a=x\\"}},
        // Five names and "[work]": six entries. Blank lines count for the size.
        {"[path]\na\nb\nc\nd\ne\n[work]\nf\n", 1, 6, {"a=", "b=", "c=", "d=", "e="}},
        {"[path]\na\nb\n\nc\nd\ne\n[work]\n", 1, 7, {"a=", "b=", "c=", "d=", "e="}},
        // Any "[" ends the section; a line with "[" that is no key is ignored.
        {"[path]\na\nb[x\nc\n[dircd]\nd:\\\n", 1, 2, {"a="}},
        {"[path]\na\n\n[other]\nstray\n[path]\nb\n", 1, 3, {"a=", "b="}},
        // Keys are case-blind and may be surrounded by blanks.
        {"  \n\t[PATH] \nfoo\n", 1, 2, {"foo="}},
        // Reads of 79 characters inside the section.
        {"[path]\n" + Line("a", folder59 + "tail"), 1, 3, {"a=" + folder59, "tail="}},
        {"[path]\n" + Line("a", folder59 + "[x]"), 1, 2, {"a=" + folder59}},
        {"[path]\n" + Line("a", folder59.substr(1) + "[x]"), 1, 1, {}},
        // A second section fills free entries only, keeps the spare free and
        // leaves the file where the section ended ("[dirhd]" is still read).
        {"[path]\na\n\nb\n[dirhd]\nc:\\mid\n[path]\nb\nc\nd\ne\n[dirhd]\nc:\\end\n[path]\nf\n", 1, 4,
         {"a=", "b=", "c="},
         "c:\\end\\"},
        // A folder of more than 79 characters after expansion is refused.
        {"[dircd]\n" + cd39 + "\n[path]\n" + Line("a", "cd:" + std::string(41, 'x')) + "b\n", 0, 3, {}},
        {"[dircd]\n" + cd39 + "\n[path]\n" + Line("a", "cd:" + std::string(40, 'x')) + "b\n", 1, 3,
         {"a=" + cd39 + std::string(40, 'x'), "b="}},
        // A section of blank lines makes no table.
        {"[path]\n\n  \n[work]\n", 1, 0, {}},
    };
    for (const char* ends : kLineEnds) {
        for (std::size_t row = 0; row < rows.size(); ++row) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", " << ends);
            const Row& r = rows[row];
            ResetAllPathState();
            WriteTextFile("game.ini", r.ini, std::strcmp(ends, "CRLF") == 0);
            EXPECT_EQ(LoadPathConfig("game.ini", 1), r.result);
            EXPECT_EQ(PathTableCount, r.count);
            if (r.result == 1) EXPECT_EQ(UsedEntries(), r.entries);
            EXPECT_TRUE(FreeEntriesEmpty());
            if (r.hd) EXPECT_STREQ(HdDir, r.hd);
        }
    }
}

TEST_F(PathsTest, AdditionalFileAfterTheGamesIni) {
    WriteTextFile("game.ini",
                  "[dircd]\nd:\\\n[dirhd]\nc:\\game\n[path]\n"
                  "music.xf           =hd:music\\\n"
                  "\n"
                  "sound.xf           =cd:sound\\\n");
    // Its own folders hold while it is read; the first definition stays.
    WriteTextFile("patch.ini",
                  "[dirhd]\nc:\\patch\n[path]\n"
                  "MUSIC.XF           =hd:moved\\\n"
                  "text.xf            =hd:text\\\n"
                  "extra.xf           =cd:extra\\\n"
                  "[work]\n0 music.xf\n");
    ASSERT_EQ(LoadPathConfig("game.ini", 1), 1);
    ASSERT_EQ(PathTableCount, 4);
    ASSERT_EQ(LoadPathConfig("patch.ini", 0), 1);
    EXPECT_STREQ(HdDir, "c:\\game\\");
    EXPECT_STREQ(CdDir, "d:\\");
    EXPECT_EQ(CdMode, 0);
    EXPECT_EQ(PathTableCount, 4);
    // One free entry besides the spare: "text.xf" takes it, "extra.xf" finds none.
    EXPECT_EQ(UsedEntries(), (std::vector<std::string>{"music.xf=c:\\game\\music\\", "sound.xf=d:\\sound\\",
                                                       "text.xf=c:\\patch\\text\\"}));
    EXPECT_TRUE(FreeEntriesEmpty());

    // The section is left at the line that ended it, also when names were
    // dropped for want of room.
    WriteTextFile("more.ini", "[path]\nnew1\nnew2\n[dirhd]\n");
    std::FILE* f = std::fopen("more.ini", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadPathSection(f, 7), 1);
    EXPECT_EQ(std::ftell(f), 17);
    std::fclose(f);
    EXPECT_EQ(UsedEntries().size(), 3u);
}

TEST_F(PathsTest, AppendBackslashAndReset) {
    struct Row {
        const char* text;
        std::size_t size;
        std::int32_t length;
        const char* after;
    };
    const Row rows[] = {
        {"", 10, 0, ""},          {"C:", 10, 2, "c:"},       {"Games\\", 10, 6, "games\\"},
        {"Abc", 10, 4, "abc\\"},  {"Abcd", 5, -1, "abcd"},  {"Abc", 5, 4, "abc\\"},
    };
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        char buffer[16];
        std::strcpy(buffer, rows[row].text);
        EXPECT_EQ(AppendBackslash(buffer, rows[row].size), rows[row].length);
        EXPECT_STREQ(buffer, rows[row].after);
    }

    WriteTextFile("game.ini", "[dircd]\nd:\\\n[path]\na\n");
    ASSERT_EQ(LoadPathConfig("game.ini", 1), 1);
    std::strcpy(KindDir1, "k1");
    std::strcpy(KindDir2, "k2");
    std::strcpy(KindDir3, "k3");
    std::strcpy(KindDir5, "k5");
    std::strcpy(ResolvedPath, "r");
    PathEntry* table = PathTable;
    ResetPathConfig();
    for (const char* text : {ResolvedPath, KindDir1, KindDir2, KindDir3, KindDir5, CdDir, HdDir}) {
        EXPECT_STREQ(text, "");
    }
    EXPECT_EQ(PathTable, nullptr);
    EXPECT_EQ(PathTableCount, 0);
    EXPECT_EQ(CdMode, 0);
    EXPECT_EQ(CdNumber, 1);
    PathTable = table;  // let the fixture give the block back
    PathTableCount = 2;
}
