// Fixtures of the patch tests: a fresh game folder as the current directory,
// and small helpers that write archives, ini files and assignment tables from
// a few lines of description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace patchtest {

// A fresh, empty folder under the temporary folder, made the current
// directory; removed with everything in it at the end of its scope.
class GameFolder {
public:
    GameFolder();
    ~GameFolder();
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;
    // Absolute path, ending in a backslash.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Names of the files in the current directory, sorted, lower case.
std::vector<std::string> ListFolder(const std::string& folder = ".");

// Deterministic filler content of n bytes; different seeds differ.
std::string Bytes(std::size_t n, unsigned seed);

// One entry of an archive to build. Contents are laid out in the order of
// the list, right after the header; slot -1 means the next slot in order.
struct EntrySpec {
    std::string name;
    std::string content;
    int slot = -1;
    std::int16_t extractState = 2;
};

// The bytes of an XFile archive holding the entries; marked archives carry
// the patch mark.
std::string BuildArchive(const std::vector<EntrySpec>& entries, bool marked = false);

// Raw slot fields read from or written into archive bytes.
std::int32_t SlotSize(const std::string& archive, int slot);
std::int32_t SlotStart(const std::string& archive, int slot);
void SetSlotSize(std::string& archive, int slot, std::int32_t size);
void SetSlotStart(std::string& archive, int slot, std::int32_t start);
std::string SlotName(const std::string& archive, int slot);

// What an archive looks like once the entry of that name got the new
// content: the front, the content, the back, the size, the later offsets
// moved, the mark. Written from the format alone, as an oracle.
std::string ExpectedReplacement(const std::string& archive, const std::string& name,
                                const std::string& content);

// A "[path]" line: the name in columns 1-19, a separator, the folder.
std::string PathLine(const std::string& name, const std::string& folder);
// Joins lines with CR LF.
std::string Lines(const std::vector<std::string>& lines);

// One 42-byte record of an archive assignment table.
std::string Assignment(const std::string& name, const std::string& archive,
                       std::uint8_t cdFlag = 0);

// Loads "orvex.ini", "patch.ini", "multigen.dat" and "patch.dat" of the
// current directory, in the installer's order, after a reset. Returns true
// when all four loaded.
bool LoadConfiguration();

// Closes every registered archive and resets the path state, so that the
// next case starts clean and the folder can be removed.
void ReleaseFileLayer();

// The progress lines recorded since the last clear.
std::vector<std::string> ProgressLines();

}  // namespace patchtest
