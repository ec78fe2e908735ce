// Fixture of the message tests on real files: a fresh folder as the current
// directory (the game folder) with a subfolder "hd\" as HdDir, an empty path
// table, and the real file calls put back at the end.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

class MessageFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Paths in the game folder and in HdDir.
    std::string Game(const std::string& name) const { return game_ + name; }
    std::string Hd(const std::string& name) const { return game_ + "hd\\" + name; }

    std::string game_;

private:
    std::string previous_;
};

// A WriteFile for the file call table: the next writesLeft writes go through,
// every later one fails as on a full disk.
extern std::atomic<int> writesLeft;
BOOL WINAPI FailingWrite(HANDLE file, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED o);
// Names in a folder that end in "~".
std::vector<std::string> KeptFiles(const std::string& folder);
std::vector<std::string> ProgressLines();
