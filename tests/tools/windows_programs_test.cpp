// The tools' Windows console programs, run under Wine on the inputs of the
// native ones: each command line gives the same exit code, the same output
// (the console's CR LF read as LF) and the same files written, replaced or
// left alone.
#include "tests/tools/install_fixture.h"
#include "tests/tools/tool_run.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using installtest::Files;
using installtest::Pseudo;
using tooltest::Outcome;
namespace fs = std::filesystem;

std::string WithoutCarriageReturns(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

struct Row {
    const char* program;  // base name; the Windows program adds ".exe"
    std::vector<std::string> args;
};

class WindowsPrograms : public tooltest::ToolTest {
protected:
    // The folder's files by name, with their contents.
    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> files;
        for (const std::string& name : Listing()) files[name] = Get(name);
        return files;
    }

    void Restore(const std::map<std::string, std::string>& files) {
        for (const std::string& name : Listing()) {
            if (!files.count(name)) fs::remove(dir_ / name);
        }
        for (const auto& [name, content] : files) Put(name, content);
    }

    // Runs each row natively and then, on the folder as it was before, as
    // the Windows program; the Windows program's files stay for the rows
    // after it.
    void RunBoth(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            std::string line = row.program;
            for (const std::string& a : row.args) line += " " + a;
            SCOPED_TRACE(line);
            const std::map<std::string, std::string> before = Snapshot();
            Outcome native = Tool(std::string(ORVEX_BIN_DIR) + "/" + row.program, row.args);
            const std::map<std::string, std::string> nativeFiles = Snapshot();
            Restore(before);
            std::vector<std::string> args = row.args;
            args.insert(args.begin(), std::string(ORVEX_BIN_DIR) + "/" + row.program + ".exe");
            prelude_ = "ORVEX_WINEPREFIX=" + tooltest::Quote(ORVEX_WINEPREFIX) + " ";
            Outcome windows = Tool(ORVEX_WINE_RUN, args);
            prelude_.clear();
            EXPECT_EQ(windows.code, native.code) << windows.err;
            EXPECT_EQ(WithoutCarriageReturns(windows.out), native.out);
            EXPECT_EQ(WithoutCarriageReturns(windows.err), native.err);
            const std::map<std::string, std::string> windowsFiles = Snapshot();
            EXPECT_TRUE(windowsFiles == nativeFiles);
            for (const auto& [name, content] : nativeFiles) {
                EXPECT_TRUE(windowsFiles.count(name) && windowsFiles.at(name) == content) << name;
            }
        }
    }
};

TEST_F(WindowsPrograms, ArchiveAndMessageToolsWorkAsNatively) {
    Put("a.txt", "alpha");
    Put("sub/Big.BIN", Pseudo(1500000, 3));  // more than one block of the copy
    Put("message.txt",
        "#10 0 0 0 0 40 1 0\r\nTen is written first.\r\n#3 0 0 0 0 10 1 0 -c\r\n"
        "Three lines for one page\r\n#4999 0 0 0 0 30 1 0\r\nNo such message.\r\n#11 0 0 0 0 40 1 0\r\n");
    Put("quiet.txt", "#1 0 0 0 0 40 1 0\r\nQuiet.\r\n#2 0 0 0 0 40 1 0\r\n");
    fs::create_directories(dir_ / "db");
    RunBoth({
        {"orvex-xfile", {"create", "t.xf", "a.txt", "sub/Big.BIN", "Named.Dat=a.txt"}},
        {"orvex-xfile", {"create", "t.xf", "Named.Dat=a.txt", "sub/Big.BIN"}},  // replaces t.xf
        {"orvex-xfile", {"list", "t.xf"}},
        {"orvex-xfile", {"check", "t.xf"}},
        {"orvex-xfile", {"check", "a.txt"}},
        {"orvex-xfile", {"extract", "t.xf", "out"}},
        {"orvex-xfile", {"extract", "t.xf", "out", "none"}},
        {"orvex-xfile", {"create", "n.xf", "a.txt", "A.TXT=a.txt"}},
        {"orvex-xfile", {"create", "--help"}},
        {"orvex-msg", {"compile", "message.txt", "db"}},
        {"orvex-msg", {"show", "db", "3"}},
        {"orvex-msg", {"show", "db", "7"}},
        {"orvex-msg", {"show", "db", "x"}},
        {"orvex-msg", {"check", "message.txt"}},
        {"orvex-msg", {"compile", "quiet.txt", "db"}},  // replaces the pair, removes message.err
        {"orvex-msg", {"show", "--help"}},
        {"orvex-msg", {"--version"}},
        {"orvex-xfile", {"--version"}},
    });
}

TEST_F(WindowsPrograms, PackerMakesTheSameInstaller) {
    ASSERT_TRUE(fs::exists(ORVEX_STUB_EXE)) << "build the installer first (make build)";
    Files oldFiles = installtest::Game(), newFiles = installtest::Game();
    newFiles["data\\gfx.xf"] = installtest::Gfx(Pseudo(14500, 12));
    newFiles["data\\map.xf"] =
        patchtest::BuildArchive({{"town.map", Pseudo(3000, 13)}, {"castle.map", Pseudo(7100, 15)}});
    newFiles["data\\notes.txt"] = "New notes.\r\n";
    std::string messages = installtest::kMessages;
    messages.replace(messages.find("Press any key."), 14, "Press any key to start.");
    installtest::SetMessages(newFiles, messages);
    installtest::WriteInstall(dir_ / "old", oldFiles);
    installtest::WriteInstall(dir_ / "new", newFiles);
    Files removed = oldFiles;
    removed["readme2.txt"] = "gone in NEW";
    installtest::WriteInstall(dir_ / "old2", removed);
    RunBoth({
        {"orvex-pack", {"make", "old", "new", "--stub", ORVEX_STUB_EXE, "-o", "out.exe", "--keep", "kept"}},
        {"orvex-pack", {"make", "old", "new", "--stub", ORVEX_STUB_EXE, "-o", "out.exe"}},  // replaces out.exe
        {"orvex-pack", {"make", "old2", "new", "--stub", ORVEX_STUB_EXE, "-o", "no.exe"}},
        {"orvex-pack", {"list", "out.exe"}},
        {"orvex-pack", {"extract", "out.exe", "payload"}},
        {"orvex-pack", {"compare", "old", "new"}},
        {"orvex-pack", {"make", "--help"}},
        {"orvex-pack", {"--version"}},
    });
}

}  // namespace
