// Game installs as files, for the tests of orvex-pack make on the host and
// under Wine: a small game described in a few lines, its message database
// compiled from its source as a setup would install it, and a reading of an
// install as the game sees it (each archive entry by name, each plain file,
// each message with its display lines).
#pragma once

#include "tests/patch/archive_builder.h"
#include "tests/support/filler.h"
#include "tools/common/message_db.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace installtest {

namespace fs = std::filesystem;

// Relative name ('\' separated) -> content.
using Files = std::map<std::string, std::string>;

inline std::string Pseudo(std::size_t n, unsigned seed) { return filler::Bytes(n, seed, 7); }

// Puts message.txt and the database it compiles to into files.
inline void SetMessages(Files& files, const std::string& source) {
    msgdb::Database db = msgdb::Compile(msgdb::Bytes(source.begin(), source.end()));
    files["message.txt"] = source;
    files["message.dat"] = std::string(db.dat.begin(), db.dat.end());
    files["message.str"] = std::string(db.str.begin(), db.str.end());
}

const char kMessages[] =
    "#1 0 0 0 0 40 1 0\r\n"
    "Welcome to the game, version 1.0.\r\n"
    "#2 0 0 0 0 40 1 0\r\n"
    "Press any key.\r\n"
    "#3 0 0 0 0 12 2 0 -c\r\n"
    "Centred text over two lines\r\n"
    "#4999 0 0 0 0 40 1 0\r\n"
    "Missing message.\r\n"
    "#5000 0 0 0 0 40 1 0\r\n";

inline std::string GameIni(int blankLines = 2) {
    std::vector<std::string> lines = {
        "[dircd]",
        "d:\\",
        "[dirhd]",
        "C:\\Games\\Orvex",
        "[path]",
        patchtest::PathLine("sprite.bin", "hd:data\\"),
        patchtest::PathLine("palette.bin", "hd:data\\"),
        patchtest::PathLine("town.map", "hd:data\\"),
        patchtest::PathLine("castle.map", "hd:data\\"),
        patchtest::PathLine("message.txt", "hd:"),
    };
    for (int i = 0; i < blankLines; ++i) lines.push_back("");
    return patchtest::Lines(lines);
}

inline std::string Gfx(const std::string& palette = Pseudo(12000, 2)) {
    return patchtest::BuildArchive({{"sprite.bin", Pseudo(400, 1)}, {"palette.bin", palette}});
}

inline std::string Map(const std::string& town = Pseudo(5000, 3)) {
    return patchtest::BuildArchive({{"town.map", town}, {"castle.map", Pseudo(7000, 4)}});
}

// Version 1.0 of the game, in its folder C:\Games\Orvex\.
inline Files Game() {
    Files files = {
        {"orvex.exe", "MZ game executable 1.0"},
        {"Orvex.ini", GameIni()},
        {"multigen.dat", patchtest::Assignment("sprite.bin", "gfx.xf") + patchtest::Assignment("palette.bin", "gfx.xf") +
                             patchtest::Assignment("town.map", "map.xf") +
                             patchtest::Assignment("castle.map", "map.xf")},
        {"data\\gfx.xf", Gfx()},
        {"data\\map.xf", Map()},
        {"readme.txt", "Read me, 1.0.\r\n"},
    };
    SetMessages(files, kMessages);
    return files;
}

inline void WriteInstall(const fs::path& root, const Files& files) {
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [name, content] : files) {
        std::string relative = name;
        for (char& c : relative) {
            if (c == '\\') c = '/';
        }
        fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
}

// Writes oldFiles and newFiles as the installs work/old and work/new and runs
// "PACK make work/old work/new --stub STUB -o work/patch.exe" with options
// added, its output into work/make.log. The command's exit status.
inline int MakePatch(const std::string& pack, const std::string& stub, const fs::path& work, const Files& oldFiles,
                     const Files& newFiles, const std::string& options = "") {
    WriteInstall(work / "old", oldFiles);
    WriteInstall(work / "new", newFiles);
    std::string command = "'" + pack + "' make '" + (work / "old").string() + "' '" + (work / "new").string() + "' " +
                          options + " --stub '" + stub + "' -o '" + (work / "patch.exe").string() + "' >'" +
                          (work / "make.log").string() + "' 2>&1";
    return std::system(command.c_str());
}

inline std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// An install as the game reads it: "ARCHIVE:ENTRY" for every entry of the
// named archives (the first slot of each name), "#N" for every message
// (record without its line index, then its display lines), every other file
// by its lower-case name. The patch's own files, the compiler's report and
// the message source, which the installer removes after compiling it, are
// no part of it.
inline Files Logical(const Files& files, const std::vector<std::string>& archives) {
    Files logical;
    msgdb::Database db;
    for (const auto& [name, content] : files) {
        std::string key = Lower(name);
        if (key == "patch.ini" || key == "patch.dat" || key == "patch.mul" || key == "patchmsg.txt" ||
            key == "message.err" || key == "message.txt") {
            continue;
        }
        if (key == "message.dat") {
            db.dat.assign(content.begin(), content.end());
        } else if (key == "message.str") {
            db.str.assign(content.begin(), content.end());
        } else if (std::find(archives.begin(), archives.end(), key) != archives.end()) {
            XFileHeader header = patchtest::HeaderOf(content);
            for (int i = 0; i < kSlotCount; ++i) {
                std::string entry = patchtest::SlotName(content, i);
                if (entry.empty() || logical.count(key + ":" + entry)) continue;
                logical[key + ":" + entry] = content.substr(header.slots[i].start, header.slots[i].size);
            }
        } else {
            logical[key] = content;
        }
    }
    for (const auto& [number, message] : msgdb::Messages(db)) {
        std::string text(reinterpret_cast<const char*>(&message.record), sizeof message.record);
        for (const std::string& line : message.lines) text += "|" + line;
        logical["#" + std::to_string(number)] = text;
    }
    return logical;
}

}  // namespace installtest
