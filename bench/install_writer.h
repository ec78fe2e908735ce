// Game installs written for the maker's benchmarks (host): archives whose
// entries are described by kind, seed and size (made on the fly by
// bench::GameData, so an install of GiBs needs no more memory than one
// entry), an Orvex.ini and a multigen.dat that name every entry, plain
// files, and a message source with its compiled database. An entry may be
// an edit of another: the same content with spans rewritten, as a level or
// a picture changed by a few strokes.
#pragma once

#include "bench/game_data.h"
#include "paths/archive_assignment.h"
#include "tools/common/message_db.h"
#include "xfile/xfile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct EntryModel {
    std::string name;
    GameKind kind;
    std::uint32_t seed;
    std::uint32_t size;
    std::uint32_t editSeed = 0;  // nonzero: spans of the content rewritten from this seed
    int edits = 0;               // how many spans of up to 2 KiB
};

struct ArchiveModel {
    std::string name;  // below data\ (the folder of every archive)
    std::vector<EntryModel> entries;
};

// The content of an entry, whole.
inline std::vector<std::uint8_t> Content(const EntryModel& e) {
    std::vector<std::uint8_t> data(e.size);
    GameData(e.kind, e.seed).Fill(data.data(), data.size());
    std::uint32_t state = e.editSeed * 2654435761u + 7;
    for (int i = 0; i < e.edits && e.size > 0; ++i) {
        state = state * 1103515245u + 12345u;
        std::uint32_t at = state % e.size;
        std::uint32_t length = std::min<std::uint32_t>(64 + (state >> 8) % 2048, e.size - at);
        GameData(e.kind, e.editSeed + static_cast<std::uint32_t>(i)).Fill(data.data() + at, length);
    }
    return data;
}

inline bool WriteBytes(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline bool WriteArchive(const std::filesystem::path& path, const ArchiveModel& archive) {
    XFileHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.signature, kXFileSignature, sizeof header.signature);
    std::uint64_t start = kXFileHeaderSize;
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        std::snprintf(header.slots[i].name, sizeof header.slots[i].name, "%s", archive.entries[i].name.c_str());
        header.slots[i].size = static_cast<std::int32_t>(archive.entries[i].size);
        header.slots[i].start = static_cast<std::int32_t>(start);
        start += archive.entries[i].size;
    }
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(&header, sizeof header, 1, f) == 1;
    for (const EntryModel& e : archive.entries) {
        std::vector<std::uint8_t> data = Content(e);
        ok = ok && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    }
    return std::fclose(f) == 0 && ok;
}

inline std::string Assignment(const std::string& name, const std::string& archive) {
    ArchiveAssignment a;
    std::memset(&a, 0, sizeof a);
    std::snprintf(a.name, sizeof a.name, "%s", name.c_str());
    std::snprintf(a.archive, sizeof a.archive, "%s", archive.c_str());
    return std::string(reinterpret_cast<const char*>(&a), sizeof a);
}

struct InstallModel {
    std::vector<ArchiveModel> archives;
    std::vector<std::pair<std::string, std::string>> files;  // relative name ('/' separated), content
    std::string messages;                                     // the message source; empty: none
};

// Writes the install at root: every entry a logical name of its archive.
inline bool WriteInstall(const std::filesystem::path& root, const InstallModel& model) {
    std::filesystem::create_directories(root / "data");
    std::string ini = "[dirhd]\r\nc:\\games\\orvex\\\r\n[path]\r\n", table;
    for (const ArchiveModel& archive : model.archives) {
        for (const EntryModel& e : archive.entries) {
            std::string line = e.name;
            line.resize(19, ' ');
            ini += line + " hd:data\\\r\n";
            table += Assignment(e.name, archive.name);
        }
    }
    ini += "\r\n\r\n";
    bool ok = WriteBytes(root / "Orvex.ini", ini.data(), ini.size()) &&
              WriteBytes(root / "multigen.dat", table.data(), table.size());
    for (const ArchiveModel& archive : model.archives) ok = ok && WriteArchive(root / "data" / archive.name, archive);
    for (const auto& [name, content] : model.files) {
        std::filesystem::create_directories((root / name).parent_path());
        ok = ok && WriteBytes(root / name, content.data(), content.size());
    }
    if (!model.messages.empty()) {
        msgdb::Database db = msgdb::Compile(msgdb::Bytes(model.messages.begin(), model.messages.end()));
        ok = ok && WriteBytes(root / "message.txt", model.messages.data(), model.messages.size()) &&
             WriteBytes(root / "message.dat", db.dat.data(), db.dat.size()) &&
             WriteBytes(root / "message.str", db.str.data(), db.str.size());
    }
    return ok;
}

}  // namespace bench
