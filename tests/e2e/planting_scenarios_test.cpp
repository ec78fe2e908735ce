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

// uxtheme.dll is what the system loads by bare name once the status window
// opens (the window's theme). Saved beside the installer, with Wine told to
// prefer a native DLL of that name, it is loaded from there by a program
// that leaves the DLL search as it is. The installer never loads it, on the
// way through the shortcut or through the folder picker (the shell's item
// dialog and COM), and its run ends as usual.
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
        s.WindowsFile("C:\\patch\\uxtheme.dll", PlantedDll()).PreferNativeDll("uxtheme");
        e2e::Outcome o = s.Run();
        EXPECT_FALSE(s.Exists("C:\\patch\\uxtheme.dll.loaded"));
        EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()}));
        const std::vector<Picker> pickers = {{e2e::kPickerTitle, "C:\\Games\\Orvex", 0}};
        EXPECT_EQ(o.pickers, picker ? pickers : std::vector<Picker>());
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(e2e::SmallGame(), e2e::QuietPatch())));
    }
}

}  // namespace
