// The tools' Windows console programs, run under Wine on the inputs of the
// native ones: each command line gives the same exit code, the same output
// (the console's CR LF read as LF) and the same files written, replaced or
// left alone.
#include "tests/tools/install_fixture.h"
#include "tests/tools/tool_run.h"
#include "resources/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using installtest::Files;
using installtest::Pseudo;
using tooltest::Outcome;
namespace fs = std::filesystem;

// Drops a CR only when an LF follows it directly, so "a\r\nb" becomes "a\nb", while a lone CR or
// one at the very end of the text stays and still shows up as a difference. In "\r\r\n" only the
// second CR goes.
std::string WithoutCarriageReturns(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// One command line, run by RunBoth on both builds; the arguments are passed on unchanged, so paths
// in them are relative to the test's folder unless absolute.
struct Row {
    const char* program;  // base name; the Windows program adds ".exe"
    std::vector<std::string> args;
};

// What the tests read from a 32-bit Windows program's headers.
struct ProgramImage {
    std::string file;
    std::uint32_t sizeOfImage = 0;  // 0: no such program
    std::uint32_t loadConfigRva = 0, loadConfigSize = 0;
    std::uint32_t importRva = 0;
    std::vector<std::uint32_t> sections;  // per section: virtual address, size, file offset

    std::uint32_t U32(std::size_t at) const {
        std::uint32_t v = 0;
        if (at + sizeof v <= file.size()) std::memcpy(&v, &file[at], sizeof v);
        return v;
    }
    std::uint16_t U16(std::size_t at) const {
        std::uint16_t v = 0;
        if (at + sizeof v <= file.size()) std::memcpy(&v, &file[at], sizeof v);
        return v;
    }
    // The file offset of size bytes at an address of the image; 0 when no
    // section holds them.
    std::size_t Offset(std::uint32_t rva, std::uint32_t size) const {
        for (std::size_t i = 0; i + 3 <= sections.size(); i += 3) {
            if (rva >= sections[i] && rva + size <= sections[i] + sections[i + 1]) return sections[i + 2] + (rva - sections[i]);
        }
        return 0;
    }
    // The names of the DLLs in the import table, in its order; a name the
    // image does not hold reads as "?".
    std::vector<std::string> Imports() const {
        std::vector<std::string> names;
        constexpr std::uint32_t kDescriptorSize = 20, kNameAt = 12;
        for (std::uint32_t rva = importRva; importRva != 0; rva += kDescriptorSize) {
            const std::size_t at = Offset(rva, kDescriptorSize);
            if (at == 0 || U32(at + kNameAt) == 0) break;
            const std::size_t name = Offset(U32(at + kNameAt), 1);
            const std::size_t end = name == 0 ? std::string::npos : file.find('\0', name);
            names.push_back(end == std::string::npos ? "?" : file.substr(name, end - name));
        }
        return names;
    }
};

ProgramImage ReadProgramImage(const std::string& exe) {
    ProgramImage image;
    image.file = tooltest::Slurp(exe);
    const std::uint32_t pe = image.U32(0x3c);
    if (image.file.size() < pe + 24 || image.file.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return image;
    const std::size_t optional = pe + 24;
    constexpr std::uint16_t kPe32 = 0x10b;
    constexpr std::uint32_t kImportDirectory = 1, kLoadConfigDirectory = 10;
    if (image.U16(optional) != kPe32 || image.U32(optional + 92) <= kLoadConfigDirectory) return image;
    image.sizeOfImage = image.U32(optional + 56);
    image.loadConfigRva = image.U32(optional + 96 + 8 * kLoadConfigDirectory);
    image.loadConfigSize = image.U32(optional + 96 + 8 * kLoadConfigDirectory + 4);
    image.importRva = image.U32(optional + 96 + 8 * kImportDirectory);
    const std::size_t table = optional + image.U16(pe + 20);
    for (std::uint16_t i = 0; i < image.U16(pe + 6); ++i) {
        const std::size_t header = table + 40 * i;
        image.sections.insert(image.sections.end(),
                              {image.U32(header + 12), std::min(image.U32(header + 8), image.U32(header + 16)),
                               image.U32(header + 20)});
    }
    return image;
}

// A call the program made itself, as Wine's relay trace tells it
// ("0024:Call KERNEL32.SetDefaultDllDirectories(00000800) ret=0040c33c").
struct TracedCall {
    std::string function;   // without the module: "SetDefaultDllDirectories"
    std::string arguments;  // as traced, between the parentheses
    std::string result;     // the retval of its Ret line
};

// The calls the program's own code made on its main thread, in order: those
// whose return address lies in its image. The loader's line for the
// program gives the thread and where the image lies; Wine's own programs
// of the prefix may be traced beside it.
std::vector<TracedCall> ProgramCalls(const std::string& trace, const std::string& exeName, std::uint32_t imageSize) {
    std::vector<TracedCall> calls;
    const std::string mark = exeName + "\" at ";
    const std::size_t loaded = trace.find(mark);
    if (loaded == std::string::npos) return calls;
    const std::size_t lineStart = trace.rfind('\n', loaded) + 1;  // npos + 1 is 0
    const std::string thread = trace.substr(lineStart, trace.find(':', lineStart) - lineStart + 1);
    const std::uint64_t base = std::stoull(trace.substr(loaded + mark.size(), 16), nullptr, 16);
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t ret = line.rfind(" ret=");
        if (line.compare(0, thread.size(), thread) != 0 || ret == std::string::npos) continue;
        const std::string kind = line.substr(thread.size(), 4);
        if (kind != "Call" && kind != "Ret ") continue;
        const std::uint64_t at = std::stoull(line.substr(ret + 5), nullptr, 16);
        if (at < base || at >= base + imageSize) continue;
        const std::size_t dot = line.find('.'), open = line.find('(');
        if (dot == std::string::npos || open == std::string::npos || open < dot) continue;
        const std::string function = line.substr(dot + 1, open - dot - 1);
        if (kind == "Call") {
            calls.push_back({function, line.substr(open + 1, line.rfind(')', ret) - open - 1), ""});
        } else if (!calls.empty() && calls.back().function == function) {
            const std::size_t value = line.find("retval=");
            if (value != std::string::npos) calls.back().result = line.substr(value + 7, 8);
        }
    }
    return calls;
}

class WindowsPrograms : public tooltest::ToolTest {
protected:
    // The folder's files by name, with their contents.
    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> files;
        // Listing gives regular files only, so an empty directory leaves no trace in a snapshot
        // and is not compared.
        for (const std::string& name : Listing()) files[name] = Get(name);
        return files;
    }

    // Brings the folder back to a snapshot: files not in it are deleted, then those in it are
    // written again, whether or not they changed. Directories made since then stay, because
    // Listing does not name them.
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
            // Taken anew for each row, since the rows build on the files left by earlier ones.
            const std::map<std::string, std::string> before = Snapshot();
            Outcome native = Tool(std::string(ORVEX_BIN_DIR) + "/" + row.program, row.args);
            const std::map<std::string, std::string> nativeFiles = Snapshot();
            // Must come after the native snapshot, which it would otherwise spoil, and before the
            // Windows run, which has to start from the same files.
            Restore(before);
            std::vector<std::string> args = row.args;
            args.insert(args.begin(), std::string(ORVEX_BIN_DIR) + "/" + row.program + ".exe");
            // Tool puts this text straight before the quoted program, so the shell reads it as a
            // variable set for that one command; the space at the end keeps the two apart. It is
            // cleared after the run so that the next native row starts without it.
            prelude_ = "ORVEX_WINEPREFIX=" + tooltest::Quote(ORVEX_WINEPREFIX) + " ";
            Outcome windows = Tool(ORVEX_WINE_RUN, args);
            prelude_.clear();
            EXPECT_EQ(windows.code, native.code) << windows.err;
            EXPECT_EQ(WithoutCarriageReturns(windows.out), native.out);
            EXPECT_EQ(WithoutCarriageReturns(windows.err), native.err);
            const std::map<std::string, std::string> windowsFiles = Snapshot();
            // Whole-map equality also catches a file that only the Windows program wrote; the loop
            // below goes through the native files and names those that are missing or differ.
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
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 50) + " of the notes\r\n";
    Put("text.txt", text);
    Put("noise.bin", Pseudo(700000, 16));
    RunBoth({
        {"orvex-pack", {"make", "old", "new", "--stub", ORVEX_STUB_EXE, "-o", "out.exe", "--keep", "kept"}},
        {"orvex-pack", {"make", "old", "new", "--stub", ORVEX_STUB_EXE, "-o", "out.exe"}},  // replaces out.exe
        {"orvex-pack", {"make", "old2", "new", "--stub", ORVEX_STUB_EXE, "-o", "no.exe"}},
        {"orvex-pack", {"list", "out.exe"}},
        {"orvex-pack", {"extract", "out.exe", "payload"}},
        {"orvex-pack", {"compare", "old", "new"}},
        // A block after the program: compressed by the same zstd, the same bytes.
        {"orvex-pack", {"pack", "--stub", ORVEX_STUB_EXE, "-o", "packed.exe", "text.txt", "data\\noise.bin=noise.bin"}},
        {"orvex-pack", {"pack", "--stub", ORVEX_STUB_EXE, "-o", "block.exe", "--block", "text.txt"}},
        {"orvex-pack", {"list", "packed.exe"}},
        {"orvex-pack", {"extract", "packed.exe", "unpacked"}},
        {"orvex-pack", {"pack", "--stub", ORVEX_STUB_EXE, "-o", "no.exe", "con.txt=text.txt"}},
        {"orvex-pack", {"make", "--help"}},
        {"orvex-pack", {"--version"}},
    });
}

// Each Windows program restricts the DLL search to the system folder before
// it makes any call that can load a DLL: a program run from a download
// folder would otherwise take a DLL saved there for a system one. The only
// calls before are the runtime's thread-local set-up (run by the loader
// ahead of the entry) and the look-up of the restricting call itself.
TEST_F(WindowsPrograms, RestrictTheDllSearchBeforeAnyOtherCall) {
    const std::set<std::string> loadNothing = {"RtlInitializeCriticalSection", "InitializeCriticalSection",
                                               "RtlAddVectoredExceptionHandler", "AddVectoredExceptionHandler",
                                               "GetModuleHandleA", "GetProcAddress"};
    const fs::path scripts = fs::path(ORVEX_WINE_RUN).parent_path();
    ASSERT_EQ(std::system((tooltest::Quote((scripts / "wine-prefix").string()) + " " +
                           tooltest::Quote(ORVEX_WINEPREFIX) + " >/dev/null 2>&1").c_str()),
              0);
    for (const char* program : {"orvex-xfile", "orvex-msg", "orvex-pack"}) {
        SCOPED_TRACE(program);
        const std::string exe = std::string(ORVEX_BIN_DIR) + "/" + program + ".exe";
        prelude_ = ". " + tooltest::Quote((scripts / "wine-env").string()) + " && WINEPREFIX=" +
                   tooltest::Quote(ORVEX_WINEPREFIX) + " WINEDEBUG=+relay,+loaddll ";
        Outcome run = Tool("wine", {exe, "--help"});
        prelude_.clear();
        EXPECT_EQ(run.code, 0) << run.out;
        std::vector<TracedCall> calls = ProgramCalls(run.err, std::string(program) + ".exe", ReadProgramImage(exe).sizeOfImage);
        const auto restricting = std::find_if(calls.begin(), calls.end(), [](const TracedCall& call) {
            return call.function == "SetDefaultDllDirectories";
        });
        const auto early = std::find_if(calls.begin(), restricting, [&](const TracedCall& call) {
            return loadNothing.count(call.function) == 0;
        });
        EXPECT_TRUE(early == restricting) << "called before the DLL search is restricted: " << early->function;
        if (restricting == calls.end()) {
            ADD_FAILURE() << "SetDefaultDllDirectories is never called";
            continue;
        }
        EXPECT_EQ(restricting->arguments, "00000800");  // LOAD_LIBRARY_SEARCH_SYSTEM32
        EXPECT_EQ(restricting->result, "00000001");
    }
}

// The zip of make dist, unpacked on a maker's machine: its orvex-pack.exe
// makes a patch with the stub beside it, as the guide says.
TEST_F(WindowsPrograms, DistributedToolsMakeAPatch) {
    std::string command = tooltest::Quote(std::string(ORVEX_SOURCE_DIR) + "/scripts/dist") + " " +
                          tooltest::Quote(ORVEX_BIN_DIR) + " " +
                          tooltest::Quote(std::string(ORVEX_SOURCE_DIR) + "/README.md") + " " +
                          tooltest::Quote((dir_ / "dist").string()) + " >/dev/null && cd " +
                          tooltest::Quote(dir_.string()) + " && python3 -m zipfile -e dist/*.zip unpacked";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string tools = std::string("unpacked/orvex-patch-tools-") + ORVEX_VERSION_TEXT;
    std::vector<std::string> unpacked;
    for (const std::string& name : Listing()) {
        if (name.rfind("unpacked/", 0) == 0) unpacked.push_back(name);
    }
    EXPECT_EQ(unpacked, (std::vector<std::string>{tools + "/GUIDE.txt", tools + "/orvex-msg.exe",
                                                  tools + "/orvex-pack.exe", tools + "/orvex-patch.exe",
                                                  tools + "/orvex-xfile.exe"}));
    std::string guide = Get(tools + "/GUIDE.txt");
    EXPECT_NE(guide.find("orvex-pack.exe make old new -o patch.exe"), std::string::npos) << guide;
    EXPECT_EQ(guide.find("build/bin"), std::string::npos);

    Files newFiles = installtest::Game();
    newFiles["orvex.exe"] = "MZ game executable 1.1";
    installtest::WriteInstall(dir_ / "old", installtest::Game());
    installtest::WriteInstall(dir_ / "new", newFiles);
    prelude_ = "ORVEX_WINEPREFIX=" + tooltest::Quote(ORVEX_WINEPREFIX) + " ";
    Outcome made = Tool(ORVEX_WINE_RUN, {tools + "/orvex-pack.exe", "make", "old", "new", "-o", "patch.exe"});
    Outcome version = Tool(ORVEX_WINE_RUN, {tools + "/orvex-pack.exe", "--version"});
    prelude_.clear();
    EXPECT_EQ(made.code, 0) << made.out << made.err;
    EXPECT_TRUE(Has("patch.exe"));
    EXPECT_EQ(WithoutCarriageReturns(version.out), std::string("orvex-pack ") + ORVEX_VERSION_TEXT + "\n");
}

// The programs' load configuration keeps the program's folder out of the
// search for the DLLs of the import table too, which the loader maps before
// the first instruction (Windows reads the flag; Wine does not, so no run
// shows it here): its directory names the 64-byte structure, whose
// DependentLoadFlags is LOAD_LIBRARY_SEARCH_SYSTEM32.
TEST(WindowsProgramImages, LoadConfigurationRestrictsTheImportTable) {
    constexpr std::uint32_t kConfigSize = 64, kDependentLoadFlagsAt = 54, kSearchSystem32 = 0x800;
    for (const std::string program : {"orvex-patch", "orvex-xfile", "orvex-msg", "orvex-pack"}) {
        SCOPED_TRACE(program);
        const ProgramImage image = ReadProgramImage(std::string(ORVEX_BIN_DIR) + "/" + program + ".exe");
        EXPECT_NE(image.sizeOfImage, 0u) << "no 32-bit Windows program; build both trees first";
        EXPECT_EQ(image.loadConfigSize, kConfigSize);
        const std::size_t at = image.Offset(image.loadConfigRva, kConfigSize);
        if (at == 0) {
            ADD_FAILURE() << "the load-configuration directory names no structure of the image";
            continue;
        }
        EXPECT_EQ(image.U32(at), kConfigSize);
        EXPECT_EQ(image.U16(at + kDependentLoadFlagsAt), kSearchSystem32);
    }
}

// Windows before 10 1607 ignores that flag and looks for an imported DLL
// beside the program first, except for its known DLLs, which it always maps
// from the system folder: the programs import nothing else (what they need
// beyond these, such as bcrypt.dll, they load after start by its full path).
TEST(WindowsProgramImages, ImportOnlyKnownDlls) {
    const std::set<std::string> known = {"advapi32.dll", "comdlg32.dll", "gdi32.dll",   "imagehlp.dll", "imm32.dll",
                                         "kernel32.dll", "msvcrt.dll",   "ole32.dll",   "oleaut32.dll", "rpcrt4.dll",
                                         "setupapi.dll", "shell32.dll",  "shlwapi.dll", "user32.dll",   "ws2_32.dll"};
    for (const std::string program : {"orvex-patch", "orvex-xfile", "orvex-msg", "orvex-pack"}) {
        SCOPED_TRACE(program);
        const ProgramImage image = ReadProgramImage(std::string(ORVEX_BIN_DIR) + "/" + program + ".exe");
        const std::vector<std::string> imports = image.Imports();
        EXPECT_FALSE(imports.empty()) << "no import table read; build both trees first";
        for (std::string name : imports) {
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_EQ(known.count(name), 1u) << "imports " << name << ", which is no known DLL";
        }
    }
}

}  // namespace
