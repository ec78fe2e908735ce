// The installer's side of the block against real files: a program file
// written by the test (an image and a block the test lays down itself),
// opened by its wide name, staged into a game folder and put in place.
// Every damage of the block is refused with the game folder as it was and
// nothing written beside it.
#include "payload/install_block.h"

#include "base/change_report.h"
#include "payload/payload.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "tests/support/test_block.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using fixture::Bytes;
using Tree = fixture::FolderTree;  // relative path ("dir\" for folders) -> content

// Compares trees byte for byte; a difference is told by name and size.
::testing::AssertionResult SameTree(const Tree& actual, const Tree& expected) {
    std::string why;
    for (const auto& [name, content] : expected) {
        auto it = actual.find(name);
        if (it == actual.end()) why += "\n  missing: " + name;
        else if (it->second != content)
            why += "\n  differs: " + name + " (" + std::to_string(it->second.size()) + " bytes, expected " +
                   std::to_string(content.size()) + ")";
    }
    for (const auto& [name, content] : actual) {
        if (expected.count(name) == 0) why += "\n  unexpected: " + name;
    }
    if (why.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "trees differ:" << why;
}

constexpr std::size_t kImageSize = 4096;  // bytes of the program before its area

std::string Compressed(const std::string& content) {
    std::string out(ZSTD_compressBound(content.size()), '\0');
    std::size_t n = ZSTD_compress(&out[0], out.size(), content.data(), content.size(), 3);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

testblock::Item Zstd(const std::string& name, const std::string& content) {
    testblock::Item item{name, content};
    item.codec = 1;
    item.stored = Compressed(content);
    return item;
}

// Game-like text: compresses well.
std::string Text(std::size_t n) {
    std::string text;
    for (int i = 0; text.size() < n; ++i) text += "line " + std::to_string(i % 211) + " of the level script\r\n";
    text.resize(n);
    return text;
}

// The program file the test writes: an image of kImageSize bytes, the area
// kept in memory as the installer holds it (its record naming the block),
// and the block after them.
struct Program {
    std::vector<std::uint8_t> area;
    std::string file;
    std::size_t blockOffset = 0;
    std::size_t recordAt = payload::IntegrityOffsetOf(payload::kAreaSize) - testblock::kRecordSize;
};

Program MakeProgram(const std::vector<testblock::Item>& items) {
    Program program;
    program.area.assign(payload::kAreaSize, static_cast<std::uint8_t>(payload::kFiller));
    std::memcpy(&program.area[payload::kEndMarkerOffset], "End", 4);
    program.file = std::string(kImageSize, 'M');
    program.blockOffset = program.file.size();
    std::string block = testblock::Bytes(items);
    std::string record = testblock::Record(program.blockOffset, block, items);
    std::memcpy(&program.area[program.recordAt], record.data(), record.size());
    program.file += block;
    return program;
}

// Puts a new SHA-256 of the header and index into the record, as a packer
// that wrote damaged fields would.
void Reseal(Program& p) {
    std::uint64_t indexLength = 0;
    for (int i = 0; i < 8; ++i) indexLength |= std::uint64_t(std::uint8_t(p.file[p.blockOffset + 16 + i])) << (8 * i);
    std::string block = p.file.substr(p.blockOffset);
    std::string digest = testblock::Digest(block.substr(0, std::min<std::uint64_t>(32 + indexLength, block.size())));
    std::memcpy(&p.area[p.recordAt + 24], digest.data(), digest.size());
}

void PutAt(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(n > 0 ? n - 1 : 0);
    return wide;
}

class InstallBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fixture::NewFolder("orvex-block-", "-");
        ASSERT_FALSE(root_.empty());
        game_ = root_ + "game\\";
        ASSERT_TRUE(CreateDirectoryA(game_.c_str(), nullptr));
        ASSERT_TRUE(fixture::WriteWholeFile(game_ + "orvex.exe", "MZ the game"));
        ASSERT_TRUE(CreateDirectoryA((game_ + "data").c_str(), nullptr));
        ASSERT_TRUE(fixture::WriteWholeFile(game_ + "data\\level1.dat", Bytes(3000, 1)));
        RestorePayloadFileCalls();
        ClearRecordedStatus();
        ResetChangeOutcomes();
    }
    void TearDown() override {
        RestorePayloadFileCalls();
        CloseInstallerBlock();
        fixture::RemoveTree(root_);
    }

    // Writes the program file beside the game folder and opens its block.
    payload::BlockRecordState Open(const Program& program) {
        CloseInstallerBlock();
        std::string path = root_ + "patch.exe";
        EXPECT_TRUE(fixture::WriteWholeFile(path, program.file));
        return OpenProgramBlock(Wide(path).c_str(), program.area.data(), program.area.size());
    }

    // Opens, stages and places; what the steps gave.
    StageResult Install(const Program& program) {
        if (Open(program) != payload::BlockRecordState::kFound) return StageResult::kDamaged;
        StageResult result = StageBlockFiles(game_.c_str());
        if (result == StageResult::kStaged && !PlaceBlockFiles()) return StageResult::kFailed;
        return result;
    }

    std::string root_, game_;
};

TEST_F(InstallBlockTest, FilesWrittenByteForByteIntoNewFolders) {
    const std::vector<testblock::Item> items = {
        Zstd("data\\maps\\arena.map", Text(3'000'000)),  // several writes
        {"sound\\noise.raw", Bytes(5'300'000, 2)},       // stored, in more pieces than the buffers hold
        {"data\\empty.dat", ""},
        Zstd("data\\level1.dat", Bytes(5000, 3)),        // replaces the game's
        {"orvex.exe", "MZ the new game"},
    };
    Tree expected = fixture::ReadFolderTree(game_);
    for (const auto& item : items) expected[item.name] = item.content;
    expected["data\\maps\\"] = expected["sound\\"] = "";
    EXPECT_EQ(Install(MakeProgram(items)), StageResult::kStaged);
    EXPECT_TRUE(SameTree(fixture::ReadFolderTree(game_), expected));
    EXPECT_EQ(ChangeOutcomes.attempted, 5);
    EXPECT_EQ(ChangeOutcomes.failed, 0);
    EXPECT_EQ(RecordedBoxes().size(), 0u);
    EXPECT_EQ(RecordedProgress(), (std::vector<std::string>{"Unpack patch files ..."}));
    ASSERT_FALSE(RecordedWorkProgress().empty());
    EXPECT_EQ(RecordedWorkProgress().back().total, 0);  // the share's display ended
}

// A temporary name is never a file of the game, a target of the block or a
// folder on the way to one: "notes.txt~" is the user's, "notes.txt~1" a
// target, so notes.txt is staged as "notes.txt~2".
TEST_F(InstallBlockTest, TemporaryNamesTakeNothingOfTheGameOrTheBlock) {
    ASSERT_TRUE(fixture::WriteWholeFile(game_ + "notes.txt~", "the user's backup"));
    const std::vector<testblock::Item> items = {
        {"notes.txt", "new notes"}, {"notes.txt~1", "a target"}, {"notes.txt~3\\x.bin", "in a folder"}};
    Tree expected = fixture::ReadFolderTree(game_);
    for (const auto& item : items) expected[item.name] = item.content;
    expected["notes.txt~3\\"] = "";
    Program program = MakeProgram(items);
    ASSERT_EQ(Open(program), payload::BlockRecordState::kFound);
    ASSERT_EQ(StageBlockFiles(game_.c_str()), StageResult::kStaged);
    EXPECT_EQ(fixture::ReadWholeFile(game_ + "notes.txt~2"), "new notes");
    EXPECT_TRUE(PlaceBlockFiles());
    EXPECT_TRUE(SameTree(fixture::ReadFolderTree(game_), expected));
}

// Damage the reader finds before anything is written (the record, the
// header, the index, the names, the file cut short), and damage the
// staging finds in the stored bytes: either way the game folder is as it
// was and nothing is left beside it.
TEST_F(InstallBlockTest, EveryDamageLeavesTheGameAsItWas) {
    const std::vector<testblock::Item> items = {
        Zstd("data\\maps\\arena.map", Text(200'000)), {"data\\raw.bin", Bytes(40'000, 4)}, {"data\\nil.dat", ""}};
    const testblock::Layout layout = testblock::LayoutOf(items);
    const std::size_t item1 = layout.itemStart[1];
    struct Row {
        const char* what;
        std::function<void(Program&)> damage;
        bool reseal;  // the record's hash made to match the damaged index
    };
    auto flip = [](std::size_t at) { return [at](Program& p) { p.file[p.blockOffset + at] ^= 0x20; }; };
    auto field = [](std::size_t at, std::uint64_t value, int width) {
        return [=](Program& p) { PutAt(p.file, p.blockOffset + at, value, width); };
    };
    auto record = [](std::size_t at, std::uint64_t value, int width) {
        return [=](Program& p) {
            for (int i = 0; i < width; ++i) p.area[p.recordAt + at + i] = std::uint8_t(value >> (8 * i));
        };
    };
    auto cut = [](std::size_t keep) { return [keep](Program& p) { p.file.resize(p.blockOffset + keep); }; };
    // Names of the length of item 1's ("data\\raw.bin"), put into item 1 or 2.
    auto name = [&](const std::string& text, std::size_t item = 1) {
        return [&layout, text, item](Program& p) {
            p.file.replace(p.blockOffset + layout.itemStart[item] + 60, text.size(), text);
        };
    };
    const std::vector<Row> rows = {
        {"record tag", record(0, 'X', 1), false},
        {"record reserved field", record(4, 1, 4), false},
        {"record offset one further", record(8, kImageSize + 1, 8), false},
        {"record offset beyond the file", record(8, std::uint64_t(1) << 40, 8), false},
        {"record length one short", record(16, layout.storedStart.back() - 1, 8), false},
        {"record claims more than the file holds", record(16, layout.storedStart.back() + 100000, 8), false},
        {"record hash", record(24 + 7, 0x55, 1), false},
        {"a record half filler", [](Program& p) { std::memset(&p.area[p.recordAt + 20], '.', 36); }, false},
        {"one byte of an empty record place",
         [](Program& p) {
             std::memset(&p.area[p.recordAt], '.', testblock::kRecordSize);
             p.area[p.recordAt + 30] = 'x';
         },
         false},
        {"magic", flip(0), false},
        {"version", field(8, 2, 4), true},
        {"item count one more", field(12, 4, 4), true},
        {"item count one less", field(12, 2, 4), true},
        {"index length one less", field(16, layout.dataStart - 33, 8), true},
        {"data length one more", field(24, layout.storedStart.back() - layout.dataStart + 1, 8), true},
        {"an index byte, not resealed", flip(item1 + 30), false},
        {"unknown role", field(item1, 9, 1), true},
        {"unknown codec", field(item1 + 1, 9, 1), true},
        {"name length 0", field(item1 + 2, 0, 2), true},
        {"name length past the index", field(item1 + 2, 255, 2), true},
        {"stored offset overlaps the one before", field(item1 + 4, 0, 8), true},
        {"stored offset past the data", field(item1 + 4, 1u << 30, 8), true},
        {"stored length past the data", field(item1 + 12, 1u << 30, 8), true},
        {"content size one more", field(item1 + 20, 40'001, 8), true},
        {"content size one less", field(item1 + 20, 39'999, 8), true},
        {"content hash", flip(item1 + 28), true},
        {"a compressed byte", flip(layout.storedStart[0] + 100), false},
        {"a stored byte", flip(layout.storedStart[1] + 39'999), false},
        {"the compressed file's last byte", flip(layout.storedStart[1] - 1), false},
        {"name repeats another, case-blind", name("DATA\\RAW.BIN", 2), true},
        {"name climbs out", name("..\\..\\raw.bi"), true},
        {"name with a drive", name("c:\\rawxy.bin"), true},
        {"name from the root", name("\\data\\rawbin"), true},
        {"name a device", name("data\\aux.bin"), true},
        {"name with a forbidden character", name("data\\r*w.bin"), true},
        {"cut inside the header", cut(20), false},
        {"cut after the header", cut(testblock::kHeaderSize), false},
        {"cut inside the index", cut(item1 + 10), false},
        {"cut after the index", cut(layout.dataStart), false},
        {"cut inside the first stored file", cut(layout.storedStart[0] + 50), false},
        {"cut inside the second stored file", cut(layout.storedStart[1] + 20'000), false},
        {"cut one byte short", cut(layout.storedStart[2] - 1), false},
    };
    const Tree game = fixture::ReadFolderTree(game_);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Program program = MakeProgram(items);
        row.damage(program);
        if (row.reseal) Reseal(program);
        ClearRecordedStatus();
        ResetChangeOutcomes();
        EXPECT_EQ(Install(program), StageResult::kDamaged);
        EXPECT_TRUE(SameTree(fixture::ReadFolderTree(game_), game));
        Tree around = {{"game\\", ""}, {"patch.exe", program.file}};
        for (const auto& [name, content] : game) around["game\\" + name] = content;
        EXPECT_TRUE(SameTree(fixture::ReadFolderTree(root_), around)) << "nothing beside the game folder but the program";
        EXPECT_EQ(RecordedBoxes().size(), 0u) << "the damaged box is the flow's";
        EXPECT_EQ(ChangeOutcomes.attempted, 0);
    }
}

// A write that fails (the disk full, or refused): told and counted, every
// temporary file and every folder the staging made removed.
int writes;
int failAt;

BOOL WINAPI FailingWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED at) {
    if (++writes == failAt) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return WriteFile(file, data, size, written, at);
}

TEST_F(InstallBlockTest, FailedWriteRemovesEverythingStaged) {
    PayloadFiles.WriteFile = FailingWrite;
    const std::vector<testblock::Item> items = {
        {"new\\deep\\a.bin", Bytes(1'500'000, 5)},  // two writes
        {"data\\b.bin", Bytes(10, 6)},
        {"other\\c.bin", "c"}};
    const Tree game = fixture::ReadFolderTree(game_);
    for (int at : {1, 2, 3, 4}) {
        SCOPED_TRACE(at);
        writes = 0;
        failAt = at;
        ClearRecordedStatus();
        ResetChangeOutcomes();
        EXPECT_EQ(Install(MakeProgram(items)), StageResult::kFailed);
        EXPECT_TRUE(SameTree(fixture::ReadFolderTree(game_), game));
        std::vector<StatusEvent> boxes = RecordedBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        const char* temp = at <= 2 ? "new\\deep\\a.bin~" : at == 3 ? "data\\b.bin~" : "other\\c.bin~";
        EXPECT_EQ(boxes[0].text, "Cannot change " + game_ + temp + ": " + fixture::SystemText(ERROR_ACCESS_DENIED));
        EXPECT_EQ(ChangeOutcomes.failed, 1);
    }
}

// A full path that does not fit the run's 255 characters, with room for the
// temporary name's suffix: refused before anything is written.
TEST_F(InstallBlockTest, PathTooLongIsRefusedBeforeAnyWrite) {
    // 255 characters fit with "~254" and the NUL after them.
    std::string deep(256 - game_.size(), 'n');
    for (std::size_t i = 60; i + 2 < deep.size(); i += 60) deep[i] = '\\';
    const std::vector<testblock::Item> items = {{"first.bin", "first"}, {deep.substr(0, deep.size() - 1), "fits"},
                                               {deep, "one too many"}};
    const Tree game = fixture::ReadFolderTree(game_);
    EXPECT_EQ(Install(MakeProgram(items)), StageResult::kFailed);
    EXPECT_TRUE(SameTree(fixture::ReadFolderTree(game_), game));
    std::vector<StatusEvent> boxes = RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot change " + game_ + deep + ": " + fixture::SystemText(ERROR_FILENAME_EXCED_RANGE));
}

// A block that carries a change list is the list's to apply: nothing of it
// is written here.
TEST_F(InstallBlockTest, ChangeListBlockWritesNothingHere) {
    testblock::Item list{"changes", "the list"};
    list.role = 2;
    testblock::Item content{"content-1", "new bytes"};
    content.role = 3;
    const Tree game = fixture::ReadFolderTree(game_);
    Program program = MakeProgram({list, content});
    ASSERT_EQ(Open(program), payload::BlockRecordState::kFound);
    EXPECT_TRUE(BlockCarriesChangeList(*InstallerBlock()));
    EXPECT_EQ(StageBlockFiles(game_.c_str()), StageResult::kStaged);
    EXPECT_TRUE(PlaceBlockFiles());
    EXPECT_TRUE(SameTree(fixture::ReadFolderTree(game_), game));
    EXPECT_EQ(ChangeOutcomes.attempted, 0);
}

// An area whose record place is all filler names no block.
TEST_F(InstallBlockTest, AreaWithoutRecordHasNoBlock) {
    Program program = MakeProgram({{"a.bin", "a"}});
    std::memset(&program.area[program.recordAt], '.', testblock::kRecordSize);
    EXPECT_EQ(Open(program), payload::BlockRecordState::kNone);
    EXPECT_EQ(InstallerBlock(), nullptr);
    EXPECT_EQ(StageBlockFiles(game_.c_str()), StageResult::kStaged);
}

}  // namespace
