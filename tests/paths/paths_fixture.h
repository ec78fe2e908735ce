// Test fixture of the path layer: every test runs in a fresh folder on C: of
// the test prefix, which is its current folder, with the path state reset.
#pragma once

#include "paths/path_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// "\n" becomes "\r\n" when crlf is set: the configuration must read alike.
void WriteTextFile(const std::string& path, const std::string& text, bool crlf = false);
void WriteBinaryFile(const std::string& path, const std::string& bytes);
void MakeFolders(const std::string& path);  // every folder of path, like mkdir -p
std::string Lower(std::string text);

// Sets the path state to what the process starts with.
void ResetAllPathState();

// "name=dir" of every used entry, in table order.
std::vector<std::string> UsedEntries();
// True when every entry after the used ones is free and empty.
bool FreeEntriesEmpty();

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test's folder, ending in a backslash, as given ("c:\\op...\\").
    const std::string& Folder() const { return folder_; }
    // The test's folder as LoadPathConfig puts it into HdDir.
    std::string FolderAsHdDir() const { return Lower(folder_); }

private:
    std::string folder_;
    std::string saved_;
};
