// orvex-pack make and compare on installs written as files: the patch files
// it generates, the version check it picks, the refusals of what the
// installer cannot express (each with its message, and nothing written), and
// the capacity read from the stub. Whole installer runs of made patches are
// the end-to-end scenarios (tests/e2e/make_scenarios_test.cpp).
#include "tests/tools/change_list_oracle.h"
#include "tests/tools/install_fixture.h"
#include "tests/tools/update_pairs.h"
#include "tests/tools/tool_run.h"
#include "tools/orvex-pack/pack_area.h"

#include "payload/payload_format.h"
#include "payload/payload_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using installtest::Files;
using installtest::Game;
using installtest::Pseudo;
using tooltest::Outcome;
namespace fs = std::filesystem;

// A stand-in program file with one unfilled area of areaSize bytes.
std::string Stub(std::size_t areaSize) {
    // The area opens with "Begin" and closes with "End" and its zero byte, dots between, so
    // areaSize must be at least 9. The 3000 bytes in front fix the area's offset, which the tests
    // below pass to MadePatch::Open and expect from ReadArea.
    std::string area(areaSize, '.');
    std::memcpy(&area[0], "Begin", 5);
    std::memcpy(&area[areaSize - 4], "End", 4);
    return Pseudo(3000, 1) + area + Pseudo(517, 2);
}

// Works in dir_, with the installs in old and new, and hands the tool names relative to that
// folder. The stub put here has an area of the default size; tests that need another put their own
// beside it.
class Make : public tooltest::ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        Put("stub.exe", Stub(payload::kDefaultAreaSize));
    }

    // Builds the stock kind of patch. The options in more go last, after the fixed arguments.
    Outcome RunMake(const Files& oldFiles, const Files& newFiles, std::vector<std::string> more = {}) {
        installtest::WriteInstall(dir_ / "old", oldFiles);
        installtest::WriteInstall(dir_ / "new", newFiles);
        std::vector<std::string> args = {"make", "old", "new", "--stock", "--stub", "stub.exe", "-o", "out.exe"};
        args.insert(args.end(), more.begin(), more.end());
        return Tool(ORVEX_PACK_EXE, args);
    }

    // The entries of the made installer, by name.
    std::map<std::string, std::string> Payload() {
        // Reads whatever out.exe the latest run wrote, so it must be called before another run
        // replaces that file. The state is checked with EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        std::string exe = Get("out.exe");
        orvexpack::FoundArea area = orvexpack::ReadArea(orvexpack::Bytes(exe.begin(), exe.end()), ORVEX_PAYLOAD_KEY_TEXT);
        EXPECT_EQ(area.state, orvexpack::AreaState::kFilled) << area.problem;
        std::map<std::string, std::string> entries;
        for (const auto& e : area.entries) entries[e.name] = std::string(e.data.begin(), e.data.end());
        return entries;
    }
};

// One change of each sort the stock patch can carry: an archive entry that grows from 12000 to
// 14500 bytes, a changed program, a new file in an existing folder and one changed message. The 14
// is the length of "Press any key."; the database is compiled again afterwards so that it still
// matches message.txt.
Files NewGame() {
    Files files = Game();
    files["data\\gfx.xf"] = installtest::Gfx(Pseudo(14500, 12));
    files["orvex.exe"] = "MZ game executable 1.1";
    files["data\\notes.txt"] = "New notes.\r\n";
    std::string messages = installtest::kMessages;
    messages.replace(messages.find("Press any key."), 14, "Press any key to start.");
    installtest::SetMessages(files, messages);
    return files;
}

TEST_F(Make, GeneratedFilesCarryEveryChange) {
    Outcome run = RunMake(Game(), NewGame(), {"--keep", "kept"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The new palette.bin travels as entry pm1-palette.bin of patch.mul. The [path] line makes
    // that name known, patch.dat assigns it to patch.mul, and the '0' line puts it in place of
    // palette.bin. The '1' line checks message 2 by OLD's text, not NEW's.
    EXPECT_EQ(Get("kept/patch.ini"),
              "[path]\r\n"
              "pm1-palette.bin     hd:\r\n"
              "[work]\r\n"
              "0 pm1-palette.bin palette.bin\r\n"
              "1 patchmsg.txt #2 Press any key.\r\n");
    EXPECT_EQ(Get("kept/patch.dat"), patchtest::Assignment("pm1-palette.bin", "patch.mul"));
    std::map<std::string, std::string> payload = Payload();
    // The map hands out its names sorted, so the list below is in that order. Unchanged files such
    // as readme.txt and data\map.xf must not appear in it.
    std::vector<std::string> names;
    for (const auto& [name, content] : payload) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"data\\notes.txt", "orvex.exe", "patch.dat", "patch.ini", "patch.mul",
                                               "patchmsg.txt"}));
    EXPECT_EQ(payload["patch.ini"], Get("kept/patch.ini"));
    EXPECT_EQ(payload["patch.mul"], Get("kept/patch.mul"));
    // The message source travels whole, not just the message that changed.
    EXPECT_EQ(payload["patchmsg.txt"], NewGame()["message.txt"]);
    EXPECT_EQ(payload["orvex.exe"], "MZ game executable 1.1");
    XFileHeader mul = patchtest::HeaderOf(payload["patch.mul"]);
    EXPECT_EQ(patchtest::SlotName(payload["patch.mul"], 0), "pm1-palette.bin");
    EXPECT_EQ(payload["patch.mul"].substr(mul.slots[0].start, mul.slots[0].size), Pseudo(14500, 12));

    // The plan's rows as --json gives them.
    struct Row {
        const char* target;
        int changed, added, removed;
        const char* travels;
        const char* note;
    };
    // The targets and notes are written as they stand in the JSON text, with backslashes and
    // quotes escaped there: data\gfx.xf prints with two backslashes, which takes four in the C++
    // literal.
    const Row rows[] = {
        {"data\\\\gfx.xf", 1, 0, 0, "'0' line", "'0' line from patch.mul entry pm1-palette.bin"},
        {"message database", 1, 0, 0, "'1' line", "'1' line from patchmsg.txt, check #2 \\\"Press any key.\\\""},
        {"data\\\\notes.txt", 0, 1, 0, "payload file", ""},
        {"orvex.exe", 1, 0, 0, "payload file", ""},
        {"(the patch's own files)", 0, 0, 0, "payload files", "patch.ini, patch.dat, patch.mul"},
    };
    Outcome json = RunMake(Game(), NewGame(), {"--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        // The row is compared as one string, so the order and spacing of the fields are checked
        // along with their values. The closing brace is left off and whatever follows the note is
        // not pinned.
        std::string expected = std::string("{\"target\": \"") + row.target + "\", \"changed\": " +
                               std::to_string(row.changed) + ", \"added\": " + std::to_string(row.added) +
                               ", \"removed\": " + std::to_string(row.removed) + ", \"moved\": 0, \"travels\": \"" +
                               row.travels + "\", \"note\": \"" + row.note + "\"";
        EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n" << json.out;
    }
    // From the first run, the one without --json. The number of bytes used follows from the sizes
    // of the files and messages above, so a change to Game or NewGame moves it.
    EXPECT_NE(run.out.find("\npayload: 41381 of 600584 bytes"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("readme"), std::string::npos) << run.out;
}

// The version check: a message of OLD that NEW changes or drops, the start
// of its first display line, cut to fit the script line.
TEST_F(Make, VersionCheckTellsOldFromNew) {
    // Longer than a script line can take. The expected line is 98 characters: "1 patchmsg.txt #1 "
    // uses 18 of them, which leaves 80 of the 120 letters.
    const std::string longLine(120, 'w');
    struct Row {
        const char* what;
        std::string oldSource;
        std::string newSource;
        std::string line;  // the '1' line
    };
    // The check text has to be missing from NEW where possible. "Press" is also the start of
    // "Press any key", so that message would pass in both installs and #2 is picked. "Abc defgh"
    // breaks after "Abc" at a width of 5, and with just the second line changed the check falls
    // back to the first usable message, though it holds in NEW too. With no message in OLD the
    // line names a number and no text.
    const Row rows[] = {
        {"first changed message", installtest::kMessages,
         std::string(installtest::kMessages).replace(std::string(installtest::kMessages).find("Missing"), 7, "Absent"),
         "1 patchmsg.txt #4999 Missing message."},
        {"a line NEW only extends does not tell the two apart",
         "#1 0 0 0 0 40 1 0\r\nPress\r\n#2 0 0 0 0 40 1 0\r\nTwo.\r\n#9 0 0 0 0 40 1 0\r\n",
         "#1 0 0 0 0 40 1 0\r\nPress any key\r\n#2 0 0 0 0 40 1 0\r\nZwei.\r\n#9 0 0 0 0 40 1 0\r\n",
         "1 patchmsg.txt #2 Two."},
        {"a dropped message",
         "#1 0 0 0 0 40 1 0\r\nOne.\r\n#2 0 0 0 0 40 1 0\r\nTwo.\r\n#9 0 0 0 0 40 1 0\r\n",
         "#1 0 0 0 0 40 1 0\r\nOne.\r\n#9 0 0 0 0 40 1 0\r\n", "1 patchmsg.txt #2 Two."},
        {"only a later line changes: the first usable message",
         "#1 0 0 0 0 5 1 0\r\nAbc defgh\r\n#9 0 0 0 0 40 1 0\r\n",
         "#1 0 0 0 0 5 1 0\r\nAbc xyz\r\n#9 0 0 0 0 40 1 0\r\n", "1 patchmsg.txt #1 Abc"},
        {"a centred first line cannot be checked",
         "#1 0 0 0 0 20 1 0 -c\r\nCentred\r\n#2 0 0 0 0 40 1 0\r\nPlain.\r\n#9 0 0 0 0 40 1 0\r\n",
         "#1 0 0 0 0 20 1 0 -c\r\nMoved\r\n#2 0 0 0 0 40 1 0\r\nPlain.\r\n#9 0 0 0 0 40 1 0\r\n",
         "1 patchmsg.txt #2 Plain."},
        {"a long line is cut to the script line",
         "#1 0 0 0 0 200 1 0\r\n" + longLine + "\r\n#9 0 0 0 0 40 1 0\r\n",
         "#1 0 0 0 0 200 1 0\r\nShort.\r\n#9 0 0 0 0 40 1 0\r\n",
         "1 patchmsg.txt #1 " + std::string(98 - 18, 'w')},
        {"OLD without messages", "", "#1 0 0 0 0 40 1 0\r\nFirst.\r\n#9 0 0 0 0 40 1 0\r\n", "1 patchmsg.txt #1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both installs start from the same game, so the messages are their one difference.
        // patch.ini then has no [path] section, just the '1' line under [work], and no patch.mul
        // is made.
        Files oldFiles = Game(), newFiles = Game();
        installtest::SetMessages(oldFiles, row.oldSource);
        installtest::SetMessages(newFiles, row.newSource);
        Outcome run = RunMake(oldFiles, newFiles, {"--keep", "kept"});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(Get("kept/patch.ini"), "[work]\r\n" + row.line + "\r\n");
        EXPECT_EQ(Payload().count("patch.mul"), 0u);
    }
}

// Changes a '0' line cannot carry travel as whole archives.
TEST_F(Make, WholeArchiveWhereNoLineReaches) {
    struct Row {
        const char* what;
        std::string oldGfx;
        std::string newGfx;
        const char* reason;
    };
    // A '0' line replaces one existing entry, which each row breaks in its own way: two entries
    // differ, an entry is new, OLD's archive is already marked (the true passed to BuildArchive),
    // or the entry is called extra, a name that neither Game's Orvex.ini nor its multigen.dat
    // mentions.
    const Row rows[] = {
        {"two changed entries", installtest::Gfx(),
         patchtest::BuildArchive({{"sprite.bin", Pseudo(401, 1)}, {"palette.bin", Pseudo(12000, 9)}}), "several changes; the patch mark allows one '0' line per archive and run"},
        {"an added entry", installtest::Gfx(),
         patchtest::BuildArchive({{"sprite.bin", Pseudo(400, 1)}, {"palette.bin", Pseudo(12000, 2)}, {"new.bin", "n"}}),
         "an entry added or removed"},
        {"a marked archive", patchtest::BuildArchive({{"sprite.bin", Pseudo(400, 1)}, {"palette.bin", Pseudo(12000, 2)}}, true),
         installtest::Gfx(Pseudo(100, 5)), "OLD's archive carries the patch mark"},
        {"an entry that is no logical name", patchtest::BuildArchive({{"sprite.bin", Pseudo(400, 1)}, {"extra", "a"}}),
         patchtest::BuildArchive({{"sprite.bin", Pseudo(400, 1)}, {"extra", "b"}}), "extra is no logical name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Files oldFiles = Game(), newFiles = Game();
        oldFiles["data\\gfx.xf"] = row.oldGfx;
        newFiles["data\\gfx.xf"] = row.newGfx;
        Outcome run = RunMake(oldFiles, newFiles, {"--keep", "kept"});
        ASSERT_EQ(run.code, 0) << run.err;
        Outcome json = RunMake(oldFiles, newFiles, {"--json"});
        // The note's start and the row's reason are searched for separately, since the reason is
        // the tail of the note.
        EXPECT_NE(json.out.find("\"note\": \"payload file data\\\\gfx.xf, the whole archive: "), std::string::npos)
            << json.out;
        EXPECT_NE(json.out.find(row.reason), std::string::npos) << json.out;
        // The kept folder comes from the first run and out.exe from the --json run, which wrote it
        // last; both were made from the same installs. With no '0' or '1' line to write, [work]
        // stands alone and patch.dat is empty.
        EXPECT_EQ(Payload()["data\\gfx.xf"], row.newGfx);
        EXPECT_EQ(Get("kept/patch.ini"), "[work]\r\n");
        EXPECT_EQ(Get("kept/patch.dat"), "");
    }
}

TEST_F(Make, RefusalsNameTheirReasonAndWriteNothing) {
    // The room is the area less 17 bytes: 30000 - 17 = 29983.
    Put("small.exe", Stub(30000));  // room for 29983 bytes of entries
    struct Row {
        const char* what;
        void (*change)(Files& oldFiles, Files& newFiles);
        const char* stub;
        const char* message;
    };
    // Each change is a plain function pointer, so the lambdas cannot capture anything. The message
    // is the start of the refusal, up to where its wording is of interest. The 29950 bytes of
    // big.bin would fit in 29983 by themselves, with 33 to spare; what has to travel with them
    // does not.
    const Row rows[] = {
        {"a removed file", [](Files& o, Files&) { o["data\\old.txt"] = "gone"; }, "stub.exe",
         "removed file: data\\old.txt is in OLD but not in NEW"},
        {"several changes that do not fit whole",
         [](Files&, Files& n) {
             // Two changed entries would normally send the archive whole, as in
             // WholeArchiveWhereNoLineReaches. The small stub has no room for that, so the refusal
             // lists the entries and why no line could carry them.
             n["data\\map.xf"] = patchtest::BuildArchive({{"town.map", Pseudo(5000, 7)}, {"castle.map", Pseudo(7000, 8)}});
         },
         "small.exe", "archive data\\map.xf has castle.map changed, town.map changed (several changes"},
        {"a name too long for its field", [](Files&, Files& n) { n["data\\a-long-file-name.txt"] = "x"; }, "stub.exe",
         "a name that does not fit its field: data\\a-long-file-name.txt"},
        // The installer would write it under the code page's reading of its bytes.
        {"a name beyond printable ASCII", [](Files&, Files& n) { n["Lisez-moi \xc3\xa9.txt"] = "x"; }, "stub.exe",
         "a name that does not fit its field: Lisez-moi \xc3\xa9.txt cannot be a payload file (name \"Lisez-moi "
         "\xc3\xa9.txt\": name with a character that is not printable ASCII"},
        {"a payload over the capacity", [](Files&, Files& n) { n["big.bin"] = Pseudo(29950, 3); }, "small.exe",
         "a payload over the capacity: the patch takes"},
        {"a folder the installer cannot write into", [](Files&, Files& n) { n["maps\\x.txt"] = "x"; }, "stub.exe",
         "folder maps of maps\\x.txt is not in OLD"},
        {"no room for patch.ini's names",
         [](Files& o, Files& n) {
             // GameIni normally ends with two blank lines in [path], the room for patch.ini's
             // names. Here there are none, in both installs alike so that Orvex.ini is no change
             // of its own. One entry changed in each of two archives needs two names.
             o["Orvex.ini"] = n["Orvex.ini"] = installtest::GameIni(0);
             n["data\\gfx.xf"] = installtest::Gfx(Pseudo(100, 5));
             n["data\\map.xf"] = installtest::Map(Pseudo(100, 6));
         },
         "stub.exe", "NEW's Orvex.ini leaves room for 0 names of patch.ini in its first [path] section; the patch needs 2"},
        {"messages without a source",
         [](Files& o, Files& n) {
             // SetMessages also puts message.txt into NEW, so the erasing comes after it. It is
             // erased from both installs; gone from NEW alone, it would also be a removed file,
             // which has a refusal of its own.
             installtest::SetMessages(n, "#1 0 0 0 0 40 1 0\r\nOther.\r\n#9 0 0 0 0 40 1 0\r\n");
             o.erase("message.txt");
             n.erase("message.txt");
         },
         "stub.exe", "the message database changed, but NEW has no message.txt"},
        {"a database that is not its source's",
         [](Files&, Files& n) { n["message.txt"] = "#1 0 0 0 0 40 1 0\r\nOther.\r\n#9 0 0 0 0 40 1 0\r\n"; },
         "stub.exe", "NEW's message.dat and message.str are not what its message.txt compiles to"},
        {"a marked database",
         [](Files& o, Files& n) {
             // "02" in the first two bytes of message.dat is the mark a message update leaves
             // behind. NEW's messages must differ as well, or there would be no database change to
             // refuse.
             o["message.dat"].replace(0, 2, "02");
             installtest::SetMessages(n, "#1 0 0 0 0 40 1 0\r\nOther.\r\n#9 0 0 0 0 40 1 0\r\n");
         },
         "stub.exe", "OLD's message database carries the patch mark"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Files oldFiles = Game(), newFiles = Game();
        row.change(oldFiles, newFiles);
        // What an earlier row or run left must go first, or the checks below that nothing was
        // written would be about old files.
        fs::remove_all(dir_ / "kept");
        fs::remove(dir_ / "out.exe");
        installtest::WriteInstall(dir_ / "old", oldFiles);
        installtest::WriteInstall(dir_ / "new", newFiles);
        Outcome run =
            Tool(ORVEX_PACK_EXE, {"make", "old", "new", "--stock", "--stub", row.stub, "-o", "out.exe", "--keep", "kept"});
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find(std::string("orvex-pack: refused: ") + row.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
        EXPECT_FALSE(Has("out.exe"));
        EXPECT_FALSE(Has("kept"));
        // A refusal must not leave a half-made file under a temporary name either.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        }
    }

    // A review folder that cannot be made is refused before the installer
    // is written.
    Put("kept", "a file, not a folder");
    // kept is now a plain file, so the folder of that name cannot be made. The changed program
    // gives the run something to pack, and the refusal is then about the folder alone.
    Files newFiles = Game();
    newFiles["orvex.exe"] = "MZ game executable 1.1";
    Outcome run = RunMake(Game(), newFiles, {"--keep", "kept"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("kept: cannot be made a folder"), std::string::npos) << run.err;
    EXPECT_FALSE(Has("out.exe"));
}

// The room is what the stub's area holds, whatever its build; list and
// extract find a filled area of another size through the capacity mark.
TEST_F(Make, CapacityComesFromTheStub) {
    // Any size other than the default will do: the reads below depend on the two being different.
    const std::size_t areaSize = 40000;
    std::string stub = Stub(areaSize);
    Put("small.exe", stub);
    Files newFiles = Game();
    newFiles["orvex.exe"] = "MZ game executable 1.1";
    installtest::WriteInstall(dir_ / "old", Game());
    installtest::WriteInstall(dir_ / "new", newFiles);
    Outcome run = Tool(ORVEX_PACK_EXE, {"make", "old", "new", "--stock", "--stub", "small.exe", "-o", "out.exe"});
    ASSERT_EQ(run.code, 0) << run.err;
    // 40000 - 17 gives a room of 39983 bytes.
    EXPECT_NE(run.out.find(" of " + std::to_string(areaSize - 17) + " bytes"), std::string::npos) << run.out;

    std::string exe = Get("out.exe");
    orvexpack::Bytes bytes(exe.begin(), exe.end());
    // The same bytes are read twice. Looking for an area of the default size finds none; told the
    // real size, ReadArea finds it filled, at the offset where Stub put it.
    EXPECT_EQ(orvexpack::ReadArea(bytes, ORVEX_PAYLOAD_KEY_TEXT).state, orvexpack::AreaState::kMissing);
    orvexpack::FoundArea area = orvexpack::ReadArea(bytes, ORVEX_PAYLOAD_KEY_TEXT, areaSize);
    ASSERT_EQ(area.state, orvexpack::AreaState::kFilled) << area.problem;
    EXPECT_EQ(area.integrity, payload::IntegrityState::kHolds);
    EXPECT_EQ(area.offset, 3000u);

    // With the mark a build carries, list reads it without being told.
    Put("marked.exe", exe + std::string("OrvexPayloadCapacity=40000") + '\0');
    // The mark was appended behind the program, outside the area, with a zero byte to end it. list
    // takes the size 40000 from there, where the plain read above had to be told.
    Outcome list = Tool(ORVEX_PACK_EXE, {"list", "marked.exe"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("orvex.exe"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("integrity record holds"), std::string::npos) << list.out;
}

TEST_F(Make, CompareTellsWhetherInstallsReadTheSame) {
    installtest::WriteInstall(dir_ / "a", Game());
    Files same = Game();
    // The same two entries in the other order and with the patch mark, a patch.ini left behind and
    // no message.txt: differences in the files that change nothing the game reads, so compare must
    // not report them.
    same["data\\gfx.xf"] = patchtest::BuildArchive({{"palette.bin", Pseudo(12000, 2)}, {"sprite.bin", Pseudo(400, 1)}}, true);
    same["patch.ini"] = "[work]\r\n";
    same.erase("message.txt");
    installtest::WriteInstall(dir_ / "b", same);
    installtest::WriteInstall(dir_ / "c", NewGame());

    // The exit status tells the cases apart: 0 for installs that read the same, 1 for a
    // difference. A refusal by make gives 2.
    Outcome equal = Tool(ORVEX_PACK_EXE, {"compare", "b", "a"});
    EXPECT_EQ(equal.code, 0) << equal.out << equal.err;
    EXPECT_EQ(equal.out, "b reads as a\n");
    Outcome differ = Tool(ORVEX_PACK_EXE, {"compare", "a", "c"});
    EXPECT_EQ(differ.code, 1);
    // The files come in the order of their names and the database last. An archive's line names
    // the entry that changed, not just the archive.
    EXPECT_EQ(differ.out,
              "differs: data\\gfx.xf: palette.bin changed\n"
              "differs: data\\notes.txt (new)\n"
              "differs: orvex.exe (changed)\n"
              "differs: message database: 1 changed, 0 added, 0 removed\n");
    for (const char* command : {"make", "compare"}) {
        SCOPED_TRACE(command);
        Outcome help = Tool(ORVEX_PACK_EXE, {command, "--help"});
        EXPECT_EQ(help.code, 0);
        // rfind with position 0 can match at the very start or nowhere, so the usage line must
        // come first in the output.
        EXPECT_EQ(help.out.rfind(std::string("usage: orvex-pack ") + command, 0), 0u);
    }
}

// The change list, made from each pair of the update table, read back as
// the installer reads it and applied by the list's rules: every old install
// becomes NEW, logical file by logical file; the third version is refused,
// naming the targets it holds in neither state, and is left as it was.
class ChangeListMake : public Make {
protected:
    // Writes the OLD installs as old0, old1 and so on, in the order of pair.olds, and puts NEW
    // last on the command line, since make takes the last folder as NEW. Without --stock the
    // result is a change-list patch. Tests that read the plan rely on these folder names, which
    // stand in it as the versions.
    Outcome MakePair(const installtest::UpdatePair& pair, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"make"};
        for (std::size_t i = 0; i < pair.olds.size(); ++i) {
            installtest::WriteInstall(dir_ / ("old" + std::to_string(i)), pair.olds[i]);
            args.push_back("old" + std::to_string(i));
        }
        installtest::WriteInstall(dir_ / "new", pair.newFiles);
        args.insert(args.end(), {"new", "--stub", "stub.exe", "-o", "out.exe", "--from-version", "1.0", "--to-version", "1.1"});
        args.insert(args.end(), more.begin(), more.end());
        return Tool(ORVEX_PACK_EXE, args);
    }
};

// In lower case, because Logical compares them with lower-cased file names; an archive spelt
// otherwise would be compared as a plain file, byte for byte.
const std::vector<std::string> kArchives = {"data\\gfx.xf", "data\\map.xf"};

TEST_F(ChangeListMake, EveryOldInstallBecomesNew) {
    for (const installtest::UpdatePair& pair : installtest::UpdatePairs()) {
        SCOPED_TRACE(pair.name);
        // Starts each pair from an empty folder, so that a second OLD or a kept folder of the pair
        // before cannot slip in. That also removes the stub SetUp made, which is why it is put
        // again.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Put("stub.exe", Stub(payload::kDefaultAreaSize));
        Outcome run = MakePair(pair, {"--keep", "kept"});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        oracle::MadePatch patch;
        ASSERT_TRUE(patch.Open(Get("out.exe"), 3000, payload::kDefaultAreaSize));
        // The list in the review folder must be the very bytes that travel in the installer.
        EXPECT_EQ(Get("kept/changes"), patch.ListBytes());
        EXPECT_STREQ(patch.List().FromVersion(), "1.0");
        EXPECT_STREQ(patch.List().ToVersion(), "1.1");
        for (std::size_t i = 0; i < pair.olds.size(); ++i) {
            SCOPED_TRACE(i);
            Files game = pair.olds[i];
            EXPECT_EQ(patch.Apply(game), "");
            // Compared as the game reads it: the oracle rebuilds archives and marks the database,
            // so the files themselves may differ from NEW's.
            EXPECT_TRUE(installtest::Logical(game, kArchives) == installtest::Logical(pair.newFiles, kArchives));
            EXPECT_EQ(patch.Apply(game), "") << "a second run finds every target changed";
            // The same version as an earlier patch left it: its database marked.
            Files patched = pair.olds[i];
            // The mark alters the bytes of message.dat and with them its hash, so the list must
            // hold the marked database as an old state of its own beside the plain one.
            if (patched.count("message.dat")) patched["message.dat"].replace(0, 2, "02");
            EXPECT_EQ(patch.Apply(patched), "");
            EXPECT_TRUE(installtest::Logical(patched, kArchives) == installtest::Logical(pair.newFiles, kArchives));
        }
        // Applied to a copy, so that pair.third is still there to show that the refusal left the
        // install as it was.
        Files third = pair.third;
        EXPECT_EQ(patch.Apply(third), pair.thirdNames);
        EXPECT_TRUE(third == pair.third);
    }
}

// What the plan says each pair's changes travel as (--json).
TEST_F(ChangeListMake, PlanSaysHowEachChangeTravels) {
    // Keyed by the names in the update table. The lookup below uses at(), so a pair added to the
    // table without a row here makes the test fail with an exception. Most texts stop before the
    // end of their JSON object, which leaves the later fields free. In TwoOldVersions the old
    // palette.bin has 12000 bytes in one version and 13000 in the other, yet both sources name
    // content-00001.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"SeveralChangesInOneArchive", {"{\"target\": \"data\\\\map.xf\", \"changed\": 2, \"added\": 0, \"removed\": 0"}},
        {"EntriesAddedAndRemoved", {"{\"target\": \"data\\\\gfx.xf\", \"changed\": 0, \"added\": 1, \"removed\": 1"}},
        {"RemovedFile", {"{\"target\": \"readme.txt\", \"changed\": 0, \"added\": 0, \"removed\": 1, \"moved\": 0, "
                         "\"travels\": \"removed\""}},
        {"NewFolder", {"{\"target\": \"levels\\\\one.lvl\", \"changed\": 0, \"added\": 1"}},
        {"MarkedArchive", {"{\"target\": \"data\\\\gfx.xf\", \"changed\": 2"}},
        {"ChangedExecutable", {"{\"target\": \"orvex.exe\", \"changed\": 1, \"added\": 0, \"removed\": 0, \"moved\": 0, "
                               "\"travels\": \"delta\""}},
        {"MovedEntry", {"{\"name\": \"castle.map\", \"change\": \"moved\", \"travels\": \"moved\"",
                        "{\"name\": \"castle.map\", \"change\": \"removed\", \"travels\": \"removed\""}},
        {"Messages", {"{\"target\": \"message database\", \"changed\": 1, \"added\": 1, \"removed\": 0"}},
        {"FileOnlyOneOldHas", {"{\"target\": \"Docs\\\\Only In 1.1.txt\", \"changed\": 0, \"added\": 0, \"removed\": 1"}},
        {"DamagedOldArchive", {"{\"target\": \"data\\\\map.xf\", \"changed\": 1, \"added\": 0, \"removed\": 0, "
                               "\"moved\": 0, \"travels\": \"delta\""}},
        {"TwoOldVersions",
         {"\"shares\": [\n    {\"version\": \"old0\", ", "\n    {\"version\": \"old1\", ",
          // town.map is one state in both old versions: one source serves both;
          // palette.bin is two, and its content travels once.
          "{\"name\": \"town.map\", \"change\": \"changed\", \"travels\": \"stored\", \"old_size\": 5000, "
          "\"new_size\": 5200, \"bytes\": 5200, \"sources\": [{\"versions\": [\"old0\", \"old1\"], \"present\": true",
          "\"sources\": [{\"versions\": [\"old0\"], \"present\": true, \"old_size\": 12000, \"travels\": \"stored\", "
          "\"item\": \"content-00001\", \"stored\": 14500}, {\"versions\": [\"old1\"], \"present\": true, "
          "\"old_size\": 13000, \"travels\": \"stored\", \"item\": \"content-00001\""}},
    };
    for (const installtest::UpdatePair& pair : installtest::UpdatePairs()) {
        SCOPED_TRACE(pair.name);
        Outcome run = MakePair(pair, {"--json"});
        ASSERT_EQ(run.code, 0) << run.err;
        for (const std::string& text : expected.at(pair.name)) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        // Sending an archive whole is the stock patch's way out; a change list works entry by
        // entry and must not fall back to it.
        EXPECT_EQ(run.out.find("\"travels\": \"whole archive"), std::string::npos);
    }
}

// list checks every item of a made change-list patch it can decode alone;
// a delta, which decodes only against the game's old content, is listed as
// not checked, and extract leaves it out.
TEST_F(ChangeListMake, ListChecksWhatDecodesAlone) {
    for (const installtest::UpdatePair& pair : installtest::UpdatePairs()) {
        // This pair is chosen because its program travels as a delta, as
        // PlanSaysHowEachChangeTravels expects, while the change list in the same patch decodes
        // alone. One patch thus shows both kinds of item.
        if (pair.name != std::string("ChangedExecutable")) continue;
        ASSERT_EQ(MakePair(pair).code, 0);
        Outcome list = Tool(ORVEX_PACK_EXE, {"list", "out.exe"});
        // An item that cannot be checked alone is not an error, so the status is still 0.
        EXPECT_EQ(list.code, 0) << list.err;
        EXPECT_NE(list.out.find(" delta  "), std::string::npos) << list.out;
        EXPECT_NE(list.out.find(" not checked "), std::string::npos) << list.out;
        EXPECT_NE(list.out.find(" holds "), std::string::npos) << list.out << "the change list itself";
        Outcome extract = Tool(ORVEX_PACK_EXE, {"extract", "out.exe", "payload"});
        EXPECT_EQ(extract.code, 0) << extract.err;
        EXPECT_NE(extract.out.find("not extracted, a delta against the game's old content"), std::string::npos)
            << extract.out;
    }
}

// What a change list cannot carry, or a command line make cannot follow,
// is refused with its reason, and nothing is written.
TEST_F(ChangeListMake, RefusalsNameTheirReasonAndWriteNothing) {
    struct Row {
        const char* what;
        void (*change)(Files& oldFiles, Files& newFiles);
        std::vector<std::string> options;
        const char* message;
    };
    // Rows whose change does nothing leave OLD and NEW equal. Except for the row about equal
    // installs itself, they expect a complaint about the command line, which must therefore come
    // before the installs are compared. The row with message 77 alters orvex.exe, so that the
    // refusal of equal installs cannot answer in its place. In the first --stock row the extra
    // "old" makes the folders old, new, old: two OLDs and a NEW.
    const Row rows[] = {
        {"a device name", [](Files&, Files& n) { n["data\\Con.txt"] = "x"; }, {}, "refused: data\\Con.txt: "},
        {"installs that read the same", [](Files&, Files&) {}, {}, "refused: every OLD reads as NEW"},
        // No patch turns one into the other.
        {"a folder that becomes a file",
         [](Files& o, Files& n) {
             // The file inside makes Saves a folder in OLD, while NEW has a plain file of that
             // name. WriteInstall can write both because they lie in separate installs.
             o["Saves\\slot1.sav"] = "s";
             n["Saves"] = "a file now";
         },
         {}, "refused: Saves: a folder in OLD and a file in NEW"},
        {"a file that becomes a folder",
         [](Files& o, Files& n) {
             o["Music"] = "m";
             n["Music\\track.ogg"] = "t";
         },
         {}, "refused: Music: a file in OLD and a folder in NEW"},
        {"messages without a source",
         [](Files& o, Files& n) {
             // The source is erased after SetMessages, which would otherwise put it back.
             installtest::SetMessages(n, "#1 0 0 0 0 40 1 0\r\nOther.\r\n#9 0 0 0 0 40 1 0\r\n");
             o.erase("message.txt");
             n.erase("message.txt");
         },
         {}, "refused: the message database changed, but NEW has no message.txt"},
        {"a database that is not its source's",
         [](Files&, Files& n) { n["message.txt"] = "#1 0 0 0 0 40 1 0\r\nOther.\r\n#9 0 0 0 0 40 1 0\r\n"; }, {},
         "refused: NEW's message.dat and message.str are not what its message.txt compiles to"},
        {"a version message that is not there", [](Files&, Files& n) { n["orvex.exe"] = "1.1"; },
         {"--version-message", "77"}, "refused: message 77 has no first display line"},
        {"a version message that is no number", [](Files&, Files&) {}, {"--version-message", "x"},
         "--version-message needs a message number"},
        {"two OLDs for the stock patch", [](Files&, Files&) {}, {"--stock", "old"}, "make --stock takes one OLD"},
        {"versions for the stock patch", [](Files&, Files&) {}, {"--stock", "--to-version", "2"},
         "make --stock names no versions"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Files oldFiles = Game(), newFiles = Game();
        row.change(oldFiles, newFiles);
        // Removed before each row, so that finding no out.exe afterwards speaks for this run.
        fs::remove(dir_ / "out.exe");
        installtest::WriteInstall(dir_ / "old", oldFiles);
        installtest::WriteInstall(dir_ / "new", newFiles);
        std::vector<std::string> args = {"make", "old", "new", "--stub", "stub.exe", "-o", "out.exe"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        Outcome run = Tool(ORVEX_PACK_EXE, args);
        EXPECT_EQ(run.code, 2);
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        EXPECT_FALSE(Has("out.exe"));
        for (const auto& entry : fs::directory_iterator(dir_)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        }
    }
}

// A target in more states among the OLD installs than a change list holds
// is refused with its reason; the database counts each OLD twice, as
// installed and as a patch leaves it (marked).
TEST_F(ChangeListMake, MoreStatesThanAListHoldsAreRefused) {
    // 33 installs with a database each, counted plain and marked, make 66 states; 32 installs
    // would make exactly the 64 allowed.
    std::vector<std::string> args = {"make"};
    for (int i = 0; i < 33; ++i) {
        Files old = Game();
        std::string messages = installtest::kMessages;
        // messages is a fresh copy in each round, so the inserted #8 does not pile up. Its number
        // i makes every database different, since equal ones would count as one state. It goes in
        // front of #4999 to keep the message numbers ascending.
        installtest::SetMessages(old, messages.insert(messages.find("#4999"),
                                                      "#8 0 0 0 0 40 1 0\r\nOld " + std::to_string(i) + "\r\n"));
        installtest::WriteInstall(dir_ / ("old" + std::to_string(i)), old);
        args.push_back("old" + std::to_string(i));
    }
    installtest::WriteInstall(dir_ / "new", Game());
    args.insert(args.end(), {"new", "--stub", "stub.exe", "-o", "out.exe"});
    Outcome run = Tool(ORVEX_PACK_EXE, args);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("refused: the message database is in 66 states among the OLD installs; a change list takes "
                           "at most 64"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Has("out.exe"));
}

// The versions the wrong-version box shows: given, or the first display
// line of a message each install holds, or the folders' names.
TEST_F(ChangeListMake, VersionsInPlainWords) {
    Files v10 = Game(), v11 = Game();
    std::string messages = installtest::kMessages;
    std::size_t at = messages.find("#4999");
    // The insertion works on a temporary copy, so messages is still the original for the 1.1
    // install. The replacement below swaps 12 characters for 12, which keeps the position in at
    // valid.
    installtest::SetMessages(v10, std::string(messages).insert(at, "#20 0 0 0 0 40 1 0\r\nVersion 1.0 of March\r\n"));
    messages.replace(messages.find("version 1.0."), 12, "version 1.1.");
    installtest::SetMessages(v11, messages.insert(at, "#20 0 0 0 0 40 1 0\r\nVersion 1.1 of June\r\n"));
    installtest::WriteInstall(dir_ / "Orvex 1.0", v10);
    installtest::WriteInstall(dir_ / "Orvex 1.1", v11);
    struct Row {
        std::vector<std::string> options;
        const char* from;
        const char* to;
    };
    // Without options the folder names serve as versions. Message 1 is "Welcome to the game,
    // version 1.0." and its 31st character is the dot after the 1, so both versions are cut to the
    // same text. A control character in a given version becomes '?'.
    const Row rows[] = {
        {{}, "Orvex 1.0", "Orvex 1.1"},
        {{"--version-message", "20"}, "Version 1.0 of March", "Version 1.1 of June"},
        // A display text: cut to the 31 characters the list holds.
        {{"--version-message", "1"}, "Welcome to the game, version 1.", "Welcome to the game, version 1."},
        {{"--from-version", "1.0", "--to-version", "1.1 (\x01 June)"}, "1.0", "1.1 (? June)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from);
        std::vector<std::string> args = {"make", "Orvex 1.0", "Orvex 1.1", "--stub", "stub.exe", "-o", "out.exe"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        Outcome run = Tool(ORVEX_PACK_EXE, args);
        ASSERT_EQ(run.code, 0) << run.err;
        oracle::MadePatch patch;
        ASSERT_TRUE(patch.Open(Get("out.exe"), 3000, payload::kDefaultAreaSize));
        EXPECT_STREQ(patch.List().FromVersion(), row.from);
        EXPECT_STREQ(patch.List().ToVersion(), row.to);
    }
}

// The plan fits a terminal: at most 79 columns, a few names per row and
// then how many more, every one with --verbose.
TEST_F(ChangeListMake, PlanFitsATerminal) {
    // Eight entries of one archive change, more than the short plan names. All the sizes and names
    // are fixed, so the rows can be compared as exact text.
    Files oldFiles = Game(), newFiles = Game();
    std::vector<xfimage::EntryLayout> before, after;
    for (int i = 0; i < 8; ++i) {
        before.push_back({"level" + std::to_string(i) + ".dat", Pseudo(300, 60 + i)});
        after.push_back({"level" + std::to_string(i) + ".dat", Pseudo(310, 70 + i)});
    }
    oldFiles["data\\gfx.xf"] = patchtest::BuildArchive(before);
    newFiles["data\\gfx.xf"] = patchtest::BuildArchive(after);
    // The path is 50 characters long, while the table leaves 21 columns before "changed". Such a
    // name gets a line of its own, which the check for it with a line break on either side relies
    // on.
    newFiles["data\\a folder of a long name\\and a file of one.txt"] = std::string(3000, 'x');
    installtest::WriteInstall(dir_ / "old", oldFiles);
    installtest::WriteInstall(dir_ / "new", newFiles);
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        std::vector<std::string> args = {"make", "old", "new", "--stub", "stub.exe", "-o", "out.exe"};
        if (verbose) args.push_back("--verbose");
        Outcome run = Tool(ORVEX_PACK_EXE, args);
        ASSERT_EQ(run.code, 0) << run.err;
        std::size_t levels = 0, start = 0;
        // Goes through the output line by line. Lines that start with two blanks and "level" are
        // counted; with --verbose each entry has its own, which gives 8.
        for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = run.out.substr(start, end - start);
            EXPECT_LE(line.size(), 79u) << line;
            levels += line.rfind("  level", 0) == 0;
        }
        EXPECT_EQ(run.out.rfind("what                 changed   added removed   moved  travels as          bytes\n", 0), 0u)
            << run.out;
        EXPECT_NE(run.out.find("\ndata\\gfx.xf                8                          stored"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\ndata\\a folder of a long name\\and a file of one.txt\n"), std::string::npos) << run.out;
        if (verbose) {
            EXPECT_EQ(levels, 8u) << run.out;
            EXPECT_NE(run.out.find("\n  level7.dat                     changed  stored       "), std::string::npos) << run.out;
        } else {
            // Three names and "5 more" account for the eight changed entries.
            EXPECT_NE(run.out.find("\n  level0.dat (changed), level1.dat (changed), level2.dat (changed) and 5 more\n"),
                      std::string::npos)
                << run.out;
        }
        // No version was given, so the folder names stand in.
        EXPECT_NE(run.out.find("\nversions: \"old\" to \"new\"\n"), std::string::npos) << run.out;
    }
}

// A content too large to hold in memory whole is compressed as it is read,
// and a file past the delta's bound travels whole; both apply as any other.
TEST_F(ChangeListMake, LargeContentTravelsWhole) {
    // Just over 40 MiB of text that repeats after 1000 lines. It is that large to take the path
    // for content compressed as it is read, and that regular so that the result stays small.
    std::string big;
    for (int i = 0; big.size() < (40u << 20); ++i) big += "line " + std::to_string(i % 1000) + " of a large level\n";
    Files oldFiles = Game(), newFiles = Game();
    newFiles["data\\big.lvl"] = big;
    installtest::WriteInstall(dir_ / "old", oldFiles);
    installtest::WriteInstall(dir_ / "new", newFiles);
    Outcome run = Tool(ORVEX_PACK_EXE, {"make", "old", "new", "--stub", "stub.exe", "-o", "out.exe", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("{\"target\": \"data\\\\big.lvl\", \"changed\": 0, \"added\": 1, \"removed\": 0, "
                           "\"moved\": 0, \"travels\": \"whole\""),
              std::string::npos)
        << run.out;
    // The installer may grow by less than 1 MiB over the stub, which shows that the 40 MiB were
    // compressed.
    EXPECT_LT(fs::file_size(dir_ / "out.exe"), fs::file_size(dir_ / "stub.exe") + (1u << 20));
    oracle::MadePatch patch;
    ASSERT_TRUE(patch.Open(Get("out.exe"), 3000, payload::kDefaultAreaSize));
    Files game = oldFiles;
    EXPECT_EQ(patch.Apply(game), "");
    // The files can be compared byte for byte here, unlike in EveryOldInstallBecomesNew: the one
    // change is a new plain file, so no archive is rebuilt and the database is not marked.
    EXPECT_TRUE(game == newFiles);
    for (const auto& entry : fs::directory_iterator(dir_)) {
        // No working file whose name contains out.exe.content may be left beside the installer.
        EXPECT_EQ(entry.path().filename().string().find("out.exe.content"), std::string::npos) << entry.path();
    }
}

}  // namespace
