// Deferred extraction over real archives in a fresh current folder: the
// pass over an archive, the lookup hook, and the failures that leave a
// partial copy or none.
#include "paths/deferred_extraction.h"

#include "paths/named_streams.h"
#include "paths/path_config.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"
#include "xfile/archive_image.h"
#include "xfile/file_io.h"
#include "xfile/xmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string name;
    std::string bytes;
    std::int16_t state;
};

// Writes an archive whose slot i holds entries[i], laid out in order behind
// the header.
void WriteArchive(const std::string& path, const std::vector<Entry>& entries,
                  std::int16_t cursor = 0) {
    std::vector<xfimage::EntryLayout> layout;
    for (const Entry& entry : entries) layout.push_back({entry.name, entry.bytes, -1, entry.state, 0});
    ASSERT_TRUE(fixture::WriteWholeFile(path, xfimage::BuildArchive(layout, false, cursor)));
}

struct PathRow {
    const char* name;
    const char* archive;
};

void SetPathTable(const std::vector<PathRow>& rows) {
    auto* table = static_cast<PathEntry*>(
        XmemAlloc(static_cast<std::int32_t>((rows.size() + 1) * sizeof(PathEntry))));
    ASSERT_NE(table, nullptr);
    std::memset(table, 0, (rows.size() + 1) * sizeof(PathEntry));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::strcpy(table[i].name, rows[i].name);
        std::strcpy(table[i].archive, rows[i].archive);
    }
    PathTable = table;
    PathTableCount = static_cast<std::int32_t>(rows.size() + 1);
}

const PathEntry* Find(const char* name) {
    for (std::int32_t i = 0; i < PathTableCount; ++i) {
        if (std::strcmp(PathTable[i].name, name) == 0) return &PathTable[i];
    }
    return nullptr;
}

// Registers game.xf by opening one of its entries, and hands out its header.
XFileHeader* Register(const char* entry) {
    char name[kSlotNameSize];
    std::strcpy(name, entry);
    XStream* stream = nullptr;
    if (StreamOpen(name, 0, &stream) != 0) return nullptr;
    StreamClose(stream);
    return FindArchive("game.xf");
}

BOOL WINAPI WriteFailingSecond(HANDLE h, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED o) {
    static int calls = 0;
    if (data == nullptr) {  // reset
        calls = 0;
        return FALSE;
    }
    if (++calls == 2) {
        *written = 0;
        return FALSE;
    }
    return ::WriteFile(h, data, n, written, o);
}

class DeferredExtractionTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        saved_ = fixture::CurrentFolder();
        ASSERT_TRUE(SetCurrentDirectoryA(dir_.path().c_str()));
        ASSERT_TRUE(CreateDirectoryA("ex", nullptr));
        std::strcpy(KindDir5, "ex\\");
        ClearRecordedStatus();
        alpha_ = fixture::Bytes(1000, 1);
        gamma_ = fixture::Bytes(250000, 2);  // three blocks of the copy, the last short
        SetPathTable({{"alpha.dat", "game.xf"},
                      {"beta.dat", "game.xf"},
                      {"gamma.dat", "game.xf"},
                      {"zeta.dat", "other.xf"}});
    }
    void TearDown() override {
        RestoreFileCalls();
        CloseAllArchives();
        XmemFree(PathTable);
        PathTable = nullptr;
        PathTableCount = 0;
        KindDir5[0] = '\0';
        ExtractionEnabled = 0;
        ExtractionArchive = nullptr;
        ExtractionStep = nullptr;
        SetCurrentDirectoryA(saved_.c_str());
    }

    void WriteGame(std::int16_t cursor = 0) {
        WriteArchive("game.xf",
                     {{"alpha.dat", alpha_, kExtractPending},
                      {"beta.dat", "beta", kExtractNone},
                      {"gamma.dat", gamma_, kExtractPending},
                      {"delta.dat", "delta", kExtractPending},  // not in the path table
                      {"eps.dat", "eps", kExtractDone}},
                     cursor);
    }

    std::string Content(const std::string& path) {
        std::string content;
        return fixture::ReadWholeFile(path, &content) ? content : "<missing>";
    }

    fixture::TempDir dir_;
    std::string saved_;
    std::string alpha_, gamma_;
};

TEST_F(DeferredExtractionTest, PassCopiesPendingEntriesIntoOverrideFiles) {
    WriteGame();
    XFileHeader* game = Register("beta.dat");
    ASSERT_NE(game, nullptr);
    ASSERT_EQ(ExtractionArchive, nullptr);  // the pass takes the registry's head
    ExtractPendingEntries();

    EXPECT_EQ(game->extractCursor, kSlotCount);
    EXPECT_EQ(ExtractionArchive, nullptr);
    const std::int16_t states[] = {kExtractDone, kExtractNone, kExtractDone, kExtractNone, kExtractDone};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(game->slots[i].extractState, states[i]);
        EXPECT_EQ(game->slots[i].openFlags, 0);
    }
    EXPECT_EQ(Content("ex\\alpha.dat"), alpha_);
    EXPECT_TRUE(Content("ex\\gamma.dat") == gamma_);
    EXPECT_FALSE(fixture::Exists("ex\\beta.dat"));
    EXPECT_FALSE(fixture::Exists("ex\\delta.dat"));
    EXPECT_FALSE(fixture::Exists("ex\\eps.dat"));
    EXPECT_STREQ(Find("alpha.dat")->overridePath, "ex\\alpha.dat");
    EXPECT_STREQ(Find("beta.dat")->overridePath, "");

    // The copy now stands in for the logical name.
    char name[kSlotNameSize] = "alpha.dat";
    EXPECT_EQ(ResolveName(name), 0);
    EXPECT_STREQ(ResolvedPath, "ex\\alpha.dat");
    // The entry outside the path table could not be opened: one box.
    ASSERT_EQ(RecordedStatus().size(), 1u);
    EXPECT_EQ(RecordedStatus()[0].text, "delta.dat");
    EXPECT_EQ(RecordedStatus()[0].caption, "Can't open file(-7):");

    // A second pass has nothing left to examine.
    std::strcpy(game->slots[1].name, "beta.dat");
    game->slots[1].extractState = kExtractPending;
    ExtractPendingEntries();
    EXPECT_EQ(game->slots[1].extractState, kExtractPending);
}

TEST_F(DeferredExtractionTest, ExistingCopiesAndSpentCursors) {
    // A copy already in KindDir5 is never overwritten; the slot is marked done.
    WriteGame();
    ASSERT_TRUE(fixture::WriteWholeFile("ex\\alpha.dat", "kept"));
    XFileHeader* game = Register("beta.dat");
    ASSERT_NE(game, nullptr);
    ExtractPendingEntries();
    EXPECT_EQ(game->slots[0].extractState, kExtractDone);
    EXPECT_EQ(Content("ex\\alpha.dat"), "kept");
    CloseAllArchives();

    // A cursor of 500 or more: no slot is ever extracted, by pass or lookup.
    for (std::int16_t cursor : {std::int16_t(500), std::int16_t(32767)}) {
        SCOPED_TRACE(cursor);
        DeleteFileA("ex\\alpha.dat");
        DeleteFileA("ex\\gamma.dat");
        WriteGame(cursor);
        game = Register("beta.dat");
        ASSERT_NE(game, nullptr);
        ExtractPendingEntries();
        ExtractionEnabled = 1;
        ExtractionStep = RunExtractionStep;
        ASSERT_NE(Register("gamma.dat"), nullptr);
        EXPECT_EQ(game->extractCursor, cursor);
        EXPECT_EQ(game->slots[0].extractState, kExtractPending);
        EXPECT_EQ(game->slots[2].extractState, kExtractPending);
        EXPECT_FALSE(fixture::Exists("ex\\alpha.dat"));
        EXPECT_FALSE(fixture::Exists("ex\\gamma.dat"));
        ExtractionEnabled = 0;
        CloseAllArchives();
    }

    // Nothing pending (and a cursor from disk below 0): only the cursor moves.
    ClearRecordedStatus();
    WriteArchive("game.xf", {{"alpha.dat", "a", kExtractNone}, {"beta.dat", "b", kExtractDone}}, -3);
    game = Register("beta.dat");
    ASSERT_NE(game, nullptr);
    std::vector<char> before(reinterpret_cast<char*>(game), reinterpret_cast<char*>(game) + kXFileHeaderSize);
    ExtractPendingEntries();
    EXPECT_EQ(game->extractCursor, kSlotCount);
    game->extractCursor = -3;
    EXPECT_EQ(std::memcmp(before.data(), game, kXFileHeaderSize), 0);
    EXPECT_TRUE(RecordedStatus().empty());
}

TEST_F(DeferredExtractionTest, LookupsRunDueExtractionsOnceEnabled) {
    WriteGame();
    // Only ExtractEntry enables the hook: here through an existing copy.
    ASSERT_TRUE(fixture::WriteWholeFile("ex\\beta.dat", "old"));
    ASSERT_EQ(ExtractionEnabled, 0);
    EXPECT_EQ(ExtractEntry("beta.dat"), 1);
    EXPECT_EQ(ExtractionEnabled, 1);
    XFileHeader* game = FindArchive("game.xf");
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->extractCursor, 0);  // its own open started nothing

    // Looking up slot 2 runs the steps of slots 0 to 2 first, then hands out
    // the archived entry all the same.
    char name[kSlotNameSize] = "gamma.dat";
    XStream* stream = nullptr;
    ASSERT_EQ(StreamOpen(name, 0, &stream), 0);
    EXPECT_NE(stream->owner, 0u);
    EXPECT_EQ(game->extractCursor, 3);
    EXPECT_EQ(game->slots[0].extractState, kExtractDone);
    EXPECT_EQ(game->slots[2].extractState, kExtractDone);
    EXPECT_EQ(game->slots[3].extractState, kExtractPending);
    EXPECT_EQ(Content("ex\\alpha.dat"), alpha_);
    EXPECT_TRUE(Content("ex\\gamma.dat") == gamma_);
    EXPECT_EQ(ExtractionEnabled, 0);  // a copy was made: lookups stay quiet
    StreamClose(stream);
}

TEST_F(DeferredExtractionTest, FailuresLeaveNoCopyOrAPartialOne) {
    WriteGame();
    // The entry cannot be opened: 0, a box, nothing created.
    EXPECT_EQ(ExtractEntry("nowhere.dat"), 0);
    EXPECT_FALSE(fixture::Exists("ex\\nowhere.dat"));
    EXPECT_EQ(RecordedStatus().size(), 1u);

    // A plain file outside the path table opens, but has no override entry.
    ASSERT_TRUE(fixture::WriteWholeFile("plain.dat", "plain"));
    EXPECT_EQ(ExtractEntry("plain.dat"), 0);
    EXPECT_FALSE(fixture::Exists("ex\\plain.dat"));
    EXPECT_EQ(ExtractionEnabled, 1);

    // The copy cannot be created (its folder is missing).
    std::strcpy(KindDir5, "missing\\");
    EXPECT_EQ(ExtractEntry("alpha.dat"), 0);
    EXPECT_EQ(ExtractionEnabled, 0);
    char name[kSlotNameSize] = "alpha.dat";
    EXPECT_EQ(ResolveName(name), 1);  // the override's file does not exist

    // A write fails during the copy: the partial copy stays and stands in.
    std::strcpy(KindDir5, "ex\\");
    WriteFailingSecond(nullptr, nullptr, 0, nullptr, nullptr);
    FileCalls.WriteFile = WriteFailingSecond;
    EXPECT_EQ(ExtractEntry("gamma.dat"), 0);
    RestoreFileCalls();
    EXPECT_TRUE(Content("ex\\gamma.dat") == gamma_.substr(0, kExtractionBufferSize));
    std::strcpy(name, "gamma.dat");
    EXPECT_EQ(ResolveName(name), 0);
    EXPECT_STREQ(ResolvedPath, "ex\\gamma.dat");

    // A slot name without its NUL is no name.
    char unterminated[kSlotNameSize];
    std::memset(unterminated, 'a', sizeof unterminated);
    EXPECT_EQ(ExtractEntry(unterminated), 0);
}

TEST_F(DeferredExtractionTest, NeverFreesTheArchiveItWalks) {
    // zeta.dat lives in other.xf; extracting it from game.xf's slot would
    // register other.xf and close game.xf, the registry's head, mid-pass.
    WriteArchive("game.xf", {{"alpha.dat", "a", kExtractPending}, {"zeta.dat", "z", kExtractPending}});
    WriteArchive("other.xf", {{"zeta.dat", "zeta", kExtractNone}});
    XFileHeader* game = Register("alpha.dat");
    ASSERT_NE(game, nullptr);
    ExtractPendingEntries();
    EXPECT_EQ(ArchiveRegistry, game);
    EXPECT_EQ(game->extractCursor, kSlotCount);
    EXPECT_EQ(game->slots[0].extractState, kExtractDone);
    EXPECT_EQ(game->slots[1].extractState, kExtractPending);
    EXPECT_FALSE(fixture::Exists("ex\\zeta.dat"));

    // With another archive at the head, the extraction goes ahead. The pass
    // over game.xf starts again from the header on disk.
    CloseAllArchives();
    ASSERT_TRUE(DeleteFileA("ex\\alpha.dat"));
    game = Register("alpha.dat");
    ASSERT_NE(game, nullptr);
    char created[kSlotNameSize] = "new.dat";
    XStream* stream = nullptr;
    ASSERT_EQ(StreamCreate(created, 12, &stream, "other.xf", kExtractNone), 0);
    StreamClose(stream);
    ASSERT_EQ(ArchiveRegistry, FindArchive("other.xf"));
    ExtractionArchive = game;
    ExtractPendingEntries();
    EXPECT_EQ(FindArchive("game.xf"), game);
    EXPECT_EQ(game->slots[1].extractState, kExtractDone);
    EXPECT_EQ(Content("ex\\zeta.dat"), "zeta");
}

}  // namespace
