// orvex-demo-game OUTDIR
//
// Writes two installs of a small sample game for `make demo`:
//   OUTDIR/old/  the game as its setup installed it, version 1.0: the
//                executable, Orvex.ini, multigen.dat, two XFile archives
//                and the message database with its source
//   OUTDIR/new/  the same game at version 1.1
// orvex-pack make builds the patch from the two. Version 1.1 changes one
// level of levels.xf (a '0' line), changes one sound and adds another in
// sounds.xf (the whole archive travels), rewrites some messages (a '1'
// line), brings a new executable and adds a read-me.
// Enrich it by editing Game(): every file is described there in a few lines.
#include "paths/archive_assignment.h"
#include "tools/common/message_db.h"
#include "xfile/archive_image.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Blob = std::string;
using Files = std::vector<std::pair<std::string, Blob>>;

xfimage::Bytes ToBytes(const Blob& b) { return xfimage::Bytes(b.begin(), b.end()); }

// An XFile archive of the given entries, back to back after the header.
Blob Archive(const Files& entries) {
    std::vector<xfimage::NewEntry> list;
    for (const auto& [name, content] : entries) list.push_back({name, ToBytes(content)});
    xfimage::Bytes image;
    std::string problem;
    if (!xfimage::BuildImage(list, &image, &problem)) std::fprintf(stderr, "orvex-demo-game: %s\n", problem.c_str());
    return Blob(image.begin(), image.end());
}

// An archive assignment table (multigen.dat).
Blob Assignments(const std::vector<std::pair<std::string, std::string>>& records) {
    Blob table;
    for (const auto& [name, archive] : records) {
        ArchiveAssignment a;
        std::memset(&a, 0, sizeof a);
        std::snprintf(a.name, sizeof a.name, "%s", name.c_str());
        std::snprintf(a.archive, sizeof a.archive, "%s", archive.c_str());
        table.append(reinterpret_cast<const char*>(&a), sizeof a);
    }
    return table;
}

Blob LevelData(const std::string& title, int rows) {
    Blob level = title + "\r\n";
    for (int i = 0; i < rows; ++i) level += "#..#....##....#..#....##....#\r\n";
    return level;
}

Blob Sound(const std::string& name, int length) {
    Blob sound = "RIFF " + name + " ";
    for (int i = 0; i < length; ++i) sound += static_cast<char>((i * 37 + name.size()) & 0xFF);
    return sound;
}

// The message source and the database the installer's compiler builds
// from it, as a setup would install them.
void AddMessages(Files& files, const Blob& source) {
    msgdb::Database db = msgdb::Compile(ToBytes(source));
    files.push_back({"message.txt", source});
    files.push_back({"message.dat", Blob(db.dat.begin(), db.dat.end())});
    files.push_back({"message.str", Blob(db.str.begin(), db.str.end())});
}

// One version of the game, below the game folder C:\Games\Orvex\ (names
// relative to it).
Files Game(bool v11) {
    const char* version = v11 ? "1.1" : "1.0";
    Files files = {
        {"orvex.exe", std::string("MZ Orvex demo game executable, version ") + version + "\r\n"},
        // Two blank lines in [path] leave the PathTable room for the names
        // that a patch's own patch.ini adds.
        {"Orvex.ini",
         "[dircd]\r\n"
         "d:\\\r\n"
         "[dirhd]\r\n"
         "c:\\games\\orvex\\\r\n"
         "[path]\r\n"
         "level1.dat          hd:data\\\r\n"
         "level2.dat          hd:data\\\r\n"
         "intro.wav           hd:data\\\r\n"
         "door.wav            hd:data\\\r\n"
         "message.txt         hd:\r\n"
         "\r\n"
         "\r\n"},
        {"multigen.dat", Assignments({{"level1.dat", "levels.xf"},
                                      {"level2.dat", "levels.xf"},
                                      {"intro.wav", "sounds.xf"},
                                      {"door.wav", "sounds.xf"}})},
        {"data\\levels.xf",
         Archive({{"level1.dat", LevelData(v11 ? "Level 1, version 1.1 (patched)" : "Level 1, version 1.0",
                                           v11 ? 16 : 12)},
                  {"level2.dat", LevelData("Level 2, version 1.0", 20)}})},
        {"data\\sounds.xf", v11 ? Archive({{"intro.wav", Sound("intro-1.1", 3000)},
                                           {"door.wav", Sound("door", 800)},
                                           {"bell.wav", Sound("bell", 1200)}})
                                : Archive({{"intro.wav", Sound("intro", 2500)}, {"door.wav", Sound("door", 800)}})},
    };
    AddMessages(files, v11 ? "#1 0 0 0 0 40 1 0\r\n"
                             "Welcome to Orvex, version 1.1.\r\n"
                             "#2 0 0 0 0 40 1 0\r\n"
                             "Press any key to begin the adventure.\r\n"
                             "#3 0 0 0 0 40 2 0 -c\r\n"
                             "New in 1.1: a bell rings when a door opens.\r\n"
                             "#4999 0 0 0 0 40 1 0\r\n"
                             "(missing message)\r\n"
                             "#5000 0 0 0 0 40 1 0\r\n"
                           : "#1 0 0 0 0 40 1 0\r\n"
                             "Welcome to Orvex, version 1.0.\r\n"
                             "#2 0 0 0 0 40 1 0\r\n"
                             "Press any key to begin.\r\n"
                             "#4999 0 0 0 0 40 1 0\r\n"
                             "(missing message)\r\n"
                             "#5000 0 0 0 0 40 1 0\r\n");
    if (v11) files.push_back({"readme.txt", "Orvex 1.1: what is new.\r\n"});
    return files;
}

bool Write(const fs::path& path, const Blob& content) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) std::fprintf(stderr, "orvex-demo-game: cannot write %s\n", path.string().c_str());
    return static_cast<bool>(out);
}

fs::path Below(const fs::path& root, std::string windowsName) {
    for (char& c : windowsName) {
        if (c == '\\') c = '/';
    }
    return root / windowsName;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvex-demo-game OUTDIR\n");
        return 2;
    }
    fs::path out = argv[1];
    bool ok = true;
    for (const auto& [name, content] : Game(false)) ok = Write(Below(out / "old", name), content) && ok;
    for (const auto& [name, content] : Game(true)) ok = Write(Below(out / "new", name), content) && ok;
    return ok ? 0 : 1;
}
