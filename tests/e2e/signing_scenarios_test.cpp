// A patch maker signs the installer made by orvex-pack (Authenticode, with
// osslsigncode and a certificate the test makes with openssl): the signature
// verifies and the signed installer still applies its patch, block and all;
// a byte flipped in the block of the signed installer breaks the signature
// and gives the damaged box, with the game left as it was.
#include "tests/e2e/scenario.h"

#include "payload/block_format.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

using e2e::Box;
using e2e::Files;
using e2e::With;

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spit(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Runs command in dir, its output into dir/log; true on exit 0.
bool Shell(const fs::path& dir, const std::string& command) {
    std::string line = "cd " + Quote(dir.string()) + " && (" + command + ") >>log 2>&1";
    return std::system(line.c_str()) == 0;
}

class Signing : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvex-signing-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Log() { return Slurp(dir_ / "log"); }
    fs::path dir_;
};

TEST_F(Signing, SignedInstallerRunsAndItsBlockStaysChecked) {
    std::string map;
    for (int i = 0; map.size() < 400000; ++i) map += "tile " + std::to_string(i % 331) + " grass water\r\n";
    const Files patch = With(e2e::QuietPatch(), {{"data\\maps\\arena.map", map},
                                                 {"sound\\noise.raw", e2e::Bytes(200000, 7)}});
    std::string files;
    int n = 0;
    for (const auto& [name, content] : patch) {
        std::string file = "in/" + std::to_string(n++);
        Spit(dir_ / file, content);
        files += " " + Quote(name + "=" + file);
    }
    // The commands of the README's section on signing.
    ASSERT_TRUE(Shell(dir_, Quote(ORVEX_PACK_EXE) + " pack --stub " + Quote(ORVEX_INSTALLER_EXE) +
                                " -o patch.exe" + files)) << Log();
    ASSERT_TRUE(Shell(dir_, "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                            "-subj '/CN=Orvex test signer' -addext extendedKeyUsage=codeSigning")) << Log();
    ASSERT_TRUE(Shell(dir_, "osslsigncode sign -certs cert.pem -key key.pem -n 'Orvex patch' "
                            "-in patch.exe -out signed.exe")) << Log();
    ASSERT_TRUE(Shell(dir_, "osslsigncode verify -CAfile cert.pem -in signed.exe")) << Log();

    // One byte of the block's data flipped, after signing.
    std::string flipped = Slurp(dir_ / "signed.exe");
    ASSERT_EQ(Slurp(dir_ / "patch.exe").size() < flipped.size(), true) << "the signature follows the block";
    // The block follows the stub's bytes.
    const std::size_t block = Slurp(ORVEX_INSTALLER_EXE).size();
    ASSERT_EQ(flipped.compare(block, 8, "OrvexBlk"), 0);
    flipped[block + 32 + 200 + 1000] ^= 0x01;
    Spit(dir_ / "flipped.exe", flipped);
    EXPECT_FALSE(Shell(dir_, "osslsigncode verify -CAfile cert.pem -in flipped.exe"));

    struct Row {
        const char* exe;
        bool applied;
    };
    const Row rows[] = {{"signed.exe", true}, {"flipped.exe", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exe);
        e2e::Scenario s;
        for (const auto& [name, content] : e2e::SmallGame()) s.GameFile(name, content);
        s.Shortcut().Installer((dir_ / row.exe).string());
        e2e::Outcome o = s.Run();
        if (row.applied) {
            EXPECT_EQ(o.boxes, (std::vector<Box>{e2e::ConfirmationBox(), e2e::CompletedBox()}));
            EXPECT_EQ(o.exitCode, 0);
            EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), With(e2e::SmallGame(), patch)));
        } else {
            EXPECT_EQ(o.boxes, (std::vector<Box>{{"Patch error.", {"This patch file is damaged. Please download it again."}}}));
            EXPECT_EQ(o.exitCode, 3);
            EXPECT_TRUE(e2e::SameFiles(s.GameFiles(), e2e::SmallGame()));
        }
    }
}

}  // namespace
