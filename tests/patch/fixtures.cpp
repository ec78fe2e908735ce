#include "tests/patch/fixtures.h"

#include "paths/path_config.h"
#include "tests/support/recording_status.h"
#include "xfile/xfile.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace patchtest {

namespace {

void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string path = folder + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path + "\\");
            } else {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

XFileHeader HeaderOf(const std::string& archive) {
    if (archive.size() < sizeof(XFileHeader)) throw std::runtime_error("archive too short");
    XFileHeader header;
    std::memcpy(&header, archive.data(), sizeof header);
    return header;
}

void PutHeader(std::string& archive, const XFileHeader& header) {
    std::memcpy(&archive[0], &header, sizeof header);
}

}  // namespace

GameFolder::GameFolder() {
    char temp[MAX_PATH];
    char current[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    GetCurrentDirectoryA(sizeof current, current);
    previous_ = current;
    static unsigned counter = 0;
    for (;;) {
        char name[MAX_PATH];
        std::snprintf(name, sizeof name, "%sorvex-patch-%lu-%u\\", temp, GetCurrentProcessId(),
                      ++counter);
        if (CreateDirectoryA(name, nullptr)) {
            path_ = name;
            break;
        }
    }
    SetCurrentDirectoryA(path_.c_str());
    ClearRecordedStatus();
}

GameFolder::~GameFolder() {
    ReleaseFileLayer();
    SetCurrentDirectoryA(previous_.c_str());
    RemoveTree(path_);
}

std::string ReadBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return "<missing>";
    std::string bytes;
    char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
    std::fclose(file);
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Bytes(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string BuildArchive(const std::vector<EntrySpec>& entries, bool marked) {
    XFileHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.signature, "XFile V1.0 DS:SI", 17);
    if (marked) std::memcpy(header.patchMark, "02", 3);
    std::string data;
    int next = 0;
    for (const EntrySpec& entry : entries) {
        int index = entry.slot >= 0 ? entry.slot : next;
        next = index + 1;
        XFileSlot& slot = header.slots[index];
        std::snprintf(slot.name, sizeof slot.name, "%s", entry.name.c_str());
        slot.mode = 14;
        slot.size = static_cast<std::int32_t>(entry.content.size());
        slot.start = static_cast<std::int32_t>(sizeof header + data.size());
        slot.extractState = entry.extractState;
        data += entry.content;
    }
    std::string archive(reinterpret_cast<const char*>(&header), sizeof header);
    return archive + data;
}

std::int32_t SlotSize(const std::string& archive, int slot) {
    return HeaderOf(archive).slots[slot].size;
}

std::int32_t SlotStart(const std::string& archive, int slot) {
    return HeaderOf(archive).slots[slot].start;
}

void SetSlotSize(std::string& archive, int slot, std::int32_t size) {
    XFileHeader header = HeaderOf(archive);
    header.slots[slot].size = size;
    PutHeader(archive, header);
}

void SetSlotStart(std::string& archive, int slot, std::int32_t start) {
    XFileHeader header = HeaderOf(archive);
    header.slots[slot].start = start;
    PutHeader(archive, header);
}

std::string SlotName(const std::string& archive, int slot) {
    XFileHeader header = HeaderOf(archive);
    return std::string(header.slots[slot].name, strnlen(header.slots[slot].name, 20));
}

std::string ExpectedReplacement(const std::string& archive, const std::string& name,
                                const std::string& content) {
    XFileHeader header = HeaderOf(archive);
    int found = -1;
    for (int i = 0; i < 500 && found < 0; ++i) {
        if (SlotName(archive, i) == name) found = i;
    }
    if (found < 0) throw std::runtime_error("no entry " + name);
    XFileSlot& slot = header.slots[found];
    std::int32_t start = slot.start;
    std::int32_t difference = static_cast<std::int32_t>(content.size()) - slot.size;
    std::string result = archive.substr(0, start) + content + archive.substr(start + slot.size);
    slot.size = static_cast<std::int32_t>(content.size());
    for (XFileSlot& other : header.slots) {
        if (other.start > start) other.start += difference;
    }
    std::memcpy(header.patchMark, "02", 3);
    PutHeader(result, header);
    return result;
}

std::string PathLine(const std::string& name, const std::string& folder) {
    std::string line = name;
    line.resize(19, ' ');
    return line + " " + folder;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string Assignment(const std::string& name, const std::string& archive,
                       std::uint8_t cdFlag) {
    std::string record(42, '\0');
    std::memcpy(&record[0], name.data(), std::min<std::size_t>(name.size(), 19));
    std::memcpy(&record[20], archive.data(), std::min<std::size_t>(archive.size(), 20));
    record[41] = static_cast<char>(cdFlag);
    return record;
}

bool LoadConfiguration() {
    ResetPathConfig();
    char multigen[] = "multigen.dat";
    char patchDat[] = "patch.dat";
    return LoadPathConfig("orvex.ini", 1) && LoadPathConfig("patch.ini", 0) &&
           LoadArchiveAssignments(multigen) && LoadArchiveAssignments(patchDat);
}

void ReleaseFileLayer() {
    CloseAllArchives();
    ResetPathConfig();
}

std::vector<std::string> ProgressLines() {
    std::vector<std::string> lines;
    for (const StatusEvent& event : RecordedStatus()) {
        if (event.kind == "progress") lines.push_back(event.text);
    }
    return lines;
}

}  // namespace patchtest
