// orvex-pack: fills the payload area of a built installer with patch files,
// lists a filled installer's entries and extracts them again.
//
// Exit codes: 0 success, 2 bad usage or input (nothing written), 1 when the
// output could not be written.
#include "tools/orvex-pack/pack_area.h"

#include "payload/payload_format.h"
#include "payload/payload_key.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using orvexpack::Bytes;

namespace {

constexpr int kOk = 0;
constexpr int kWriteFailed = 1;
constexpr int kBadInput = 2;

const char kUsage[] =
    "usage: orvex-pack pack --stub STUB.exe -o OUT.exe [--key KEY] FILE...\n"
    "       orvex-pack list EXE [--key KEY]\n"
    "       orvex-pack extract EXE DIR [--key KEY]\n"
    "Run orvex-pack COMMAND --help for one command.\n";

const char kPackHelp[] =
    "usage: orvex-pack pack --stub STUB.exe -o OUT.exe [--key KEY] FILE...\n"
    "Writes a copy of STUB whose payload area holds each FILE, in the order\n"
    "given, under its base name. NAME=PATH stores PATH under NAME, which may\n"
    "carry a folder part below the game folder (data\\readme.txt); the folder\n"
    "must exist in the game folder when the installer runs.\n"
    "Names: at most 19 characters, not beginning with '.', not absolute, no\n"
    "\"..\" component; the first may not begin with \"Begin\".\n"
    "The area also gets an integrity record that the installer checks before\n"
    "it writes anything; it takes 12 bytes of the area's room.\n"
    "OUT is written under a temporary name, read back and checked, and\n"
    "renamed when complete.\n"
    "--key KEY  the installer's 19-character key (default: this build's)\n";

const char kListHelp[] =
    "usage: orvex-pack list EXE [--key KEY]\n"
    "Prints one line per entry of EXE's payload area: name, size in bytes and\n"
    "CRC-32 of the plain content (hex); then whether the area's integrity\n"
    "record holds (the length and CRC-32 of the entry list as stored), or\n"
    "that it has none. An area whose record does not hold is damaged.\n"
    "--key KEY  the installer's 19-character key (default: this build's)\n";

const char kExtractHelp[] =
    "usage: orvex-pack extract EXE DIR [--key KEY]\n"
    "Writes every entry of EXE's payload area into DIR (created if missing);\n"
    "a folder part of a name becomes a folder below DIR.\n"
    "--key KEY  the installer's 19-character key (default: this build's)\n";

int Fail(int code, const std::string& text) {
    std::fprintf(stderr, "orvex-pack: %s\n", text.c_str());
    return code;
}

bool ReadWholeFile(const std::string& path, Bytes* data, std::string* problem) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        *problem = path + ": is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *problem = path + ": cannot be opened";
        return false;
    }
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *problem = path + ": cannot be read";
        return false;
    }
    return true;
}

bool WriteWholeFile(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    return static_cast<bool>(out);
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

struct Options {
    std::vector<std::string> positional;
    std::string stub;
    std::string out;
    std::string key = ORVEX_PAYLOAD_KEY_TEXT;
    bool help = false;
};

// Options may come in any order; "--" ends them. allowPack admits --stub and -o.
bool ParseOptions(int argc, char** argv, bool allowPack, Options* options, std::string* problem) {
    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && IsHelp(arg)) {
            options->help = true;
        } else if (!optionsDone && (arg == "--key" || (allowPack && (arg == "--stub" || arg == "-o")))) {
            if (i + 1 >= argc) {
                *problem = arg + " needs a value";
                return false;
            }
            std::string value = argv[++i];
            if (arg == "--key") options->key = value;
            if (arg == "--stub") options->stub = value;
            if (arg == "-o") options->out = value;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            *problem = "unknown option " + arg;
            return false;
        } else {
            options->positional.push_back(arg);
        }
    }
    if (options->key.size() != payload::kKeyLength) {
        *problem = "the key must have 19 characters, \"" + options->key + "\" has " +
                   std::to_string(options->key.size());
        return false;
    }
    return true;
}

// NAME=PATH, or PATH stored under its base name.
void SplitFileArgument(const std::string& arg, std::string* name, std::string* path) {
    std::size_t eq = arg.find('=');
    if (eq != std::string::npos) {
        *name = arg.substr(0, eq);
        *path = arg.substr(eq + 1);
        return;
    }
    *path = arg;
    std::size_t slash = arg.find_last_of("/\\");
    *name = slash == std::string::npos ? arg : arg.substr(slash + 1);
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
    fs::path ca = fs::weakly_canonical(a, ec);
    fs::path cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// The file written at path, read back as list and the installer read it:
// one filled area, its integrity record holding, the entries as packed.
bool ReadsBackAsPacked(const std::string& path, const std::vector<orvexpack::PackEntry>& entries,
                       const std::string& key, std::string* problem) {
    Bytes written;
    if (!ReadWholeFile(path, &written, problem)) return false;
    orvexpack::FoundArea area = orvexpack::ReadArea(written, key);
    if (area.state != orvexpack::AreaState::kFilled) {
        *problem = "the payload area is not readable" + (area.problem.empty() ? "" : ": " + area.problem);
        return false;
    }
    if (area.integrity != payload::IntegrityState::kHolds) {
        *problem = "the integrity record is missing";
        return false;
    }
    bool same = area.entries.size() == entries.size();
    for (std::size_t i = 0; same && i < entries.size(); ++i) {
        same = area.entries[i].name == entries[i].name && area.entries[i].data == entries[i].data;
    }
    if (!same) *problem = "the entries differ from the files packed";
    return same;
}

// The line of list that tells whether the integrity record holds.
std::string IntegrityLine(const orvexpack::FoundArea& area, const Bytes& file) {
    if (area.integrity != payload::IntegrityState::kHolds) return "no integrity record\n";
    payload::PayloadIntegrity record;
    std::memcpy(&record, file.data() + area.offset + payload::kIntegrityOffset, sizeof record);
    char line[96];
    std::snprintf(line, sizeof line, "integrity record holds: list of %u bytes, CRC-32 %08x\n",
                  static_cast<unsigned>(record.listLength), static_cast<unsigned>(record.listCrc));
    return line;
}

int Pack(const Options& o) {
    if (o.stub.empty() || o.out.empty() || o.positional.empty()) {
        return Fail(kBadInput, "pack needs --stub STUB.exe, -o OUT.exe and at least one FILE (see --help)");
    }
    Bytes stub;
    std::string problem;
    if (!ReadWholeFile(o.stub, &stub, &problem)) return Fail(kBadInput, problem);
    std::vector<std::size_t> areas = orvexpack::FindUnfilledAreas(stub);
    if (areas.size() != 1) {
        return Fail(kBadInput, o.stub + ": has " + std::to_string(areas.size()) +
                                   " unfilled payload areas, needs exactly one");
    }
    if (SameFile(o.stub, o.out)) return Fail(kBadInput, "OUT is the same file as STUB: " + o.out);

    std::vector<orvexpack::PackEntry> entries;
    for (const std::string& arg : o.positional) {
        orvexpack::PackEntry entry;
        std::string path;
        SplitFileArgument(arg, &entry.name, &path);
        std::string bad = orvexpack::EntryNameProblem(entry.name, entries.size());
        if (!bad.empty()) return Fail(kBadInput, arg + ": " + bad);
        if (!ReadWholeFile(path, &entry.data, &problem)) return Fail(kBadInput, problem);
        entries.push_back(std::move(entry));
    }
    if (!orvexpack::FillArea(stub, areas[0], entries, o.key, &problem)) return Fail(kBadInput, problem);

    // Written beside OUT and renamed, so OUT is either complete or untouched.
    fs::path out(o.out);
    fs::path temp = out;
    temp += ".tmp-" + std::to_string(getpid());
    std::error_code ec;
    if (!WriteWholeFile(temp, stub)) {
        fs::remove(temp, ec);
        return Fail(kWriteFailed, o.out + ": cannot be written");
    }
    if (!ReadsBackAsPacked(temp.string(), entries, o.key, &problem)) {
        fs::remove(temp, ec);
        return Fail(kWriteFailed, o.out + ": read back, " + problem);
    }
    fs::permissions(temp, fs::status(o.stub, ec).permissions(), ec);
    fs::rename(temp, out, ec);
    if (ec) {
        fs::remove(temp, ec);
        return Fail(kWriteFailed, o.out + ": cannot be written");
    }
    return kOk;
}

bool LoadArea(const std::string& exe, const std::string& key, orvexpack::FoundArea* area, int* code,
              Bytes* fileOut = nullptr) {
    Bytes local;
    Bytes& file = fileOut ? *fileOut : local;
    std::string problem;
    if (!ReadWholeFile(exe, &file, &problem)) {
        *code = Fail(kBadInput, problem);
        return false;
    }
    *area = orvexpack::ReadArea(file, key);
    switch (area->state) {
        case orvexpack::AreaState::kFilled:
            return true;
        case orvexpack::AreaState::kUnfilled:
            *code = Fail(kBadInput, exe + ": the payload area is unfilled");
            return false;
        case orvexpack::AreaState::kMissing:
            *code = Fail(kBadInput, exe + ": no payload area found");
            return false;
        case orvexpack::AreaState::kSeveral:
            *code = Fail(kBadInput, exe + ": more than one payload area");
            return false;
        case orvexpack::AreaState::kDamaged:
            break;
    }
    *code = Fail(kBadInput, exe + ": damaged payload area: " + area->problem);
    return false;
}

int List(const Options& o) {
    if (o.positional.size() != 1) return Fail(kBadInput, "list needs one EXE (see --help)");
    orvexpack::FoundArea area;
    int code;
    Bytes file;
    if (!LoadArea(o.positional[0], o.key, &area, &code, &file)) return code;
    for (const orvexpack::PackEntry& entry : area.entries) {
        std::printf("%-19s %10zu %08x\n", entry.name.c_str(), entry.data.size(),
                    static_cast<unsigned>(orvexpack::Crc32(entry.data)));
    }
    std::fputs(IntegrityLine(area, file).c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kOk : kWriteFailed;
}

int Extract(const Options& o) {
    if (o.positional.size() != 2) return Fail(kBadInput, "extract needs EXE and DIR (see --help)");
    orvexpack::FoundArea area;
    int code;
    if (!LoadArea(o.positional[0], o.key, &area, &code)) return code;
    fs::path dir(o.positional[1]);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return Fail(kWriteFailed, o.positional[1] + ": cannot be made a folder");
    for (const orvexpack::PackEntry& entry : area.entries) {
        // Names were checked to stay below the folder; their separators
        // become this system's.
        fs::path target = dir;
        std::string part;
        for (char c : entry.name + "\\") {
            if (c == '\\' || c == '/') {
                target /= part;
                part.clear();
            } else {
                part += c;
            }
        }
        fs::create_directories(target.parent_path(), ec);
        if (!WriteWholeFile(target, entry.data)) return Fail(kWriteFailed, target.string() + ": cannot be written");
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Fail(kBadInput, "no command (see orvex-pack --help)");
    std::string command = argv[1];
    if (IsHelp(command)) {
        std::fputs(kUsage, stdout);
        return kOk;
    }
    struct Command {
        const char* name;
        const char* help;
        int (*run)(const Options&);
    };
    const Command commands[] = {{"pack", kPackHelp, Pack}, {"list", kListHelp, List}, {"extract", kExtractHelp, Extract}};
    for (const Command& c : commands) {
        if (command != c.name) continue;
        Options options;
        std::string problem;
        bool parsed = ParseOptions(argc, argv, command == "pack", &options, &problem);
        if (options.help) {
            std::fputs(c.help, stdout);
            return kOk;
        }
        if (!parsed) return Fail(kBadInput, problem);
        return c.run(options);
    }
    return Fail(kBadInput, "unknown command " + command + " (see orvex-pack --help)");
}
