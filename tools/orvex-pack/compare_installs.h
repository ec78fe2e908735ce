// The maker's front end: one comparison of two installs, as the game reads
// them, that says what changed entry by entry and file by file. Every way of
// carrying a patch (the script lines of the area, the change list) is an
// encoder over this comparison.
//
//   - an archive of both installs (a file NEW's configuration assigns
//     entries to, readable as an archive in both): entry by entry, the
//     first slot of each name as the game finds it;
//   - the message database: message by message, NEW's message.txt as the
//     installer's compiler builds it (or NEW's database where it has no
//     source), against OLD's message.dat and message.str;
//   - every other file byte for byte, new, changed or removed.
// patch.ini, patch.dat, patch.mul and patchmsg.txt at the top of an install
// are the files of an earlier patch and message.err is the compiler's
// report: they are no part of the comparison.
#pragma once

#include "tools/common/message_db.h"
#include "tools/orvex-pack/install.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace maker {

// Names of the files a patch of the area brings.
constexpr char kPatchIni[] = "patch.ini";
constexpr char kPatchDat[] = "patch.dat";
constexpr char kPatchMul[] = "patch.mul";
constexpr char kMessageSource[] = "patchmsg.txt";

// Bytes of a file on the maker's disk.
struct Span {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

enum class Change { kChanged, kAdded, kRemoved };

struct EntryDifference {
    std::string name;  // as the slot holds it
    Change change;
    Span oldContent;   // changed and removed entries
    Span newContent;   // changed and added entries
};

// A file of the installs that differs: as a whole, or entry by entry.
struct FileDifference {
    std::string key;   // lower case, '\' separated
    std::string name;  // as NEW spells it (OLD for a removed file)
    Change change;
    InstallFile oldFile;  // changed and removed files
    InstallFile newFile;  // changed and added files
    // Both are archives of the install: entries says what differs (sorted
    // by kind, changed, added, removed, and by name within each), and
    // the whole files are not compared.
    bool byEntries = false;
    bool oldMarked = false;  // OLD's archive carries the patch mark
    std::vector<EntryDifference> entries;
};

struct MessageDifference {
    int changed = 0, added = 0, removed = 0;
    msgdb::Database oldDb;  // as installed in OLD; empty where it has none
    msgdb::Database newDb;  // NEW's message.txt compiled, or NEW's installed pair
    bool hasSource = false;  // NEW has message.txt
    msgdb::Bytes source;  // NEW's message.txt
    std::map<std::int32_t, msgdb::Message> before, after;
};

struct Comparison {
    std::vector<FileDifference> files;  // by key
    bool messagesDiffer = false;
    MessageDifference messages;
    // Why the installs cannot be compared: a file that cannot be read, a
    // NEW database that is not its source's. A comparison with problems
    // must not be made into a patch.
    std::vector<std::string> problems;
    // Folders of NEW that OLD lacks, and of OLD that NEW lacks (keys).
    std::set<std::string> newFolders, removedFolders;
};

Comparison CompareInstalls(const Install& oldInstall, const Install& newInstall);

// What differs, one line per file or database ("data\gfx.xf: palette.bin
// changed", "orvex.exe (changed)"), for compare and for refusals.
std::vector<std::string> DifferenceLines(const Comparison& comparison);

// The content of a span, read whole; false when it cannot be.
bool ReadSpan(const Span& span, msgdb::Bytes* data);

// Whether the files of the top folder named so belong to an earlier patch or
// the message database, which the comparison treats apart.
bool IsPatchOwnFile(const std::string& key);

}  // namespace maker
