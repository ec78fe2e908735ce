// orvex-demo-game OUTDIR
//
// Writes a small sample game install and a sample patch for `make demo`:
//   OUTDIR/game/    what the game's setup would have installed: the game's
//                   executable, Orvex.ini, multigen.dat, an XFile archive of
//                   levels and the message database
//   OUTDIR/patch/   the files the patch brings
//   OUTDIR/patch.list  one NAME=PATH per line, in payload order, for
//                   orvex-pack
// Enrich it by adding files to Game() or Patch(): everything is described
// there in a few lines.
#include "messages/message_records.h"
#include "paths/archive_assignment.h"
#include "xfile/xfile.h"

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

struct Message {
    std::uint16_t number;
    std::uint32_t width;
    std::vector<std::string> lines;  // display lines as the compiler would store them
};

// An XFile archive of the given entries, back to back after the header.
Blob Archive(const std::vector<std::pair<std::string, Blob>>& entries) {
    XFileHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.signature, kXFileSignature, sizeof header.signature);
    Blob body;
    std::int32_t start = kXFileHeaderSize;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        XFileSlot& slot = header.slots[i];
        std::snprintf(slot.name, sizeof slot.name, "%s", entries[i].first.c_str());
        slot.size = static_cast<std::int32_t>(entries[i].second.size());
        slot.start = start;
        start += slot.size;
        body += entries[i].second;
    }
    return Blob(reinterpret_cast<const char*>(&header), sizeof header) + body;
}

// An archive assignment table (multigen.dat, patch.dat).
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

// message.dat and message.str holding the given messages, one page each.
std::pair<Blob, Blob> MessageDatabase(const std::vector<Message>& messages) {
    std::uint16_t highest = 0;
    for (const Message& m : messages) highest = std::max(highest, m.number);
    Blob dat((highest + 1u) * kMessageRecordSize, '\0');
    Blob str;
    std::int32_t lineIndex = 0;
    for (const Message& m : messages) {
        MessageRecord r;
        std::memset(&r, 0, sizeof r);
        r.tag = kMessageTag;
        r.number = m.number;
        r.width = m.width;
        r.linesPerPage = static_cast<std::uint8_t>(m.lines.size());
        r.animValue1 = -1;
        r.animValue2 = -1;
        r.lineCount = static_cast<std::uint8_t>(m.lines.size());
        r.firstLine = lineIndex;
        r.language = 1;
        std::memcpy(&dat[m.number * kMessageRecordSize], &r, sizeof r);
        for (const std::string& text : m.lines) {
            MessageLine line;
            std::memset(&line, 0, sizeof line);
            line.number = m.number;
            line.length = static_cast<std::uint16_t>(text.size());
            std::snprintf(line.text, sizeof line.text, "%s", text.c_str());
            str.append(reinterpret_cast<const char*>(&line), sizeof line);
            ++lineIndex;
        }
    }
    return {dat, str};
}

Blob LevelData(const char* title, int rows) {
    Blob level = std::string(title) + "\r\n";
    for (int i = 0; i < rows; ++i) level += "#..#....##....#..#....##....#\r\n";
    return level;
}

// The game as installed, below C:\Games\Orvex\ (names relative to it).
std::vector<std::pair<std::string, Blob>> Game() {
    auto [dat, str] = MessageDatabase({
        {1, 40, {"Welcome to Orvex, version 1.0."}},
        {2, 40, {"Press any key to begin."}},
    });
    return {
        {"orvex.exe", "MZ Orvex demo game executable, version 1.0\r\n"},
        {"Orvex.ini",
         "[dircd]\r\n"
         "d:\\\r\n"
         "[dirhd]\r\n"
         "c:\\games\\orvex\\\r\n"
         "[path]\r\n"
         "level1.dat          hd:data\\\r\n"
         "level2.dat          hd:data\\\r\n"
         "message.txt         hd:\r\n"},
        {"multigen.dat", Assignments({{"level1.dat", "levels.xf"}, {"level2.dat", "levels.xf"}})},
        {"data\\levels.xf", Archive({{"level1.dat", LevelData("Level 1, version 1.0", 12)},
                                     {"level2.dat", LevelData("Level 2, version 1.0", 20)}})},
        {"message.dat", dat},
        {"message.str", str},
    };
}

// The patch, in payload order (names as stored in the installer).
std::vector<std::pair<std::string, Blob>> Patch() {
    return {
        // Two records: level 1 stays in its archive, level 2 is as well.
        {"patch.dat", Assignments({{"level1.dat", "levels.xf"}, {"level2.dat", "levels.xf"}})},
        {"patch.ini",
         "[work]\r\n"
         "0 level1.new level1.dat\r\n"
         "1 newmsg.txt #1 Welcome to Orvex\r\n"},
        {"level1.new", LevelData("Level 1, version 1.1 (patched)", 16)},
        {"newmsg.txt",
         "#1 0 0 0 0 40 1 0\r\n"
         "Welcome to Orvex, version 1.1.\r\n"
         "#2 0 0 0 0 40 1 0\r\n"
         "Press any key to begin the adventure.\r\n"
         "#3 0 0 0 0 40 1 0\r\n"},
        {"orvex.exe", "MZ Orvex demo game executable, version 1.1\r\n"},
    };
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
    for (const auto& [name, content] : Game()) ok = Write(Below(out / "game", name), content) && ok;
    Blob list;
    for (const auto& [name, content] : Patch()) {
        fs::path file = Below(out / "patch", name);
        ok = Write(file, content) && ok;
        list += name + "=" + fs::absolute(file).string() + "\n";
    }
    ok = Write(out / "patch.list", list) && ok;
    return ok ? 0 : 1;
}
