// Archive entry replacement on real files: the rewrite byte for byte against
// an oracle, the cases that change nothing, and the progress lines.
#include "patch/replace_entry.h"

#include "base/change_report.h"

#include "tests/patch/game.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using namespace patchtest;

namespace {

enum class Archive { Standard, Marked, Short, Capitals, Missing };

struct ReplaceRow {
    const char* label;
    const char* argument;
    const char* source;      // file written with newSize bytes; null: none
    std::size_t newSize;
    Archive archive;
    const char* replaced;    // entry that gets the new content; null: nothing changes
    bool fromPatchMul;       // the new content is the entry of "patch.mul"
    std::vector<std::string> progress;
    // A change that failed: the file its box names ("*" stands for the game
    // folder as name resolution writes it) and the system error, or 0 for
    // "the file is damaged". Null: nothing is told.
    const char* toldFile = nullptr;
    DWORD toldError = 0;
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The boxes and the counts of one change: made, failed with one error box,
// or quiet.
void ExpectOutcome(const ReplaceRow& r, const std::string& folder, bool made) {
    std::vector<StatusEvent> boxes = RecordedBoxes();
    if (r.toldFile == nullptr) {
        EXPECT_TRUE(boxes.empty()) << boxes.front().text;
        EXPECT_EQ(ChangeOutcomes.attempted, made ? 1 : 0);
        EXPECT_EQ(ChangeOutcomes.failed, 0);
        return;
    }
    std::string path = r.toldFile;
    if (path[0] == '*') path = Lower(folder) + path.substr(1);
    std::string reason = r.toldError != 0 ? fixture::SystemText(r.toldError) : std::string("the file is damaged");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].text, "Cannot change " + path + ": " + reason);
    EXPECT_EQ(boxes[0].caption, "Patch error.");
    EXPECT_EQ(ChangeOutcomes.attempted, 1);
    EXPECT_EQ(ChangeOutcomes.failed, 1);
}

GameLayout LayoutFor(Archive archive) {
    GameLayout game;
    switch (archive) {
    case Archive::Standard: break;
    case Archive::Marked: game.marked = true; break;
    case Archive::Short: game.rawArchive = fixture::Bytes(100, 5); break;
    case Archive::Capitals: game.entries[1].name = "Palette.bin"; break;
    case Archive::Missing: game.writeArchive = false; break;
    }
    return game;
}

const std::string kPal = "Change palette.bin files ...";

}  // namespace

TEST(ReplaceArchiveEntry, RewritesTheArchiveOrLeavesItAlone) {
    const std::vector<ReplaceRow> rows = {
        {"a growing entry in the middle", "new.bin palette.bin", "new.bin", 25000,
         Archive::Standard, "palette.bin", false, {kPal}},
        {"a shrinking entry first in the file, slot 3", "new.bin sprites.bin", "new.bin", 100,
         Archive::Standard, "sprites.bin", false, {"Change sprites.bin files ..."}},
        {"the last entry: no offset moves", "new.bin tiles.bin", "new.bin", 41000,
         Archive::Standard, "tiles.bin", false, {"Change tiles.bin files ..."}},
        {"the same size", "new.bin palette.bin", "new.bin", 12000, Archive::Standard,
         "palette.bin", false, {kPal}},
        {"an empty source", "new.bin palette.bin", "new.bin", 0, Archive::Standard,
         "palette.bin", false, {kPal}},
        {"a logical name with capitals and blanks", "new.bin \t PALETTE.bin  ", "new.bin",
         3000, Archive::Standard, "palette.bin", false, {kPal}},
        {"a tab as the delimiter", "new.bin\tpalette.bin", "new.bin", 3000, Archive::Standard,
         "palette.bin", false, {kPal}},
        {"a source in a subfolder", "sub\\new.bin palette.bin", "sub\\new.bin", 5000,
         Archive::Standard, "palette.bin", false, {kPal}},
        {"a source from an entry of patch.mul", "newpal.bin palette.bin", nullptr, 0,
         Archive::Standard, "palette.bin", true, {kPal}},
        {"a name that the archive lacks", "new.bin music.bin", "new.bin", 10, Archive::Standard,
         nullptr, false, {"Change music.bin files ..."}},
        {"a stored name with capitals", "new.bin palette.bin", "new.bin", 10,
         Archive::Capitals, nullptr, false, {kPal}},
        {"a missing source", "missing.bin palette.bin", nullptr, 0, Archive::Standard, nullptr,
         false, {kPal}, "missing.bin", ERROR_FILE_NOT_FOUND},
        {"a source inside the archive being rewritten", "sprites.bin palette.bin", nullptr, 0,
         Archive::Standard, nullptr, false, {kPal}, "*gfx.xf", ERROR_SHARING_VIOLATION},
        {"an argument that begins with a blank", " palette.bin", "new.bin", 10,
         Archive::Standard, nullptr, false, {kPal}},
        {"a plain file", "new.bin readme.txt", "new.bin", 10, Archive::Standard, nullptr, false,
         {}},
        {"an unknown name", "new.bin nothere.bin", "new.bin", 10, Archive::Standard, nullptr,
         false, {}},
        {"no logical name", "new.bin", "new.bin", 10, Archive::Standard, nullptr, false, {}},
        {"an empty argument", "", "new.bin", 10, Archive::Standard, nullptr, false, {}},
        {"a marked archive", "new.bin palette.bin", "new.bin", 10, Archive::Marked, nullptr,
         false, {}},
        {"a file shorter than a header", "new.bin palette.bin", "new.bin", 10, Archive::Short,
         nullptr, false, {}, "*gfx.xf", 0},
        {"a missing archive", "new.bin palette.bin", "new.bin", 10, Archive::Missing, nullptr,
         false, {}},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const ReplaceRow& r = rows[row];
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << r.label);
        GameFolder folder;
        ResetChangeOutcomes();
        CreateDirectoryA("sub", nullptr);
        std::string content = r.fromPatchMul ? PatchMulContent() : fixture::Bytes(r.newSize, 77);
        if (r.source) ASSERT_TRUE(fixture::WriteWholeFile(r.source, content));
        std::string before = MakeGame(LayoutFor(r.archive));

        std::string argument = r.argument;
        std::vector<char> buffer(argument.begin(), argument.end());
        buffer.push_back('\0');
        ReplaceArchiveEntry(buffer.data());

        std::string expected = r.replaced ? ExpectedReplacement(before, r.replaced, content)
                                          : before;
        if (r.archive == Archive::Missing) {
            EXPECT_FALSE(fixture::Exists("gfx.xf"));
        } else {
            std::string after = fixture::ReadWholeFile("gfx.xf");
            EXPECT_EQ(after.size(), expected.size());
            EXPECT_TRUE(after == expected) << "the archive differs from the expected bytes";
        }
        EXPECT_FALSE(fixture::Exists("gfx.xf~"));
        EXPECT_EQ(ProgressLines(), r.progress);
        ExpectOutcome(r, folder.path(), r.replaced != nullptr);
    }
}

// An archive that the run holds itself (a source of an earlier line was read
// from it, and the registry keeps it open) cannot be rewritten, and no other
// program is to blame: the failure is told without Retry.
TEST(ReplaceArchiveEntry, ArchiveTheRunHoldsIsToldWithoutRetry) {
    GameFolder folder;
    ASSERT_TRUE(fixture::WriteWholeFile("new.bin", fixture::Bytes(100, 1)));
    MakeGame(GameLayout());
    const std::string mul = fixture::ReadWholeFile("patch.mul");
    char first[] = "newpal.bin palette.bin";  // its source is an entry of patch.mul
    ReplaceArchiveEntry(first);
    ClearRecordedStatus();
    ResetChangeOutcomes();
    char second[] = "new.bin newpal.bin";  // rewrites patch.mul itself
    ReplaceArchiveEntry(second);

    std::vector<StatusEvent> boxes = RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].caption, "Patch error.");
    EXPECT_EQ(boxes[0].text,
              "Cannot change " + Lower(folder.path()) + "patch.mul: " + fixture::SystemText(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ChangeOutcomes.attempted, 1);
    EXPECT_EQ(ChangeOutcomes.failed, 1);
    ReleaseFileLayer();  // lets go of patch.mul
    EXPECT_TRUE(fixture::ReadWholeFile("patch.mul") == mul);
    EXPECT_FALSE(fixture::Exists("patch.mul~"));
}

// The oracle's own view of one rewrite, spelled out: sizes and offsets of a
// growing entry in the middle of the file.
TEST(ReplaceArchiveEntry, GrowingEntryMovesOnlyLaterOffsets) {
    GameFolder folder;
    ASSERT_TRUE(fixture::WriteWholeFile("new.bin", fixture::Bytes(13000, 4)));
    std::string before = MakeGame(GameLayout());
    char argument[] = "new.bin palette.bin";
    ReplaceArchiveEntry(argument);
    std::string after = fixture::ReadWholeFile("gfx.xf");

    EXPECT_EQ(after.size(), before.size() + 1000);
    EXPECT_EQ(SlotSize(after, 0), 13000);                           // palette.bin
    EXPECT_EQ(SlotStart(after, 0), SlotStart(before, 0));
    EXPECT_EQ(SlotStart(after, 3), SlotStart(before, 3));           // sprites.bin, earlier
    EXPECT_EQ(SlotStart(after, 1), SlotStart(before, 1) + 1000);    // tiles.bin, later
    EXPECT_EQ(after.substr(17, 3), std::string("02\0", 3));
    EXPECT_EQ(after.substr(SlotStart(after, 0), 13000), fixture::Bytes(13000, 4));
    EXPECT_EQ(after.substr(SlotStart(after, 1)), before.substr(SlotStart(before, 1)));
}

// The rewrite reports the bytes it has written of the new archive's size as
// it copies, and ends its report whichever way the copy ended.
TEST(ReplaceArchiveEntry, ReportsTheCopyAndItsEnd) {
    struct Row {
        const char* label;
        const char* argument;
        std::size_t newSize;
        bool source;
    };
    const Row rows[] = {
        {"a growing entry in the middle", "new.bin palette.bin", 25000, true},
        {"a shrinking entry first in the file", "new.bin sprites.bin", 100, true},
        {"a missing source: the copy stops after the front", "missing.bin palette.bin", 0, false},
    };
    for (std::size_t row = 0; row < sizeof rows / sizeof rows[0]; ++row) {
        const Row& r = rows[row];
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << r.label);
        GameFolder folder;
        if (r.source) ASSERT_TRUE(fixture::WriteWholeFile("new.bin", fixture::Bytes(r.newSize, 9)));
        std::string before = MakeGame(GameLayout());
        std::vector<char> argument(r.argument, r.argument + std::strlen(r.argument) + 1);
        ReplaceArchiveEntry(argument.data());

        const std::vector<WorkProgress>& calls = RecordedWorkProgress();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.back().done, 0);
        EXPECT_EQ(calls.back().total, 0);
        long long previous = 0;
        for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GT(calls[i].done, previous);
            EXPECT_LE(calls[i].done, calls[i].total);
            previous = calls[i].done;
        }
        const WorkProgress& last = calls[calls.size() - 2];
        if (r.source) {
            long long size = static_cast<long long>(fixture::ReadWholeFile("gfx.xf").size());
            EXPECT_EQ(last.done, size);
            EXPECT_EQ(last.total, size);
        } else {
            EXPECT_LT(last.done, last.total);
            EXPECT_EQ(fixture::ReadWholeFile("gfx.xf"), before);
        }
    }
}
