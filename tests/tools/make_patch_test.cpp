// orvex-pack make and compare on installs written as files: the patch files
// it generates, the version check it picks, the refusals of what the
// installer cannot express (each with its message, and nothing written), and
// the capacity read from the stub. Whole installer runs of made patches are
// the end-to-end scenarios (tests/e2e/make_scenarios_test.cpp).
#include "tests/tools/install_fixture.h"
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
    std::string area(areaSize, '.');
    std::memcpy(&area[0], "Begin", 5);
    std::memcpy(&area[areaSize - 4], "End", 4);
    return Pseudo(3000, 1) + area + Pseudo(517, 2);
}

class Make : public tooltest::ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        Put("stub.exe", Stub(payload::kDefaultAreaSize));
    }

    Outcome RunMake(const Files& oldFiles, const Files& newFiles, std::vector<std::string> more = {}) {
        installtest::WriteInstall(dir_ / "old", oldFiles);
        installtest::WriteInstall(dir_ / "new", newFiles);
        std::vector<std::string> args = {"make", "old", "new", "--stock", "--stub", "stub.exe", "-o", "out.exe"};
        args.insert(args.end(), more.begin(), more.end());
        return Tool(ORVEX_PACK_EXE, args);
    }

    // The entries of the made installer, by name.
    std::map<std::string, std::string> Payload() {
        std::string exe = Get("out.exe");
        orvexpack::FoundArea area = orvexpack::ReadArea(orvexpack::Bytes(exe.begin(), exe.end()), ORVEX_PAYLOAD_KEY_TEXT);
        EXPECT_EQ(area.state, orvexpack::AreaState::kFilled) << area.problem;
        std::map<std::string, std::string> entries;
        for (const auto& e : area.entries) entries[e.name] = std::string(e.data.begin(), e.data.end());
        return entries;
    }
};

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
    EXPECT_EQ(Get("kept/patch.ini"),
              "[path]\r\n"
              "pm1-palette.bin     hd:\r\n"
              "[work]\r\n"
              "0 pm1-palette.bin palette.bin\r\n"
              "1 patchmsg.txt #2 Press any key.\r\n");
    EXPECT_EQ(Get("kept/patch.dat"), patchtest::Assignment("pm1-palette.bin", "patch.mul"));
    std::map<std::string, std::string> payload = Payload();
    std::vector<std::string> names;
    for (const auto& [name, content] : payload) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"data\\notes.txt", "orvex.exe", "patch.dat", "patch.ini", "patch.mul",
                                               "patchmsg.txt"}));
    EXPECT_EQ(payload["patch.ini"], Get("kept/patch.ini"));
    EXPECT_EQ(payload["patch.mul"], Get("kept/patch.mul"));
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
        std::string expected = std::string("{\"target\": \"") + row.target + "\", \"changed\": " +
                               std::to_string(row.changed) + ", \"added\": " + std::to_string(row.added) +
                               ", \"removed\": " + std::to_string(row.removed) + ", \"moved\": 0, \"travels\": \"" +
                               row.travels + "\", \"note\": \"" + row.note + "\"";
        EXPECT_NE(json.out.find(expected), std::string::npos) << expected << "\n" << json.out;
    }
    EXPECT_NE(run.out.find("\npayload: 41381 of 600584 bytes"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("readme"), std::string::npos) << run.out;
}

// The version check: a message of OLD that NEW changes or drops, the start
// of its first display line, cut to fit the script line.
TEST_F(Make, VersionCheckTellsOldFromNew) {
    const std::string longLine(120, 'w');
    struct Row {
        const char* what;
        std::string oldSource;
        std::string newSource;
        std::string line;  // the '1' line
    };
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
        EXPECT_NE(json.out.find("\"note\": \"payload file data\\\\gfx.xf, the whole archive: "), std::string::npos)
            << json.out;
        EXPECT_NE(json.out.find(row.reason), std::string::npos) << json.out;
        EXPECT_EQ(Payload()["data\\gfx.xf"], row.newGfx);
        EXPECT_EQ(Get("kept/patch.ini"), "[work]\r\n");
        EXPECT_EQ(Get("kept/patch.dat"), "");
    }
}

TEST_F(Make, RefusalsNameTheirReasonAndWriteNothing) {
    Put("small.exe", Stub(30000));  // room for 29983 bytes of entries
    struct Row {
        const char* what;
        void (*change)(Files& oldFiles, Files& newFiles);
        const char* stub;
        const char* message;
    };
    const Row rows[] = {
        {"a removed file", [](Files& o, Files&) { o["data\\old.txt"] = "gone"; }, "stub.exe",
         "removed file: data\\old.txt is in OLD but not in NEW"},
        {"several changes that do not fit whole",
         [](Files&, Files& n) {
             n["data\\map.xf"] = patchtest::BuildArchive({{"town.map", Pseudo(5000, 7)}, {"castle.map", Pseudo(7000, 8)}});
         },
         "small.exe", "archive data\\map.xf has castle.map changed, town.map changed (several changes"},
        {"a name too long for its field", [](Files&, Files& n) { n["data\\a-long-file-name.txt"] = "x"; }, "stub.exe",
         "a name that does not fit its field: data\\a-long-file-name.txt"},
        {"a payload over the capacity", [](Files&, Files& n) { n["big.bin"] = Pseudo(29950, 3); }, "small.exe",
         "a payload over the capacity: the patch takes"},
        {"a folder the installer cannot write into", [](Files&, Files& n) { n["maps\\x.txt"] = "x"; }, "stub.exe",
         "folder maps of maps\\x.txt is not in OLD"},
        {"no room for patch.ini's names",
         [](Files& o, Files& n) {
             o["Orvex.ini"] = n["Orvex.ini"] = installtest::GameIni(0);
             n["data\\gfx.xf"] = installtest::Gfx(Pseudo(100, 5));
             n["data\\map.xf"] = installtest::Map(Pseudo(100, 6));
         },
         "stub.exe", "NEW's Orvex.ini leaves room for 0 names of patch.ini in its first [path] section; the patch needs 2"},
        {"messages without a source",
         [](Files& o, Files& n) {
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
             o["message.dat"].replace(0, 2, "02");
             installtest::SetMessages(n, "#1 0 0 0 0 40 1 0\r\nOther.\r\n#9 0 0 0 0 40 1 0\r\n");
         },
         "stub.exe", "OLD's message database carries the patch mark"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Files oldFiles = Game(), newFiles = Game();
        row.change(oldFiles, newFiles);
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
        for (const auto& entry : fs::directory_iterator(dir_)) {
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
        }
    }

    // A review folder that cannot be made is refused before the installer
    // is written.
    Put("kept", "a file, not a folder");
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
    const std::size_t areaSize = 40000;
    std::string stub = Stub(areaSize);
    Put("small.exe", stub);
    Files newFiles = Game();
    newFiles["orvex.exe"] = "MZ game executable 1.1";
    installtest::WriteInstall(dir_ / "old", Game());
    installtest::WriteInstall(dir_ / "new", newFiles);
    Outcome run = Tool(ORVEX_PACK_EXE, {"make", "old", "new", "--stock", "--stub", "small.exe", "-o", "out.exe"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find(" of " + std::to_string(areaSize - 17) + " bytes"), std::string::npos) << run.out;

    std::string exe = Get("out.exe");
    orvexpack::Bytes bytes(exe.begin(), exe.end());
    EXPECT_EQ(orvexpack::ReadArea(bytes, ORVEX_PAYLOAD_KEY_TEXT).state, orvexpack::AreaState::kMissing);
    orvexpack::FoundArea area = orvexpack::ReadArea(bytes, ORVEX_PAYLOAD_KEY_TEXT, areaSize);
    ASSERT_EQ(area.state, orvexpack::AreaState::kFilled) << area.problem;
    EXPECT_EQ(area.integrity, payload::IntegrityState::kHolds);
    EXPECT_EQ(area.offset, 3000u);

    // With the mark a build carries, list reads it without being told.
    Put("marked.exe", exe + std::string("OrvexPayloadCapacity=40000") + '\0');
    Outcome list = Tool(ORVEX_PACK_EXE, {"list", "marked.exe"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("orvex.exe"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("integrity record holds"), std::string::npos) << list.out;
}

TEST_F(Make, CompareTellsWhetherInstallsReadTheSame) {
    installtest::WriteInstall(dir_ / "a", Game());
    Files same = Game();
    same["data\\gfx.xf"] = patchtest::BuildArchive({{"palette.bin", Pseudo(12000, 2)}, {"sprite.bin", Pseudo(400, 1)}}, true);
    same["patch.ini"] = "[work]\r\n";
    same.erase("message.txt");
    installtest::WriteInstall(dir_ / "b", same);
    installtest::WriteInstall(dir_ / "c", NewGame());

    Outcome equal = Tool(ORVEX_PACK_EXE, {"compare", "b", "a"});
    EXPECT_EQ(equal.code, 0) << equal.out << equal.err;
    EXPECT_EQ(equal.out, "b reads as a\n");
    Outcome differ = Tool(ORVEX_PACK_EXE, {"compare", "a", "c"});
    EXPECT_EQ(differ.code, 1);
    EXPECT_EQ(differ.out,
              "differs: data\\gfx.xf: palette.bin changed\n"
              "differs: data\\notes.txt (new)\n"
              "differs: orvex.exe (changed)\n"
              "differs: message database: 1 changed, 0 added, 0 removed\n");
    for (const char* command : {"make", "compare"}) {
        SCOPED_TRACE(command);
        Outcome help = Tool(ORVEX_PACK_EXE, {command, "--help"});
        EXPECT_EQ(help.code, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: orvex-pack ") + command, 0), 0u);
    }
}

}  // namespace
