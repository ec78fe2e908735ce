// orvex-xfile: lists, extracts, creates and checks XFile archives.
//
// Exit codes: 0 success, 1 a check found problems or an output could not be
// written, 2 bad usage or input (nothing written).
#include "tools/common/tool_io.h"

#include "base/device_name.h"
#include "xfile/archive_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using tool::Bytes;

namespace {

constexpr char kProgram[] = "orvex-xfile";

const char kUsage[] =
    "usage: orvex-xfile list ARCHIVE\n"
    "       orvex-xfile extract ARCHIVE DIR [NAME...]\n"
    "       orvex-xfile create ARCHIVE [NAME=]FILE...\n"
    "       orvex-xfile check ARCHIVE\n"
    "       orvex-xfile --version\n"
    "Run orvex-xfile COMMAND --help for one command.\n";

const char kListHelp[] =
    "usage: orvex-xfile list ARCHIVE\n"
    "Prints every used slot (index, name, start, size) in slot order, the\n"
    "patch mark and the free slots.\n";

const char kExtractHelp[] =
    "usage: orvex-xfile extract ARCHIVE DIR [NAME...]\n"
    "Writes each named entry (every entry when no NAME is given) to a file of\n"
    "its name in DIR, which is made when missing. Where a name is used twice,\n"
    "the first slot counts, as in the game. Refused, with nothing written,\n"
    "when a NAME is not in the archive, a name is no plain file name, or an\n"
    "entry's span lies outside the file.\n";

const char kCreateHelp[] =
    "usage: orvex-xfile create ARCHIVE [NAME=]FILE...\n"
    "Writes a new archive holding each FILE, in the order given, under NAME\n"
    "or the FILE's base name, lower-cased as the game looks names up; slot i\n"
    "holds the i-th entry, contents back to back after the header. Refused:\n"
    "names of 20 characters or more, a name given twice, more than 500\n"
    "entries, an archive past 32-bit offsets. ARCHIVE is written under a\n"
    "temporary name and renamed when complete.\n";

const char kCheckHelp[] =
    "usage: orvex-xfile check ARCHIVE\n"
    "Checks the signature, that every used slot's name ends in a NUL, that\n"
    "every span lies inside the file and behind the header, and that no two\n"
    "spans overlap. One line per problem; exit 1 when there is any.\n";

// An archive's header and size: entries are read from the file only as
// they are needed, so no command holds a large archive in memory.
struct Archive {
    // Kept so that Extract can copy each entry's bytes straight from the file later; nothing past
    // the header is loaded here.
    std::string path;
    XFileHeader header;
    // Size of the whole file, not of the part read. Extract measures every chosen span against it.
    std::uint64_t fileSize = 0;
};

// Fills *archive from the first bytes of the file. On failure the message has already been given
// and *code holds the exit code to return; on success *code is left unset, so callers read it only
// after false. The signature is not tested here, so list and extract go by the slots alone.
bool LoadArchive(const std::string& path, Archive* archive, int* code) {
    std::string problem;
    Bytes start;
    archive->path = path;
    if (!tool::ReadFileStart(path, sizeof archive->header, &start, &archive->fileSize, &problem)) {
        *code = tool::Fail(kProgram, tool::kRefused, problem);
        return false;
    }
    // A file shorter than a header is refused here, which is why Check does its own reading: there
    // the same shortness is a finding to report.
    if (!xfimage::ReadHeader(start.data(), start.size(), &archive->header)) {
        *code = tool::Fail(kProgram, tool::kRefused,
                           path + ": " + std::to_string(archive->fileSize) +
                               " bytes, shorter than an archive header");
        return false;
    }
    return true;
}

// Tells three cases apart: the patch mark itself, three zero bytes ("none"), and anything else,
// which is shown in hex so that an unexpected mark stays visible, as in "none (30 31 00)".
std::string MarkText(const XFileHeader& header) {
    if (xfimage::IsMarked(header)) return "\"02\" (patched)";
    char text[32];
    // The casts to unsigned char keep a byte such as 0xff from being sign-extended where char is
    // signed, which would print ffffffff instead of ff.
    std::snprintf(text, sizeof text, "none (%02x %02x %02x)",
                  static_cast<unsigned char>(header.patchMark[0]),
                  static_cast<unsigned char>(header.patchMark[1]),
                  static_cast<unsigned char>(header.patchMark[2]));
    return header.patchMark[0] == 0 && header.patchMark[1] == 0 && header.patchMark[2] == 0 ? "none"
                                                                                            : text;
}

// "2-499 (498)", "none", or runs joined by commas.
std::string FreeSlotsText(const XFileHeader& header) {
    std::string text;
    int count = 0;
    // The loop has no step of its own: a used slot moves i on by one, a free one lets the inner
    // loop run i to the first slot after the run. Either way i grows, so the scan ends. With slots
    // 3, 7, 8 and 9 free the result is "3,7-9 (4)".
    for (int i = 0; i < kSlotCount;) {
        if (header.slots[i].name[0] != '\0') {
            ++i;
            continue;
        }
        int first = i;
        while (i < kSlotCount && header.slots[i].name[0] == '\0') ++i;
        count += i - first;
        if (!text.empty()) text += ",";
        text += std::to_string(first);
        // Here i is one past the run, so i - 1 is its last slot. A run of one slot prints as a
        // single number without a dash.
        if (i - 1 > first) text += "-" + std::to_string(i - 1);
    }
    if (count == 0) return "none";
    return text + " (" + std::to_string(count) + ")";
}

// Prints starts and sizes just as the slots store them, without testing the spans, so a damaged
// archive can still be listed.
int List(const std::vector<std::string>& args) {
    if (args.size() != 1) return tool::Fail(kProgram, tool::kRefused, "list needs one ARCHIVE (see --help)");
    Archive archive;
    int code;
    if (!LoadArchive(args[0], &archive, &code)) return code;
    std::printf("%5s  %-19s %10s %10s\n", "index", "name", "start", "size");
    for (const xfimage::SlotEntry& slot : xfimage::UsedSlots(archive.header)) {
        std::printf("%5d  %-19s %10d %10d\n", slot.index, slot.name.c_str(), slot.start, slot.size);
    }
    std::printf("patch mark: %s\n", MarkText(archive.header).c_str());
    std::printf("free slots: %s\n", FreeSlotsText(archive.header).c_str());
    // Output is buffered, so a failed write may show only at the flush; its result decides the
    // exit code.
    return std::fflush(stdout) == 0 ? tool::kOk : tool::kFailed;
}

// A name that can only be a file directly inside the target folder.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || orvex::IsDeviceName(name.data(), name.size())) return false;
    return name.find_first_of("/\\:") == std::string::npos;
}

// Works in two passes: first the entries are chosen and all of them checked, then DIR is made and
// the files are written. A new check belongs in the first pass, otherwise a refusal could come
// after some files are already there.
int Extract(const std::vector<std::string>& args) {
    if (args.size() < 2) return tool::Fail(kProgram, tool::kRefused, "extract needs ARCHIVE and DIR (see --help)");
    Archive archive;
    int code;
    if (!LoadArchive(args[0], &archive, &code)) return code;
    std::vector<xfimage::SlotEntry> used = xfimage::UsedSlots(archive.header);

    std::vector<xfimage::SlotEntry> chosen;
    std::set<std::string> seen;
    if (args.size() == 2) {
        for (const xfimage::SlotEntry& slot : used) {
            // insert reports whether the name is new, so of two slots with one name the lower
            // index is kept. Without this the second would be written over the first.
            if (seen.insert(slot.name).second) chosen.push_back(slot);
        }
    } else {
        for (std::size_t i = 2; i < args.size(); ++i) {
            // The match is exact, upper and lower case included; args[i] is not lower-cased as the
            // names are in Create. The pointer refers into used, and the slot is copied into
            // chosen.
            const xfimage::SlotEntry* slot = xfimage::FindEntry(used, args[i]);
            if (!slot) return tool::Fail(kProgram, tool::kRefused, args[0] + ": no entry \"" + args[i] + "\"");
            if (seen.insert(slot->name).second) chosen.push_back(*slot);
        }
    }
    for (const xfimage::SlotEntry& slot : chosen) {
        if (!IsPlainFileName(slot.name)) {
            return tool::Fail(kProgram, tool::kRefused,
                              "slot " + std::to_string(slot.index) + ": \"" + slot.name +
                                  "\" is no plain file name");
        }
        // The order matters: once size is known not to be negative and start to lie behind the
        // header, the casts to unsigned keep their values, and the 64-bit sum of two 32-bit
        // numbers cannot wrap. An empty entry passes as long as its start is within the file or at
        // its end.
        if (slot.size < 0 || slot.start < kXFileHeaderSize ||
            static_cast<std::uint64_t>(slot.start) + static_cast<std::uint64_t>(slot.size) > archive.fileSize) {
            return tool::Fail(kProgram, tool::kRefused,
                              "slot " + std::to_string(slot.index) + " (" + slot.name +
                                  "): its span lies outside the file (see check)");
        }
    }

    fs::path dir(args[1]);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // create_directories also returns false for a folder that exists already, so its result is
    // ignored and this test decides for both cases.
    if (!fs::is_directory(dir, ec)) return tool::Fail(kProgram, tool::kFailed, args[1] + ": cannot be made a folder");
    for (const xfimage::SlotEntry& slot : chosen) {
        // Each entry has its own output and commit, so a failure part way leaves the entries
        // committed earlier in place.
        tool::AtomicOutput out(dir / slot.name);
        std::string problem;
        if (!out.CopyFrom(archive.path, static_cast<std::uint64_t>(slot.start), static_cast<std::uint64_t>(slot.size),
                          &problem) ||
            !out.Commit(&problem)) {
            return tool::Fail(kProgram, tool::kFailed, problem);
        }
    }
    return tool::kOk;
}

// Changes only A to Z and leaves other bytes alone, independent of the locale.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

int Create(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return tool::Fail(kProgram, tool::kRefused, "create needs ARCHIVE and at least one FILE (see --help)");
    }
    // The layout is settled from the files' sizes before any content is
    // read, so a refused archive costs no reading and contents are copied
    // in blocks, never held whole.
    std::vector<std::string> names, paths;
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first '=' splits, so "a.txt=b=c" stores the file "b=c" as "a.txt". A FILE whose
        // own path holds '=' therefore needs an explicit NAME. "=FILE" gives an empty name, which
        // BuildHeader refuses.
        std::size_t eq = arg.find('=');
        std::string path = eq == std::string::npos ? arg : arg.substr(eq + 1);
        std::string name = eq == std::string::npos ? fs::path(arg).filename().string() : arg.substr(0, eq);
        std::uint64_t size = 0;
        std::string problem;
        if (!tool::ReadableFileSize(path, &size, &problem)) return tool::Fail(kProgram, tool::kRefused, problem);
        // Lower-casing comes before the duplicate test in BuildHeader, so "A.txt" and "a.TXT"
        // count as the same name and are refused.
        names.push_back(Lower(name));
        paths.push_back(path);
        sizes.push_back(size);
    }
    XFileHeader header;
    std::string problem;
    // Has to succeed before the output is opened, so that a refused layout does not touch ARCHIVE.
    if (!xfimage::BuildHeader(names, sizes, &header, &problem)) return tool::Fail(kProgram, tool::kRefused, problem);
    tool::AtomicOutput out(args[0]);
    if (!out.Write(&header, sizeof header, &problem)) return tool::Fail(kProgram, tool::kFailed, problem);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The header already written gives each entry's start and size from sizes, so the contents
        // must follow in the same order and with exactly those lengths; otherwise the later starts
        // would point at the wrong bytes.
        if (!out.CopyFrom(paths[i], 0, sizes[i], &problem)) return tool::Fail(kProgram, tool::kFailed, problem);
    }
    if (!out.Commit(&problem)) return tool::Fail(kProgram, tool::kFailed, problem);
    return tool::kOk;
}

int Check(const std::vector<std::string>& args) {
    if (args.size() != 1) return tool::Fail(kProgram, tool::kRefused, "check needs one ARCHIVE (see --help)");
    Bytes start;
    std::uint64_t fileSize = 0;
    std::string problem;
    if (!tool::ReadFileStart(args[0], sizeof(XFileHeader), &start, &fileSize, &problem)) {
        return tool::Fail(kProgram, tool::kRefused, problem);
    }
    // Zeroed first because a short file fills only the front of it. CheckStructure is given the
    // real file size and stops at a short file before it looks at any slot.
    XFileHeader header{};
    if (!start.empty()) std::memcpy(&header, start.data(), start.size());
    std::vector<std::string> problems = xfimage::CheckStructure(header, fileSize);
    for (const std::string& p : problems) std::printf("%s: %s\n", args[0].c_str(), p.c_str());
    std::fflush(stdout);
    return problems.empty() ? tool::kOk : tool::kFailed;
}

}  // namespace

// The handlers receive only what follows the command word, so args[0] is ARCHIVE in each of them.
int main(int argc, char** argv) {
    return tool::Dispatch(kProgram, kUsage, {{"list", kListHelp, List},
                                {"extract", kExtractHelp, Extract},
                                {"create", kCreateHelp, Create},
                                {"check", kCheckHelp, Check}}, argc, argv);
}
