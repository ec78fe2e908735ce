// orvex-pack: fills the payload area of a built installer with patch files,
// lists a filled installer's entries and extracts them again; makes the
// installer that turns one install of the game into another, and compares
// two installs.
//
// Exit codes: 0 success, 2 bad usage or input (nothing written), 1 when the
// output could not be written or (compare) the installs differ.
#include "tools/orvex-pack/compare_installs.h"
#include "tools/orvex-pack/change_list_encoder.h"
#include "tools/orvex-pack/stock_patch.h"
#include "tools/orvex-pack/pack_area.h"
#include "tools/orvex-pack/pack_block.h"
#include "tools/common/tool_io.h"

#include "payload/block_format.h"
#include "payload/block_writer.h"
#include "payload/payload_format.h"
#include "payload/payload_key.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using orvexpack::Bytes;

namespace {

// Turns a command line into one run: main finds the command in its table, ParseOptions fills one
// Options value, and the command's function reads its inputs, does the work and returns the exit
// code. Pack and Make prepare entries for the stub's payload area and items for a block, and both
// end in WriteInstaller, which writes a temporary file, reads it back and then renames it. List
// and Extract go the other way, through LoadArea and, when the area announces a block, LoadBlock.
// Inputs are checked before the output is renamed into place, so a code 2 from pack or make leaves
// OUT as it was. ProgramFolder is set by main before a command runs, since Make takes its default
// stub from there.
constexpr int kOk = 0;
// Does not always mean that OUT is missing: make returns it too when the installer is in place but
// the files for --keep could not be written, and list when a file of the block does not hold.
constexpr int kWriteFailed = 1;
constexpr int kBadInput = 2;
constexpr int kDifferent = 1;  // compare: the installs do not read the same

const char kUsage[] =
    "usage: orvex-pack pack --stub STUB.exe -o OUT.exe [--block] [--key KEY] FILE...\n"
    "       orvex-pack list EXE [--key KEY]\n"
    "       orvex-pack extract EXE DIR [--key KEY]\n"
    "       orvex-pack make OLD... NEW -o OUT.exe [--stock] [--stub STUB] [--keep DIR] ...\n"
    "       orvex-pack compare A B\n"
    "       orvex-pack --version\n"
    "Run orvex-pack COMMAND --help for one command.\n";

// The split between area and block told here is what layOut in Pack does, and the name rules are
// those of payload::BlockNameProblem and orvexpack::EntryNameProblem; a change to one of them
// needs this text changed as well. The key's 19 characters are also spelled out in ParseOptions'
// message.
const char kPackHelp[] =
    "usage: orvex-pack pack --stub STUB.exe -o OUT.exe [--block] [--key KEY] FILE...\n"
    "Writes a copy of STUB that carries each FILE, in the order given, under\n"
    "its base name. NAME=PATH stores PATH under NAME, which may carry folders\n"
    "below the game folder (data\\maps\\arena.map); the installer makes the\n"
    "folders the game folder lacks.\n"
    "Files go into the payload area while they fit and their names are plain\n"
    "(at most 19 characters, no folder, not beginning with '.'); a file that\n"
    "does not fit, every file after it, and a name with folders go into the\n"
    "block after the program, compressed where that pays, each with its\n"
    "size and SHA-256. --block puts every file into the block.\n"
    "Names are refused when they hold \"..\", a drive, a leading '\\', a\n"
    "character Windows forbids (< > : \" / | ? * or a control character), a\n"
    "character that is not printable ASCII, a component ending in '.' or ' ',\n"
    "or a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without\n"
    "an extension), are longer than 255 characters, or repeat (case-blind).\n"
    "The area also gets an integrity record that the installer checks before\n"
    "it writes anything; it takes 12 bytes of the area's room, and the block\n"
    "record 56 more when there is a block.\n"
    "OUT is written under a temporary name, read back and checked, and\n"
    "renamed when complete.\n"
    "--block    every file into the block\n"
    "--key KEY  the installer's 19-character key (default: this build's)\n";

const char kListHelp[] =
    "usage: orvex-pack list EXE [--key KEY]\n"
    "Prints one line per entry of EXE's payload area: name, size in bytes and\n"
    "CRC-32 of the plain content (hex); then whether the area's integrity\n"
    "record holds (the length and CRC-32 of the entry list as stored), or\n"
    "that it has none. An area whose record does not hold is damaged. When\n"
    "EXE carries a block after the program: its offset and length and that\n"
    "the SHA-256 of its index holds, then one line per file: size, stored\n"
    "size, codec, SHA-256 of the content, whether the content holds (decoded\n"
    "whole, its size and SHA-256 as the index says; \"not checked\" for a\n"
    "delta, which decodes only against the game's old content), and name. A\n"
    "damaged block exits 2, a file whose content does not hold 1. Last, the\n"
    "installer's version, when it carries a version resource.\n"
    "--key KEY  the installer's 19-character key (default: this build's)\n";

// The 128 MiB and the level 19 named here repeat kMaxDeltaSpan (128 << 20 bytes) and
// kCompressionLevel of content_encoder.h as plain text, so they do not follow when those constants
// change.
const char kMakeHelp[] =
    "usage: orvex-pack make OLD... NEW -o OUT.exe [--stub STUB] [--keep DIR]\n"
    "           [--from-version TEXT] [--to-version TEXT] [--version-message N]\n"
    "           [--verbose] [--json] [--key KEY]\n"
    "       orvex-pack make --stock OLD NEW -o OUT.exe [--stub STUB] [--keep DIR]\n"
    "Compares installs of the game (folders with Orvex.ini, multigen.dat,\n"
    "archives and message files) as the game reads them: archives entry by\n"
    "entry, the message database message by message (NEW's message.txt as\n"
    "the installer compiles it), every other file byte for byte. Builds the\n"
    "installer that turns any of the OLD installs into NEW: a change list and\n"
    "the content it names, in a block after the program. Every changed,\n"
    "added and removed archive entry and file is a change of its own; the\n"
    "installer checks every target before it writes anything (each must be\n"
    "as one of the OLD installs holds it, or as NEW does) and makes all of\n"
    "them or none. New content travels as a zstd delta against the old where\n"
    "that is smaller than the content compressed whole (old and new together\n"
    "at most 128 MiB), compressed whole, or stored where compression does not\n"
    "pay; an entry added where a removed or replaced one holds the very same\n"
    "bytes moves them; content several changes or OLD installs need travels\n"
    "once. Contents are compressed on every core at zstd's level 19; the\n"
    "bytes do not depend on the machine.\n"
    "It prints the plan: per archive and file the entries changed, added,\n"
    "removed and moved (a few names, every one with --verbose), how they\n"
    "travel and their bytes; the patch's size, the bytes changed and their\n"
    "ratio, the versions and, for several OLD installs, each one's share.\n"
    "What cannot be made is refused before anything is written, each reason\n"
    "named: a file of either install that cannot be read, a name Windows\n"
    "cannot hold (a device name, a forbidden character, more than 255\n"
    "characters), a changed database without NEW's message.txt or with a\n"
    "NEW database that is not what it compiles to.\n"
    "--stock makes the patch of the payload area and patch.ini instead, for\n"
    "one OLD: an archive with one changed entry a '0' line (the content an\n"
    "entry of patch.mul), a changed database a '1' line whose version check\n"
    "is a message of OLD, new or changed files and an archive with more\n"
    "changes payload files; it refuses a removed file, a file in a folder\n"
    "OLD lacks, a name that does not fit its field, a payload over the area.\n"
    "Not compared: patch.ini, patch.dat, patch.mul (an earlier patch's own\n"
    "files) and message.err.\n"
    "--stub STUB         the installer to fill (default: orvex-patch.exe\n"
    "                    beside this program)\n"
    "--from-version TEXT the version(s) the wrong-version box names (default:\n"
    "                    the first display line of message N of each OLD with\n"
    "                    --version-message N, else the OLD folders' names)\n"
    "--to-version TEXT   the version made (default: the same of NEW)\n"
    "--verbose           every entry in the plan, with how it travels\n"
    "--json              the plan as JSON, every detail\n"
    "--keep DIR          also write the change list (changes), or with --stock\n"
    "                    patch.ini, patch.dat and patch.mul, into DIR\n"
    "--key KEY           the installer's 19-character key (default: this\n"
    "                    build's)\n"
    "OUT is written under a temporary name and renamed when complete.\n";

const char kCompareHelp[] =
    "usage: orvex-pack compare A B\n"
    "Compares two installs as make does and prints what B holds that A does\n"
    "not, as the rows of make's plan; after a patch, compare the patched\n"
    "install with NEW. Exit 0 when they read the same, 1 when they differ.\n";

const char kExtractHelp[] =
    "usage: orvex-pack extract EXE DIR [--key KEY]\n"
    "Writes every entry of EXE's payload area and every file of its block\n"
    "into DIR (created if missing); a folder part of a name becomes a folder\n"
    "below DIR. Each file is written under a temporary name and renamed when\n"
    "complete and, for the block's, its SHA-256 held. A damaged block is\n"
    "refused before anything is written.\n"
    "--key KEY  the installer's 19-character key (default: this build's)\n";

int Fail(int code, const std::string& text) { return tool::Fail("orvex-pack", code, text); }

// Leaves a partial file behind when it fails, so a caller passes a temporary name and removes it
// on false, as KeepFiles does.
bool WriteWholeFile(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing flushes what the stream still buffers; testing the stream before this would miss a
    // disk that fills up on the last bytes.
    out.close();
    return static_cast<bool>(out);
}

// What one command line asked for. An empty string means that the option was not given, and the
// commands test for that to require a value or to choose a default.
struct Options {
    // The arguments that are no options, in the order given. Their meaning is the command's own:
    // files for pack, OLD... NEW for make, where the last one is NEW.
    std::vector<std::string> positional;
    std::string stub;
    std::string out;
    std::string keep;
    // Starts as this build's key, so a run without --key still passes the length check at the end
    // of ParseOptions.
    std::string key = ORVEX_PAYLOAD_KEY_TEXT;
    // versionMessage stays text here; MakeChangeList turns it into a number and refuses what is
    // none.
    std::string fromVersion, toVersion, versionMessage;
    bool stock = false, json = false, verbose = false;
    bool help = false;
    bool block = false;
};

// Where this program lies, for the default stub of make.
fs::path ProgramFolder;

// The options a command takes beside --key and --help.
constexpr unsigned kPackOptions = 1, kMakeOptions = 2;

// Options may come in any order; "--" ends them.
bool ParseOptions(int argc, char** argv, unsigned allowed, Options* options, std::string* problem) {
    // An option that takes the next argument as its value. The member pointer lets one loop store
    // into whichever field of Options the row names.
    struct Valued {
        const char* name;
        unsigned set;  // 0: every command
        std::string Options::*field;
    };
    const Valued valued[] = {{"--key", 0, &Options::key},
                             {"--stub", kPackOptions | kMakeOptions, &Options::stub},
                             {"-o", kPackOptions | kMakeOptions, &Options::out},
                             {"--keep", kMakeOptions, &Options::keep},
                             {"--from-version", kMakeOptions, &Options::fromVersion},
                             {"--to-version", kMakeOptions, &Options::toVersion},
                             {"--version-message", kMakeOptions, &Options::versionMessage}};
    // An option that stands alone and sets a bool. Unlike in Valued, a set of 0 would match no
    // command here, because the test below has no exception for it.
    struct Flag {
        const char* name;
        unsigned set;
        bool Options::*field;
    };
    const Flag flags[] = {{"--stock", kMakeOptions, &Options::stock},
                          {"--json", kMakeOptions, &Options::json},
                          {"--verbose", kMakeOptions, &Options::verbose},
                          {"--block", kPackOptions, &Options::block}};
    bool optionsDone = false;
    // Starts at 2, since argv[0] is the program and argv[1] the command that main has already
    // looked up.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" counts as a positional argument, and so does everything after "--": pack --
        // -arena.map packs a file whose name begins with a dash.
        bool option = !optionsDone && arg.size() > 1 && arg[0] == '-';
        if (option && arg == "--") {
            optionsDone = true;
            continue;
        }
        if (option && tool::IsHelp(arg)) {
            // Parsing goes on after a help option, and main looks at this flag before it looks at
            // the result. So help followed by an unknown option still prints the help, while an
            // unknown option that comes first ends the parse before help is seen.
            options->help = true;
            continue;
        }
        bool known = false;
        for (const Valued& v : valued) {
            // An option of another command is skipped here and ends as unknown below. For list,
            // allowed is 0: --stub has the set 1 | 2 = 3, and 3 & 0 is 0, so it does not match;
            // --key has the set 0 and is taken for every command.
            if (!option || arg != v.name || (v.set && !(v.set & allowed))) continue;
            if (i + 1 >= argc) {
                *problem = arg + " needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like, even one that begins with a dash,
            // and moves i past it so that it is not read again as an option. When an option is
            // repeated the last value stays.
            options->*v.field = argv[++i];
            known = true;
        }
        for (const Flag& f : flags) {
            if (!option || arg != f.name || !(allowed & f.set)) continue;
            options->*f.field = true;
            known = true;
        }
        if (known) continue;
        if (option) {
            *problem = "unknown option " + arg;
            return false;
        }
        options->positional.push_back(arg);
    }
    // Checked once after the loop, so it covers the default key as well as one given with --key,
    // and only the last of several.
    if (options->key.size() != payload::kKeyLength) {
        *problem = "the key must have 19 characters, \"" + options->key + "\" has " +
                   std::to_string(options->key.size());
        return false;
    }
    return true;
}

// NAME=PATH, or PATH stored under its base name.
void SplitFileArgument(const std::string& arg, std::string* name, std::string* path) {
    // The first '=' splits: "a=b=c" is the name "a" and the path "b=c". A path that holds a '='
    // therefore needs a name in front of it, since it would be split otherwise.
    std::size_t eq = arg.find('=');
    if (eq != std::string::npos) {
        *name = arg.substr(0, eq);
        *path = arg.substr(eq + 1);
        return;
    }
    *path = arg;
    // Either separator ends the folder part, so "maps/arena.map" and "maps\arena.map" both give
    // "arena.map" on every platform. A path that ends in a separator gives an empty name, which is
    // left to the caller's name check.
    std::size_t slash = arg.find_last_of("/\\");
    *name = slash == std::string::npos ? arg : arg.substr(slash + 1);
}

// Whether a and b name one file. a is expected to exist; b may be an output that does not exist
// yet, which is why there are two tests.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Asks the file system, so two different spellings, or links to one file, are recognised as
    // the same.
    if (fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
    // Without an existing b there is nothing to ask the file system about, so the resolved paths
    // are compared; weakly_canonical accepts a path whose last parts do not exist.
    fs::path ca = fs::weakly_canonical(a, ec);
    fs::path cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// The file written at path, read back as list and the installer read it:
// one filled area, its integrity record holding, the entries as packed; the
// block, when one was written, found through its record, every item's
// content decoded and holding the hash it was written with.
bool ReadsBackAsPacked(const fs::path& path, const std::vector<orvexpack::PackEntry>& entries,
                       const payload::BlockWriter& block, const std::string& key, std::size_t areaSize,
                       std::string* problem) {
    // The file is read from disk again instead of comparing the buffers in memory, so that what is
    // checked is what a later reader gets.
    Bytes written;
    std::uint64_t fileSize = 0;
    if (!orvexpack::ReadProgramImage(path, &written, &fileSize, problem)) return false;
    // Gets the size the area had in the stub, so the area is read with the layout FillArea was
    // given to fill.
    orvexpack::FoundArea area = orvexpack::ReadArea(written, key, areaSize);
    if (area.state != orvexpack::AreaState::kFilled) {
        *problem = "the payload area is not readable" + (area.problem.empty() ? "" : ": " + area.problem);
        return false;
    }
    if (area.integrity != payload::IntegrityState::kHolds) {
        *problem = "the integrity record is missing";
        return false;
    }
    // The area must announce a block exactly when one was written; a record that was left out, or
    // one that was not asked for, makes the result differ.
    bool same = area.entries.size() == entries.size() && area.block == (block.Count() > 0);
    // The order counts, since entries are compared by position. The test of same in the loop
    // condition ends the loop at the first difference and keeps it from running at all when the
    // two lists differ in length.
    for (std::size_t i = 0; same && i < entries.size(); ++i) {
        same = area.entries[i].name == entries[i].name && area.entries[i].data == entries[i].data;
    }
    if (!same) {
        *problem = "the entries differ from the files packed";
        return false;
    }
    // Without a block the area is all there is to check.
    if (!area.block) return true;
    orvexpack::FileSource source;
    std::vector<orvexpack::CheckedItem> items;
    if (!source.Open(path, problem)) return false;
    // The true asks for the contents to be decoded, not just the index read. Any state but kFound
    // is a failure here, because a block is known to have been written.
    if (orvexpack::CheckBlock(source.Source(), written, area.offset, area.size, true, &items, problem) !=
        payload::BlockRecordState::kFound) {
        *problem = "the block is not readable: " + *problem;
        return false;
    }
    same = items.size() == block.Written().size();
    for (std::size_t i = 0; same && i < items.size(); ++i) {
        // A delta comes back unchecked, since it decodes only against the game's old content; for
        // it the name and hash in the index have to do. An item that was checked must also hold.
        same = (items[i].holds || !items[i].checked) && items[i].info.name == block.Written()[i].name &&
               items[i].info.hash == block.Written()[i].hash;
    }
    if (!same) *problem = "the block's files differ from the files packed";
    return same;
}

// The line of list that tells whether the integrity record holds.
std::string IntegrityLine(const orvexpack::FoundArea& area, const Bytes& file) {
    // The record is read below only when ReadArea found it to hold, so the numbers printed are
    // those of a record already verified.
    if (area.integrity != payload::IntegrityState::kHolds) return "no integrity record\n";
    payload::PayloadIntegrity record;
    // file must be the image in which area was found, because area.offset counts from its start.
    // The bytes are copied out, as the offset need not be aligned for the struct.
    std::memcpy(&record, file.data() + area.offset + payload::IntegrityOffsetOf(area.size), sizeof record);
    // The longest line is 66 characters and the terminating zero: 32 before the length, 10 digits
    // for a 32-bit number, 15 between, 8 hex digits and the line end.
    char line[96];
    std::snprintf(line, sizeof line, "integrity record holds: list of %u bytes, CRC-32 %08x\n",
                  static_cast<unsigned>(record.listLength), static_cast<unsigned>(record.listCrc));
    return line;
}

// Fills the stub's area with entries, writes the installer to o.out and
// the block of block's items after it (when it has any), with the block's
// record in the area: under a temporary name, read back and checked, then
// renamed, so OUT is either complete or untouched.
int WriteInstaller(Bytes& stub, std::size_t areaOffset, const std::vector<orvexpack::PackEntry>& entries,
                   payload::BlockWriter& block, const Options& o, std::string* problem) {
    // Measured before FillArea, which changes stub and leaves the area no longer unfilled; the
    // offsets of the records and the check at the end still need this size.
    std::size_t areaSize = orvexpack::UnfilledAreaSize(stub, areaOffset);
    bool withBlock = block.Count() > 0;
    // withBlock tells FillArea to keep the place for the block's record, which cannot be filled in
    // yet: the record is known only once the block has been written.
    if (!orvexpack::FillArea(stub, areaOffset, entries, o.key, problem, withBlock)) return Fail(kBadInput, *problem);
    tool::AtomicOutput out(o.out);
    if (!out.Write(stub.data(), stub.size(), problem)) return Fail(kWriteFailed, *problem);
    if (withBlock) {
        payload::BlockRecord record;
        // The block begins at stub.size(), right after the program, and the record that comes back
        // describes where it lies.
        if (!block.Write(orvexpack::SinkOf(&out), stub.size(), &record, problem)) {
            // Two causes share this failure: output that cannot be written is code 1, and a
            // content that cannot be read or packed is code 2 with the block writer's own reason.
            return Fail(block.OutputFailed() ? kWriteFailed : kBadInput,
                        block.OutputFailed() ? o.out + ": cannot be written" : *problem);
        }
        // Goes back into the area, already written above, and puts the record in the place kept
        // for it. Without this step the read-back would not find the block.
        if (!out.WriteAt(areaOffset + payload::BlockRecordOffsetOf(areaSize), &record, sizeof record, problem)) {
            return Fail(kWriteFailed, *problem);
        }
    }
    // Must come before the read-back, which opens the temporary file by its path and has to see
    // all the bytes.
    if (!out.Close(problem)) return Fail(kWriteFailed, o.out + ": cannot be written");
    if (!ReadsBackAsPacked(out.TemporaryPath(), entries, block, o.key, areaSize, problem)) {
        return Fail(kWriteFailed, o.out + ": read back, " + *problem);
    }
    std::error_code ec;
    // Gives the new file the stub's permissions, so that an executable stub yields an executable
    // installer. Done before the rename, so OUT never shows up with other ones; an error here does
    // not stop the run.
    fs::permissions(out.TemporaryPath(), fs::status(o.stub, ec).permissions(), ec);
    // The one step that touches OUT. Each return before it leaves an OUT from an earlier run as it
    // was.
    if (!out.Commit(problem)) return Fail(kWriteFailed, o.out + ": cannot be written");
    return kOk;
}

// A name as the block stores it: folders separated by '\'.
std::string BlockName(std::string name) {
    // "data/maps/arena.map" becomes "data\maps\arena.map". Pack checks the converted name and
    // converts the same way again for AddFile, so the name checked is the name stored.
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// Reads the stub o names, which must hold exactly one unfilled payload
// area, and is not the output; false with the exit code (told on stderr).
bool LoadStub(const Options& o, Bytes* stub, std::size_t* areaOffset, int* code) {
    std::string problem;
    if (!tool::ReadWholeFile(o.stub, stub, &problem)) {
        *code = Fail(kBadInput, problem);
        return false;
    }
    std::vector<std::size_t> areas = orvexpack::FindUnfilledAreas(*stub);
    // With none there is nowhere to put the entries, and with several it would be unclear which
    // one to fill, so both are refused with the number found.
    if (areas.size() != 1) {
        *code = Fail(kBadInput, o.stub + ": has " + std::to_string(areas.size()) +
                                    " unfilled payload areas, needs exactly one");
        return false;
    }
    // Compares against the output before anything is written, so that the stub is not replaced by
    // its own filled copy.
    if (SameFile(o.stub, o.out)) {
        *code = Fail(kBadInput, "OUT is the same file as STUB: " + o.out);
        return false;
    }
    *areaOffset = areas[0];
    return true;
}

// Works in three passes: names and sizes of all files are checked, then each is given its place in
// the area or the block, and only then are the contents taken up. A bad name is thus found before
// a large file is read.
int Pack(const Options& o) {
    if (o.stub.empty() || o.out.empty() || o.positional.empty()) {
        return Fail(kBadInput, "pack needs --stub STUB.exe, -o OUT.exe and at least one FILE (see --help)");
    }
    Bytes stub;
    std::size_t areaOffset = 0;
    std::string problem;
    int code = kOk;
    if (!LoadStub(o, &stub, &areaOffset, &code)) return code;

    struct File {
        std::string arg, name, path;
        std::uint64_t size = 0;
        bool plain = false;  // may go into the area
    };
    std::vector<File> files;
    std::vector<std::string> names;  // as the block stores them, case-blind
    for (const std::string& arg : o.positional) {
        File file;
        file.arg = arg;
        SplitFileArgument(arg, &file.name, &file.path);
        std::string name = BlockName(file.name);
        // Each name has to pass the block's rules, even one that may end in the area, because the
        // place is decided only after all the files are known.
        if (const char* why = payload::BlockNameProblem(payload::kRolePayloadFile, name.data(), name.size())) {
            return Fail(kBadInput, arg + ": name \"" + file.name + "\": " + why);
        }
        std::string key = name;
        // "Arena.map" and "ARENA.MAP" fold to the same key, so the second is refused; on the
        // player's disk, where names match without regard to case, one would replace the other.
        for (char& c : key) c = payload::FoldCase(c);
        for (const std::string& other : names) {
            if (other == key) return Fail(kBadInput, arg + ": name \"" + file.name + "\" repeats (case-blind)");
        }
        names.push_back(key);
        // The size is needed for the layout, which runs before any content is read; a file that
        // cannot be read is also refused here.
        if (!tool::ReadableFileSize(file.path, &file.size, &problem)) return Fail(kBadInput, problem);
        // Looks at the converted name, so a folder written with '/' counts as well.
        file.plain = name.find('\\') == std::string::npos;
        files.push_back(file);
    }

    // Into the area while the files fit and their names are plain; the
    // first that does not fit and every file after it, and each name with
    // folders, into the block. With a block the area keeps room for its
    // record, so the files are laid out again when the first try needs one.
    std::size_t areaSize = orvexpack::UnfilledAreaSize(stub, areaOffset);
    // Parallel to files. layOut sets every element on each run, so a second run leaves nothing
    // over from the first.
    std::vector<bool> inArea(files.size());
    // Fills inArea for one size of room and returns whether any file was left for the block. Order
    // and sizes alone decide, so the same command line always gives the same layout.
    auto layOut = [&](bool besideBlock) {
        // used never passes room, which keeps the unsigned differences below from wrapping.
        std::uint64_t room = orvexpack::EntryRoom(areaSize, besideBlock), used = 0;
        // --block starts with the area counted as full, so that no file is put into it.
        bool full = o.block;
        bool block = false;
        // The position the next entry would have in the area, which the name check takes along
        // with the name. It counts only the files placed there, not those sent to the block.
        std::size_t index = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // The order of the last two tests matters: only when the content fits may its size be
            // subtracted without wrapping. With 100 bytes left, a file of 100 bytes passes the
            // first test but leaves 0 for its PayloadEntry, so it does not fit.
            bool fits = !full && files[i].plain && orvexpack::EntryNameProblem(files[i].name, index).empty() &&
                        files[i].size <= room - used && room - used - files[i].size >= sizeof(payload::PayloadEntry);
            // Only a lack of room closes the area. A name with folders, or one the area cannot
            // hold, goes to the block by itself, and a later small file with a plain name may
            // still go into the area.
            if (!full && files[i].plain && !fits && orvexpack::EntryNameProblem(files[i].name, index).empty()) {
                full = true;  // this file and every one after it
            }
            inArea[i] = fits;
            if (fits) {
                used += sizeof(payload::PayloadEntry) + files[i].size;
                ++index;
            } else {
                block = true;
            }
        }
        return block;
    };
    // The first run assumes the whole room. If it leaves a file for the block, the area must hold
    // the block's record too, and a file that just fitted may have to move; the second run settles
    // that with the smaller room.
    if (layOut(false)) layOut(true);

    std::vector<orvexpack::PackEntry> entries;
    payload::BlockWriter block;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Going through files in order keeps the order of the command line within the area and
        // within the block.
        if (inArea[i]) {
            orvexpack::PackEntry entry;
            entry.name = files[i].name;
            // Contents for the area are held in memory whole, which its size bounds; those for the
            // block are handed over by path.
            if (!tool::ReadWholeFile(files[i].path, &entry.data, &problem)) return Fail(kBadInput, problem);
            entries.push_back(std::move(entry));
        } else if (!block.AddFile(payload::kRolePayloadFile, BlockName(files[i].name), files[i].path,
                                  payload::CodecChoice::kBest, &problem)) {
            return Fail(kBadInput, files[i].arg + ": " + problem);
        }
    }
    return WriteInstaller(stub, areaOffset, entries, block, o, &problem);
}

// Reads exe and finds its payload area; true only for a filled one. code is set on false alone,
// and the message is then already on stderr. fileOut gets the image that area.offset counts into,
// which a caller needs for reading the records or checking the block.
bool LoadArea(const std::string& exe, const std::string& key, orvexpack::FoundArea* area, int* code,
              Bytes* fileOut = nullptr) {
    Bytes local;
    // One name for both cases: the caller's buffer, or a local one that ends with this call.
    Bytes& file = fileOut ? *fileOut : local;
    std::string problem;
    std::uint64_t fileSize = 0;
    if (!orvexpack::ReadProgramImage(exe, &file, &fileSize, &problem)) {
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
            // Leaves the switch for the message below, which adds the reason ReadArea gave.
            break;
    }
    *code = Fail(kBadInput, exe + ": damaged payload area: " + area->problem);
    return false;
}

const char* CodecName(std::uint8_t codec) {
    // Anything but the first two codecs prints as delta, so a further codec would need a case of
    // its own here.
    return codec == payload::kCodecStored ? "stored" : codec == payload::kCodecZstd ? "zstd" : "delta";
}

// The block of a filled area, opened over exe: false with the exit code
// when it is damaged (told on stderr).
bool LoadBlock(const std::string& exe, const Bytes& image, const orvexpack::FoundArea& area, bool checkContent,
               orvexpack::FileSource* source, std::vector<orvexpack::CheckedItem>* items, int* code) {
    std::string problem;
    if (!source->Open(exe, &problem)) {
        *code = Fail(kBadInput, problem);
        return false;
    }
    // Only kDamaged is refused here. A content that does not hold is no damaged block: it is
    // reported in items, and List turns it into code 1 instead of 2.
    if (orvexpack::CheckBlock(source->Source(), image, area.offset, area.size, checkContent, items, &problem) ==
        payload::BlockRecordState::kDamaged) {
        *code = Fail(kBadInput, exe + ": damaged block: " + problem);
        return false;
    }
    return true;
}

// Prints as it goes, so with a damaged block the entries of the area are still listed before the
// error and code 2.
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
    bool allHold = true;
    if (area.block) {
        // Sends out the lines so far before LoadBlock may write to stderr, so that the two streams
        // keep their order on a terminal.
        std::fflush(stdout);
        orvexpack::FileSource source;
        std::vector<orvexpack::CheckedItem> items;
        if (!LoadBlock(o.positional[0], file, area, true, &source, &items, &code)) return code;
        payload::BlockRecord record;
        // Read only after LoadBlock accepted the block, so the length and offset printed belong to
        // a block that was found sound.
        std::memcpy(&record, file.data() + area.offset + payload::BlockRecordOffsetOf(area.size), sizeof record);
        std::printf("block of %zu files holds: %llu bytes at offset %llu, SHA-256 of its index as recorded\n",
                    items.size(), static_cast<unsigned long long>(record.blockLength),
                    static_cast<unsigned long long>(record.blockOffset));
        for (const orvexpack::CheckedItem& item : items) {
            // One more than the hex digits, for the terminating zero that the %s below needs.
            char hex[orvex::kSha256HexLength + 1];
            orvex::Sha256ToHex(item.info.hash, hex);
            std::printf("%12llu %12llu %-6s %s %-14s %s\n", static_cast<unsigned long long>(item.info.size),
                        static_cast<unsigned long long>(item.info.storedLength), CodecName(item.info.codec), hex,
                        !item.checked ? "not checked" : item.holds ? "holds" : "does not hold", item.info.name);
            // A delta that was not checked does not count against the file: a block of one holding
            // item and one delta still ends with code 0.
            allHold = allHold && (item.holds || !item.checked);
        }
    }
    std::string version = orvexpack::ProgramVersion(file);
    if (!version.empty()) std::printf("installer version %s\n", version.c_str());
    // Output that could not be delivered, to a full disk or a closed pipe for instance, is a
    // failure even when everything in EXE holds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kWriteFailed;
    return allHold ? kOk : Fail(kWriteFailed, o.positional[0] + ": a file of the block does not hold");
}

int Extract(const Options& o) {
    if (o.positional.size() != 2) return Fail(kBadInput, "extract needs EXE and DIR (see --help)");
    orvexpack::FoundArea area;
    int code;
    Bytes file;
    if (!LoadArea(o.positional[0], o.key, &area, &code, &file)) return code;
    orvexpack::FileSource source;
    std::vector<orvexpack::CheckedItem> items;
    // Runs before the folder is made, so a damaged block leaves nothing behind. Without a block,
    // items stays empty and the second loop below does nothing.
    if (area.block && !LoadBlock(o.positional[0], file, area, false, &source, &items, &code)) return code;
    fs::path dir(o.positional[1]);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The folder itself is tested, not the result of create_directories, which also returns false
    // for a folder that was there before.
    if (!fs::is_directory(dir, ec)) return Fail(kWriteFailed, o.positional[1] + ": cannot be made a folder");
    for (const orvexpack::PackEntry& entry : area.entries) {
        // Names were checked to stay below the folder; their separators
        // become this system's.
        fs::path target = orvexpack::PathBelow(dir, entry.name);
        // An error here is not looked at by itself: if the folder is missing, writing the file
        // below fails and gives the reason.
        fs::create_directories(target.parent_path(), ec);
        std::string problem;
        if (!tool::WriteFileAtomically(target, entry.data, &problem)) return Fail(kWriteFailed, problem);
    }
    for (const orvexpack::CheckedItem& item : items) {
        // Its stored bytes mean nothing without the old content, which is not in EXE. Such an item
        // is named and passed over, and the exit code stays 0.
        if (item.info.codec == payload::kCodecZstdDelta) {
            std::printf("%s: not extracted, a delta against the game's old content\n", item.info.name);
            continue;
        }
        std::string problem;
        if (!orvexpack::ExtractItem(source.Source(), item.info, orvexpack::PathBelow(dir, item.info.name),
                                    &problem)) {
            return Fail(kWriteFailed, problem);
        }
    }
    return std::fflush(stdout) == 0 ? kOk : kWriteFailed;
}

// The folder for the generated files, made before anything is written so
// that a folder that cannot be had leaves no installer behind.
bool MakeKeepFolder(const std::string& dir, std::string* problem) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Decides by what is there now, so an existing folder is as good as a new one, while a plain
    // file of that name fails.
    if (fs::is_directory(dir, ec)) return true;
    *problem = dir + ": cannot be made a folder";
    return false;
}

// The generated files for review, each written under a temporary name.
bool KeepFiles(const std::string& dir, const maker::StockPlan& plan, std::string* problem) {
    std::error_code ec;
    for (const orvexpack::PackEntry& entry : plan.payload) {
        // The payload may also carry whole files of NEW; only the three generated ones are kept,
        // since the others exist in NEW already.
        if (entry.name != maker::kPatchIni && entry.name != maker::kPatchDat && entry.name != maker::kPatchMul) continue;
        fs::path target = fs::path(dir) / entry.name;
        fs::path temp = tool::TemporaryBeside(target);
        if (!WriteWholeFile(temp, entry.data)) {
            fs::remove(temp, ec);
            *problem = target.string() + ": cannot be written";
            return false;
        }
        // The rename puts a complete file in place of an old one. On a failure here or above the
        // temporary file is removed, but files kept by an earlier turn of the loop stay.
        fs::rename(temp, target, ec);
        if (ec) {
            fs::remove(temp, ec);
            *problem = target.string() + ": cannot be written";
            return false;
        }
    }
    return true;
}

// Prints the plan and the refusals; false when there are refusals.
bool ShowPlan(const std::vector<maker::PlanRow>& rows, const maker::PlanTotals& totals,
              const std::vector<std::string>& refusals, const Options& o) {
    maker::PlanOptions options;
    options.verbose = o.verbose;
    // The plan is printed even when there are refusals. The JSON carries them itself; the table
    // does not, so they reach its reader through the lines on stderr below.
    std::fputs(o.json ? maker::PlanJson(rows, totals, refusals).c_str() : maker::PlanTable(rows, totals, options).c_str(),
               stdout);
    // Puts the plan out before the refusals, which go to the other stream.
    std::fflush(stdout);
    if (refusals.empty()) return true;
    for (const std::string& reason : refusals) std::fprintf(stderr, "orvex-pack: refused: %s\n", reason.c_str());
    std::fprintf(stderr, "orvex-pack: nothing written\n");
    return false;
}

// The patch of today: the area's entries and the script of patch.ini.
int MakeStock(Bytes& stub, std::size_t areaOffset, const maker::Install& oldInstall, const maker::Install& newInstall,
              const Options& o) {
    // The most the entries may take in this stub's area beside the integrity record; the plan is
    // made against it, so that a payload too large is refused with the other reasons before
    // anything is written.
    std::size_t room = payload::MaxSealedEntriesSizeOf(orvexpack::UnfilledAreaSize(stub, areaOffset));
    maker::Comparison comparison = maker::CompareInstalls(oldInstall, newInstall);
    maker::StockPlan plan = maker::MakeStockPlan(comparison, oldInstall, newInstall, room);
    if (!ShowPlan(plan.rows, plan.totals, plan.refusals, o)) return kBadInput;
    std::string problem;
    if (!o.keep.empty() && !MakeKeepFolder(o.keep, &problem)) return Fail(kBadInput, problem);
    // Stays empty. WriteInstaller then sees a count of 0 and writes neither a block nor a record
    // of one.
    payload::BlockWriter block;
    int code = WriteInstaller(stub, areaOffset, plan.payload, block, o, &problem);
    if (code != kOk) return code;
    // Comes after the installer, so a failure here leaves a complete OUT in place and returns code
    // 1.
    if (!o.keep.empty() && !KeepFiles(o.keep, plan, &problem)) return Fail(kWriteFailed, problem);
    return kOk;
}

// The folder's own name, for the plan and the default versions.
std::string FolderLabel(const std::string& path) {
    std::error_code ec;
    // Made absolute and resolved first, so that "." gives the name of the folder it stands for and
    // not a dot.
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    std::string name = p.filename().string();
    // A path that ends in a separator has an empty file name; its parent is the same folder
    // without the separator, so "/games/old/" gives "old". For a root both are empty, and the path
    // is returned as given.
    if (name.empty()) name = p.parent_path().filename().string();
    return name.empty() ? path : name;
}

// The patch of the change list, from one or several old installs.
int MakeChangeList(Bytes& stub, std::size_t areaOffset, const std::vector<maker::Install>& olds,
                   const maker::Install& newInstall, const Options& o) {
    maker::ChangeListOptions options;
    options.fromVersion = o.fromVersion;
    options.toVersion = o.toVersion;
    if (!o.versionMessage.empty()) {
        char* end = nullptr;
        long number = std::strtol(o.versionMessage.c_str(), &end, 10);
        // *end must be the terminating zero, so "12x" is refused and not read as 12. A number too
        // large for long comes back as its greatest or least value and falls out of the range as
        // well.
        if (*end != '\0' || number < 1 || number > 65535) {
            return Fail(kBadInput, "--version-message needs a message number, not \"" + o.versionMessage + "\"");
        }
        options.versionMessage = static_cast<std::int32_t>(number);
    }
    options.newLabel = FolderLabel(o.positional.back());
    // Beside OUT, under a temporary name of its own. The compressed contents wait there until
    // WriteInstaller has copied them behind the program.
    options.spool = tool::TemporaryBeside(fs::path(o.out).string() + ".content");
    std::vector<maker::OldInstall> oldInstalls;
    for (std::size_t i = 0; i < olds.size(); ++i) {
        // Pairs each install with its label by position, which works because Make read olds[i]
        // from positional[i]. Only the address of the install is kept, so olds must not change or
        // end while oldInstalls is in use.
        oldInstalls.push_back({FolderLabel(o.positional[i]), &olds[i], maker::CompareInstalls(olds[i], newInstall)});
    }
    maker::ChangeListPatch patch;
    maker::MakeChangeListPatch(oldInstalls, newInstall, options, &patch);
    // Must be set before ShowPlan, which prints it. For a stub of 1000 bytes and a payload of 500
    // the patch is counted as 1500.
    patch.totals.patchBytes = stub.size() + patch.totals.payloadBytes;
    int code = kBadInput;
    std::string problem;
    if (!ShowPlan(patch.rows, patch.totals, patch.refusals, o)) {
        // The refusals are on stderr already, so there is no further message, and control still
        // reaches the removal of the spools below.
        code = kBadInput;
    } else if (!o.keep.empty() && !MakeKeepFolder(o.keep, &problem)) {
        code = Fail(kBadInput, problem);
    } else {
        // No entries for the area: it carries just its records, and all content is in the block.
        code = WriteInstaller(stub, areaOffset, {}, patch.block, o, &problem);
        if (code == kOk && !o.keep.empty() &&
            !tool::WriteFileAtomically(fs::path(o.keep) / maker::kChangeListItem, patch.changeList, &problem)) {
            code = Fail(kWriteFailed, problem);
        }
    }
    std::error_code ec;
    // Reached after success, refusal and failure alike; the one earlier return comes before a
    // spool can exist. It must follow WriteInstaller, because the block's stored bytes are read
    // from these files. A spool that is not there is no error.
    for (const fs::path& spool : patch.spools) fs::remove(spool, ec);
    return code;
}

// Works on a copy of the options, because a missing --stub is filled in and WriteInstaller later
// reads that same field for the permissions.
int Make(const Options& given) {
    Options o = given;
    if (o.positional.size() < 2 || o.out.empty()) {
        return Fail(kBadInput, "make needs OLD, NEW and -o OUT.exe (see --help)");
    }
    if (o.stock && o.positional.size() > 2) return Fail(kBadInput, "make --stock takes one OLD (see --help)");
    // Refused instead of ignored, since MakeStock has no use for these values and the caller would
    // expect to see them in the patch.
    if (o.stock && (!o.fromVersion.empty() || !o.toVersion.empty() || !o.versionMessage.empty())) {
        return Fail(kBadInput, "make --stock names no versions: its '1' line checks a message of OLD");
    }
    if (o.stub.empty()) o.stub = (ProgramFolder / "orvex-patch.exe").string();
    Bytes stub;
    std::size_t areaOffset = 0;
    std::string problem;
    int code = kOk;
    // Stub and output are checked before the installs are read, so a wrong stub is reported
    // without waiting for whole game folders.
    if (!LoadStub(o, &stub, &areaOffset, &code)) return code;

    // Each positional argument but the last is an OLD: three arguments give two old installs and
    // NEW.
    std::vector<maker::Install> olds(o.positional.size() - 1);
    maker::Install newInstall;
    for (std::size_t i = 0; i < olds.size(); ++i) {
        if (!maker::ReadInstall(o.positional[i], &olds[i], &problem)) {
            // With several old installs the message names the folder, as "OLD" alone would not
            // tell which one failed.
            return Fail(kBadInput, (olds.size() > 1 ? o.positional[i] : std::string("OLD")) + ": " + problem);
        }
    }
    if (!maker::ReadInstall(o.positional.back(), &newInstall, &problem)) return Fail(kBadInput, "NEW: " + problem);
    if (o.stock) return MakeStock(stub, areaOffset, olds[0], newInstall, o);
    return MakeChangeList(stub, areaOffset, olds, newInstall, o);
}

int Compare(const Options& o) {
    if (o.positional.size() != 2) return Fail(kBadInput, "compare needs A and B (see --help)");
    maker::Install a, b;
    std::string problem;
    if (!maker::ReadInstall(o.positional[0], &a, &problem)) return Fail(kBadInput, "A: " + problem);
    if (!maker::ReadInstall(o.positional[1], &b, &problem)) return Fail(kBadInput, "B: " + problem);
    maker::Comparison comparison = maker::CompareInstalls(a, b);
    std::vector<std::string> lines = maker::DifferenceLines(comparison);
    // Problems of the comparison count as differences, so two installs that could not be compared
    // in full are not reported as reading the same.
    lines.insert(lines.end(), comparison.problems.begin(), comparison.problems.end());
    for (const std::string& line : lines) std::printf("differs: %s\n", line.c_str());
    if (lines.empty()) std::printf("%s reads as %s\n", o.positional[0].c_str(), o.positional[1].c_str());
    std::fflush(stdout);
    return lines.empty() ? kOk : kDifferent;
}

}  // namespace

int main(int argc, char** argv) {
    // Keeps the access to argv[1] below within bounds.
    if (argc < 2) return Fail(kBadInput, "no command (see orvex-pack --help)");
    ProgramFolder = fs::path(argv[0]).parent_path();
    std::string command = argv[1];
    if (tool::IsHelp(command)) {
        std::fputs(kUsage, stdout);
        return kOk;
    }
    if (tool::IsVersion(command)) return tool::PrintVersion("orvex-pack");
    // One row for each command. The functions share one signature, so a new command needs its row
    // here, its help text and, if it takes options of its own, a bit for the allowed mask.
    struct Command {
        const char* name;
        const char* help;
        int (*run)(const Options&);
    };
    const Command commands[] = {{"pack", kPackHelp, Pack},
                                {"list", kListHelp, List},
                                {"extract", kExtractHelp, Extract},
                                {"make", kMakeHelp, Make},
                                {"compare", kCompareHelp, Compare}};
    for (const Command& c : commands) {
        if (command != c.name) continue;
        Options options;
        std::string problem;
        // list, extract and compare get 0, which leaves them the options open to every command:
        // --key and help.
        unsigned allowed = command == "pack" ? kPackOptions : command == "make" ? kMakeOptions : 0u;
        bool parsed = ParseOptions(argc, argv, allowed, &options, &problem);
        // Asked before parsed, so that a help request given ahead of a mistake is still answered,
        // and with code 0.
        if (options.help) {
            std::fputs(c.help, stdout);
            return kOk;
        }
        if (!parsed) return Fail(kBadInput, problem);
        return c.run(options);
    }
    return Fail(kBadInput, "unknown command " + command + " (see orvex-pack --help)");
}
