// Patches made by orvex-pack make from pairs of installs, run by the
// installer on a copy of OLD: afterwards every logical file of the game
// folder (each archive entry by name, each plain file, each message with its
// display lines) is NEW's, and the database the installer compiled is byte
// for byte the one orvex-msg's compiler wrote for NEW.
#include "tests/e2e/scenario.h"
#include "tests/tools/install_fixture.h"
#include "tests/tools/update_pairs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using installtest::Files;
using installtest::Pseudo;

const std::vector<std::string> kArchives = {"data\\gfx.xf", "data\\map.xf"};

void ChangeTwoArchives(Files& n) {
    n["data\\gfx.xf"] = installtest::Gfx(Pseudo(14500, 12));  // grows, the last entry
    n["data\\map.xf"] = installtest::Map(Pseudo(3000, 13));   // shrinks, the first entry
}

// One entry changed and one added in the same archive: the whole archive
// travels, never a '0' line that would leave the added entry out.
void ChangeAndAddInOneArchive(Files& n) {
    n["data\\gfx.xf"] = patchtest::BuildArchive(
        {{"sprite.bin", Pseudo(420, 16)}, {"palette.bin", Pseudo(12000, 2)}, {"shadow.bin", Pseudo(900, 17)}});
}

void ChangeMessages(Files& n) {
    installtest::SetMessages(n,
                             "#1 0 0 0 0 40 1 0\r\n"
                             "Welcome to the game, version 1.1.\r\n"
                             "#3 0 0 0 0 12 2 0 -c\r\n"
                             "Centred text over two lines\r\n"
                             "#7 0 0 0 0 20 1 0 -e\r\n"
                             "A new message, justified over lines\r\n"
                             "#4999 0 0 0 0 40 1 0\r\n"
                             "Missing message.\r\n"
                             "#5000 0 0 0 0 40 1 0\r\n");
}

void AddPlainFile(Files& n) { n["data\\notes.txt"] = "Notes of version 1.1.\r\n"; }

void ChangeExecutable(Files& n) { n["orvex.exe"] = "MZ game executable 1.1" + Pseudo(3000, 14); }

struct Pair {
    const char* name;
    void (*change)(Files& newFiles);
};

void PrintTo(const Pair& pair, std::ostream* out) { *out << pair.name; }

const Pair kPairs[] = {
    {"TwoArchivesOneEntryEach", ChangeTwoArchives},
    {"OneEntryChangedOneAddedInOneArchive", ChangeAndAddInOneArchive},
    {"MessageSource", ChangeMessages},
    {"NewPlainFile", AddPlainFile},
    {"ChangedExecutable", ChangeExecutable},
    {"AllTogether",
     [](Files& n) {
         ChangeTwoArchives(n);
         ChangeMessages(n);
         AddPlainFile(n);
         ChangeExecutable(n);
         // A third change, in an archive of its own kind: two entries of
         // map.xf, which travels whole.
         n["data\\map.xf"] =
             patchtest::BuildArchive({{"town.map", Pseudo(3000, 13)}, {"castle.map", Pseudo(7100, 15)}});
     }},
};

class MadePatch : public ::testing::TestWithParam<Pair> {};

TEST_P(MadePatch, TurnsOldIntoNew) {
    const Files oldFiles = installtest::Game();
    Files newFiles = oldFiles;
    GetParam().change(newFiles);

    fs::path work = fs::temp_directory_path() / ("orvex-make-e2e-" + std::to_string(getpid()) + "-" + GetParam().name);
    ASSERT_EQ(installtest::MakePatch(ORVEX_PACK_EXE, ORVEX_INSTALLER_EXE, work, oldFiles, newFiles, "--stock"), 0)
        << (work / "make.log").string();

    e2e::Scenario s;
    for (const auto& [name, content] : oldFiles) s.GameFile(name, content);
    s.Shortcut();
    s.Installer((work / "patch.exe").string());
    e2e::Outcome o = s.Run();
    EXPECT_EQ(o.boxes, (std::vector<e2e::Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
    EXPECT_EQ(o.exitCode, 0);

    Files result = s.GameFiles();
    EXPECT_TRUE(e2e::SameFiles(installtest::Logical(result, kArchives), installtest::Logical(newFiles, kArchives)));
    std::string newDat = newFiles["message.dat"];
    if (newDat != oldFiles.at("message.dat")) newDat.replace(0, 2, "02");  // the update's mark
    EXPECT_TRUE(result["message.dat"] == newDat);
    EXPECT_TRUE(result["message.str"] == newFiles["message.str"]);
    fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Make, MadePatch, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair>& info) { return std::string(info.param.name); });

// The change list, made from each pair of the update table (several
// changes in one archive, entries added and removed, a removed file, a new
// folder, a marked archive, a changed executable as a delta, an entry
// moved, the messages, two old versions to one new), run on a copy of each
// old install: afterwards every logical file is NEW's. The same patch on a
// third version shows the wrong-version box and changes nothing.
class MadeChangeList : public ::testing::TestWithParam<installtest::UpdatePair> {};

TEST_P(MadeChangeList, TurnsEveryOldIntoNewAndRefusesAThird) {
    const installtest::UpdatePair& pair = GetParam();
    fs::path work = fs::temp_directory_path() / ("orvex-make-e2e-" + std::to_string(getpid()) + "-" + pair.name);
    std::string command = std::string("'") + ORVEX_PACK_EXE + "' make";
    for (std::size_t i = 0; i < pair.olds.size(); ++i) {
        fs::path old = work / ("old" + std::to_string(i));
        installtest::WriteInstall(old, pair.olds[i]);
        command += " '" + old.string() + "'";
    }
    installtest::WriteInstall(work / "new", pair.newFiles);
    command += " '" + (work / "new").string() + "' --from-version 1.0 --to-version 1.1 --stub '" +
               ORVEX_INSTALLER_EXE + "' -o '" + (work / "patch.exe").string() + "' >'" +
               (work / "make.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::vector<const Files*> games;
    for (const Files& old : pair.olds) games.push_back(&old);
    games.push_back(&pair.third);
    for (const Files* game : games) {
        bool third = game == &pair.third;
        SCOPED_TRACE(third ? "the third version" : "an old install");
        e2e::Scenario s;
        for (const auto& [name, content] : *game) s.GameFile(name, content);
        s.Shortcut();
        s.Installer((work / "patch.exe").string());
        e2e::Outcome o = s.Run();
        Files result = s.GameFiles();
        if (third) {
            e2e::Box wrongVersion{"Patch error.",
                                  {std::string("This patch changes Orvex 1.0 to 1.1. These files are not as the patch "
                                               "expects: ") +
                                   pair.thirdNames}};
            EXPECT_EQ(o.boxes, (std::vector<e2e::Box>{wrongVersion})) << o.log;
            EXPECT_EQ(o.exitCode, 4);
            EXPECT_TRUE(e2e::SameFiles(result, *game));
            continue;
        }
        EXPECT_EQ(o.boxes, (std::vector<e2e::Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_TRUE(e2e::SameFiles(installtest::Logical(result, kArchives), installtest::Logical(pair.newFiles, kArchives)));
    }
    fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Make, MadeChangeList, ::testing::ValuesIn(installtest::UpdatePairs()),
                         [](const ::testing::TestParamInfo<installtest::UpdatePair>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A game that one patch brought to 1.1 holds its database marked, as the
// patch left it; the next patch, made from a fresh 1.1 install, takes it on
// to 1.2 all the same.
TEST(MadeChangeLists, APatchedGameTakesTheNextPatch) {
    const Files v10 = installtest::Game();
    Files v11 = v10, v12;
    std::string messages = installtest::kMessages;
    messages.replace(messages.find("1.0"), 3, "1.1");
    installtest::SetMessages(v11, messages);
    v11["orvex.exe"] = "MZ game executable 1.1";
    v12 = v11;
    messages.replace(messages.find("1.1"), 3, "1.2");
    installtest::SetMessages(v12, messages);
    v12["data\\gfx.xf"] = installtest::Gfx(Pseudo(14500, 12));

    fs::path work = fs::temp_directory_path() / ("orvex-make-e2e-" + std::to_string(getpid()) + "-chain");
    const std::vector<std::pair<const Files*, const Files*>> steps = {{&v10, &v11}, {&v11, &v12}};
    e2e::Scenario s;
    for (const auto& [name, content] : v10) s.GameFile(name, content);
    s.Shortcut();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        fs::path step = work / std::to_string(i);
        ASSERT_EQ(installtest::MakePatch(ORVEX_PACK_EXE, ORVEX_INSTALLER_EXE, step, *steps[i].first, *steps[i].second), 0)
            << (step / "make.log").string();
        s.Installer((step / "patch.exe").string());
        e2e::Outcome o = s.Run();
        EXPECT_EQ(o.boxes, (std::vector<e2e::Box>{e2e::ConfirmationBox(), e2e::CompletedBox()})) << o.log;
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_TRUE(e2e::SameFiles(installtest::Logical(s.GameFiles(), kArchives),
                                   installtest::Logical(*steps[i].second, kArchives)));
    }
    fs::remove_all(work);
}

}  // namespace
