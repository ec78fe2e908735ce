// A game install on the patch maker's disk, read as the installer will read
// it: its files, its "Orvex.ini" (through the installer's own configuration
// reader), its "multigen.dat", and which logical name lives in which archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace maker {

struct InstallFile {
    std::filesystem::path path;  // on the maker's disk
    std::string name;            // relative to the install, '\' separated, as spelled
    std::uint64_t size = 0;
};

struct LogicalName {
    std::string name;     // lower case, as the PathTable holds it
    std::string dir;      // the folder as the configuration expands it
    std::string archive;  // from the assignment tables; empty for a plain file
    std::uint8_t cdFlag = 0;
};

struct Install {
    std::filesystem::path root;
    // Keys: relative names in lower case with '\' separators, since the
    // game's file system matches names without regard to case.
    std::map<std::string, InstallFile> files;
    std::set<std::string> folders;
    std::string hdDir;  // the game folder as the ini names it, lower case
    bool cdMode = false;
    std::vector<LogicalName> names;  // the PathTable's used entries, in order
    int tableCapacity = 0;           // entries of the PathTable, the spare one included
    // Archives of the install by key, and for each logical name that lives
    // in an archive of the install the key of that archive.
    std::set<std::string> archives;
    std::map<std::string, std::string> archiveOf;
};

std::string LowerKey(std::string name);

// Reads the install at root. False with the reason when it is no install
// the installer could patch (no folder, no "Orvex.ini" or "multigen.dat",
// a configuration the installer would refuse).
bool ReadInstall(const std::filesystem::path& root, Install* install, std::string* problem);

// The folder part of a relative key ("data\levels.xf" -> "data"), empty at
// the top.
std::string FolderOf(const std::string& key);

// Names free in the PathTable for a patch's own "[path]" lines: the table
// keeps one entry free.
int FreeNames(const Install& install);

bool IsLogicalName(const Install& install, const std::string& name);

}  // namespace maker
