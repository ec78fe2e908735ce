// e2e-commit-runner: applies the change list described beside it through the
// commit engine, as an installer run does after its check, so that the
// scenarios can end it from outside at every step.
//
// Beside the program: "changes.txt", one change per line, tab-separated:
//
//   entry <TAB> archive <TAB> entry name <TAB> old <TAB> new
//   file <TAB> path <TAB> - <TAB> old <TAB> new
//   database <TAB> - <TAB> - <TAB> - <TAB> new source
//
// paths relative to C:\Games\Orvex\, old and new naming files beside the
// program that hold the contents ("-": absent). The run: one box ("Commit
// runner" / "Commit the change list."), then the recovery of a run cut
// short, then a change whose target is already new is passed over, one
// whose target is neither old nor new ends the run (exit 4), and the rest
// are committed. Exit 0 when all are made, 6 when the commit failed; every
// box the engine would have shown is written to stderr.
#include "base/patch_mark.h"
#include "patch/change_commit.h"
#include "paths/path_config.h"
#include "tests/support/recording_status.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kGameFolder[] = "C:\\Games\\Orvex\\";

bool ReadFile(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    *bytes = s.str();
    return true;
}

struct Line {
    std::string kind, path, entry, oldName, newName;
    std::string newContent;
};

// What the game reads for a target now; false when it is absent.
bool Current(const Line& line, std::string* bytes) {
    std::string file;
    if (!ReadFile(kGameFolder + line.path, &file)) return false;
    if (line.kind == "file") {
        *bytes = file;
        return true;
    }
    if (file.size() < sizeof(XFileHeader)) return false;
    XFileHeader header;
    std::memcpy(&header, file.data(), sizeof header);
    for (const XFileSlot& slot : header.slots) {
        if (slot.name[0] != '\0' && line.entry == std::string(slot.name, strnlen(slot.name, kSlotNameSize))) {
            if (slot.start < 0 || slot.size < 0 || static_cast<std::size_t>(slot.start) + slot.size > file.size()) {
                return false;
            }
            *bytes = file.substr(slot.start, slot.size);
            return true;
        }
    }
    return false;
}

bool DatabaseMarked() {
    std::string dat;
    return ReadFile(std::string(kGameFolder) + "message.dat", &dat) && dat.compare(0, 2, kPatchMark) == 0;
}

struct Source {
    const std::vector<Line>* lines;
    std::uint32_t index;
    std::size_t offset;
};

bool Open(void* context, std::uint32_t index, const void*, std::size_t) {
    Source& s = *static_cast<Source*>(context);
    s.index = index;
    s.offset = 0;
    return true;
}

std::int64_t Read(void* context, void* buffer, std::size_t capacity) {
    Source& s = *static_cast<Source*>(context);
    const std::string& content = (*s.lines)[s.index].newContent;
    std::size_t n = content.size() - s.offset < capacity ? content.size() - s.offset : capacity;
    std::memcpy(buffer, content.data() + s.offset, n);
    s.offset += n;
    return static_cast<std::int64_t>(n);
}

bool Close(void*) { return true; }

}  // namespace

int main() {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder(self, n);
    folder.erase(folder.rfind('\\') + 1);
    std::ifstream list(folder + "changes.txt");
    std::vector<Line> all;
    for (std::string text; std::getline(list, text);) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::vector<std::string> f;
        std::stringstream fields(text);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field == "-" ? "" : field);
        if (f.size() != 5) continue;
        all.push_back({f[0], f[1], f[2], f[3], f[4], ""});
    }
    MessageBoxA(nullptr, "Commit the change list.", "Commit runner", MB_OK);

    SetCurrentDirectoryA(kGameFolder);
    ResetPathConfig();
    LoadPathConfig((std::string(kGameFolder) + "Orvex.ini").c_str(), kPrimaryConfig);
    if (!RecoverChangeCommit(kGameFolder)) return 6;

    std::vector<Line> lines;
    std::vector<PlannedChange> planned;
    for (const Line& line : all) {
        std::string oldContent, newContent, now;
        bool hasOld = !line.oldName.empty() && ReadFile(folder + line.oldName, &oldContent);
        bool hasNew = !line.newName.empty() && ReadFile(folder + line.newName, &newContent);
        PlannedChange c{};
        if (line.kind == "database") {
            if (DatabaseMarked()) continue;
            c.target = ChangeTarget::kMessageDatabase;
            c.oldAbsent = true;
        } else {
            bool present = Current(line, &now);
            if (present == hasNew && (!present || now == newContent)) continue;  // already new
            if (present != hasOld || (present && now != oldContent)) {
                std::fprintf(stderr, "not as expected: %s %s\n", line.path.c_str(), line.entry.c_str());
                return 4;
            }
            c.target = line.kind == "file" ? ChangeTarget::kPlainFile : ChangeTarget::kArchiveEntry;
            std::snprintf(c.path, sizeof c.path, "%s", line.path.c_str());
            std::snprintf(c.entry, sizeof c.entry, "%s", line.entry.c_str());
            c.oldAbsent = !hasOld;
            c.oldSize = oldContent.size();
            c.removes = !hasNew;
        }
        c.newSize = newContent.size();
        planned.push_back(c);
        lines.push_back(line);
        lines.back().newContent = newContent;
    }
    if (planned.empty()) return 0;
    Source source{&lines, 0, 0};
    ChangeContent content{&source, &Open, &Read, &Close};
    CommitOutcome outcome = CommitChanges(kGameFolder, planned.data(), planned.size(), content);
    for (const StatusEvent& box : RecordedBoxes()) std::fprintf(stderr, "%s: %s\n", box.caption.c_str(), box.text.c_str());
    return outcome == CommitOutcome::kMade ? 0 : 6;
}
