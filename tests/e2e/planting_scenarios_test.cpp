// Whole runs of the installer from a folder where a download left a DLL
// under the name of a system one ("DLL planting").
#include "tests/e2e/scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using e2e::Box;
using e2e::Picker;
using e2e::With;

std::string PlantedDll() {
    std::ifstream in(ORVEX_PLANTED_DLL, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) ADD_FAILURE() << "build both trees first: " << ORVEX_PLANTED_DLL;
    return bytes;
}

// Two DLLs the run loads after start, saved beside the installer, with Wine
// told to prefer a native DLL of their names: uxtheme.dll, which the system
// loads by bare name once the status window opens (the window's theme), so
// that a program that leaves the DLL search as it is takes it from there;
// and bcrypt.dll, the system's cryptography behind the SHA-256 checks of the
// block after the program (the patch's files are there), which Wine would
// take from there too were it in the import table. The installer loads
// neither from there, on the way through the shortcut or through the folder
// picker (the shell's item dialog and COM), and its run ends as usual.
TEST(Planting, ADllBesideTheInstallerIsNeverLoaded) {
    for (bool picker : {false, true}) {
        SCOPED_TRACE(picker ? "game folder picked" : "game found through its shortcut");
        e2e::Scenario s;
        for (const auto& [name, content] : e2e::SmallGame()) s.GameFile(name, content);
        if (picker) {
            s.Pick("C:\\Games\\Orvex");
        } else {
            s.Shortcut();
        }
        for (const auto& [name, content] : e2e::QuietPatch()) s.Payload(name, content);
        s.AllInBlock();
        const std::string planted[] = {"uxtheme", "bcrypt"};
        for (const std::string& dll : planted) {
            s.WindowsFile("C:\\patch\\" + dll + ".dll", PlantedDll()).PreferNativeDll(dll);
        }
        e2e::Outcome o = s.Run();
        for (const std::string& dll : planted) EXPECT_FALSE(s.Exists("C:\\patch\\" + dll + ".dll.loaded")) << dll;
        EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()}));
        const std::vector<Picker> pickers = {{e2e::kPickerTitle, "C:\\Games\\Orvex", 0}};
        EXPECT_EQ(o.pickers, picker ? pickers : std::vector<Picker>());
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(e2e::SmallGame(), e2e::QuietPatch())));
    }
}

}  // namespace
