/*
 * Reads an installed game folder into an Install: its files, its path settings and the archive
 * that holds each logical name. ReadInstall keeps a fixed order: the file list comes first because
 * the configuration is looked up in it, and the archives come last because they need both. Files
 * are keyed by lower-case names relative to the root, with backslashes, on every host. The
 * configuration reader leaves its results in globals, so installs must be read one after another.
 */
#include "tools/orvex-pack/install.h"

#include "paths/archive_assignment.h"
#include "paths/path_config.h"
#include "tools/common/tool_io.h"

#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace maker {

namespace {

// Both names are in LowerKey form because they are looked up among the keys of files; a capital
// letter would never match.
constexpr char kGameIni[] = "orvex.ini";
constexpr char kGameTable[] = "multigen.dat";

bool ListFiles(Install* install, std::string* problem) {
    std::error_code ec;
    if (!fs::is_directory(install->root, ec)) {
        *problem = install->root.string() + ": is not a folder";
        return false;
    }
    // With ec the walk does not throw: a folder that cannot be entered ends the loop and is
    // refused below.
    for (fs::recursive_directory_iterator it(install->root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name;
        for (const fs::path& part : fs::relative(it->path(), install->root)) {
            if (!name.empty()) name += '\\';
            name += part.string();
        }
        if (it->is_directory(ec)) {
            install->folders.insert(LowerKey(name));
        } else if (it->is_regular_file(ec)) {
            InstallFile file{it->path(), name, it->file_size(ec)};
            install->files[LowerKey(name)] = file;
        }
    }
    if (ec) {
        *problem = install->root.string() + ": cannot be read (" + ec.message() + ")";
        return false;
    }
    return true;
}

// Reads the configuration with the installer's reader, as the installer
// reads the game's ini, and copies the table out.
bool ReadConfiguration(Install* install, std::string* problem) {
    auto ini = install->files.find(kGameIni);
    if (ini == install->files.end()) {
        *problem = install->root.string() + ": has no Orvex.ini";
        return false;
    }
    // Whatever an earlier install left in the globals goes first, or it could count as part of
    // this one.
    FreePathTable();
    ResetPathConfig();
    CdMode = 0;
    std::int32_t loaded = LoadPathConfig(ini->second.path.string().c_str(), 1);
    install->hdDir = HdDir;
    install->cdMode = CdMode != 0;
    if (!loaded) {
        *problem = ini->second.path.string() + ": the installer cannot read it (a folder text too long for its field)";
        FreePathTable();
        return false;
    }
    if (!PathTable) {
        *problem = ini->second.path.string() + ": has no [path] section";
        return false;
    }

    auto table = install->files.find(kGameTable);
    if (table == install->files.end()) {
        *problem = install->root.string() + ": has no multigen.dat";
        FreePathTable();
        return false;
    }
    tool::Bytes records;
    if (!tool::ReadWholeFile(table->second.path, &records, problem)) {
        FreePathTable();
        return false;
    }
    // Only whole records are applied; a shorter rest at the end is passed over. The copy avoids
    // reading a record at an unaligned address.
    for (std::size_t at = 0; at + kArchiveAssignmentSize <= records.size(); at += kArchiveAssignmentSize) {
        ArchiveAssignment record;
        std::memcpy(&record, records.data() + at, sizeof record);
        if (!ApplyArchiveAssignment(record)) {
            *problem = table->second.path.string() + ": a record names an archive longer than 19 characters";
            FreePathTable();
            return false;
        }
    }

    // The capacity includes the empty entries that names leaves out; FreeNames needs the
    // difference.
    install->tableCapacity = PathTableCount;
    for (std::int32_t i = 0; i < PathTableCount; ++i) {
        const PathEntry& e = PathTable[i];
        if (e.name[0] == '\0') continue;
        install->names.push_back({e.name, e.dir, e.archive, e.cdFlag});
    }
    FreePathTable();
    ResetPathConfig();
    return true;
}

// The archive of each logical name that lives in one of the install's files.
void FindArchives(Install* install) {
    for (const LogicalName& n : install->names) {
        if (n.archive.empty()) continue;
        if (n.cdFlag != 0 && install->cdMode) continue;  // on the CD, not in the install
        std::string dir = LowerKey(n.dir);
        if (dir.compare(0, install->hdDir.size(), install->hdDir) != 0) continue;
        std::string key = LowerKey(dir.substr(install->hdDir.size()) + n.archive);
        if (install->files.count(key) == 0) continue;  // a missing archive: a plain file then
        install->archives.insert(key);
        install->archiveOf[n.name] = key;
    }
}

}  // namespace

std::string LowerKey(std::string name) {
    for (char& c : name) {
        // Only A to Z change, whatever the locale; other bytes stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
    return name;
}

bool ReadInstall(const fs::path& root, Install* install, std::string* problem) {
    *install = Install();
    install->root = root;
    if (!ListFiles(install, problem) || !ReadConfiguration(install, problem)) return false;
    FindArchives(install);
    return true;
}

// Expects backslashes, as LowerKey leaves them: data\levels.xf gives data, and a file in the root
// gives an empty text.
std::string FolderOf(const std::string& key) {
    std::size_t slash = key.find_last_of('\\');
    return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// One entry is held back: capacity 8 with 5 names gives 2, and a full table gives -1.
int FreeNames(const Install& install) {
    return install.tableCapacity - static_cast<int>(install.names.size()) - 1;
}

bool IsLogicalName(const Install& install, const std::string& name) {
    for (const LogicalName& n : install.names) {
        if (n.name == name) return true;
    }
    return false;
}

}  // namespace maker
