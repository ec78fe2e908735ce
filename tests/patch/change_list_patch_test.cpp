// A change-list patch from a block: the list read from the block and checked
// against its items, the targets checked and the changes planned, then made
// by the change commit with their content streamed from the block (deltas
// against the old content); a damaged list or item is refused before
// anything is read of the game.
#include "patch/change_list_patch.h"

#include "base/sha256.h"
#include "paths/path_config.h"

#include "tests/patch/fixtures.h"
#include "tests/support/block_fixture.h"
#include "tests/support/file_fixture.h"
#include "tests/support/recording_status.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace patchtest;
using payload::ChangeKind;
using payload::ListedChange;
using payload::ContentSource;
using payload::ContentState;
using payload::ListedOldState;

namespace {

using blockfix::Bytes;
using blockfix::kAbsent;
using blockfix::StateOf;
using blockfix::ToBytes;

constexpr std::size_t kAreaAt = 64;
constexpr std::size_t kArea = 4096;

// A program image with an area that holds no entries, and the block after it.
struct Installer {
    Bytes file;
    payload::Block block;
    payload::BlockSource source{};
};

// The block of the list and the items; damage changes the written file.
void Pack(payload::BlockWriter& writer, Installer* out, const std::function<void(Bytes&)>& damage = nullptr) {
    out->file.assign(kAreaAt, 0x90);
    out->file.insert(out->file.end(), kArea, '.');
    std::memcpy(out->file.data() + kAreaAt + kArea - 4, "End", 4);
    blockfix::AppendBlock(writer, &out->file, kAreaAt, kArea);
    if (damage) damage(out->file);
    out->source = blockfix::SourceOf(out->file);
    ASSERT_EQ(payload::OpenBlock(out->source, out->file.data() + kAreaAt, kArea, &out->block),
              payload::BlockRecordState::kFound);
}

const std::string kA1 = fixture::Bytes(5000, 1), kB1 = fixture::Bytes(300, 2), kC = fixture::Bytes(400, 3);
const std::string kN = fixture::Bytes(2000, 4), kR1 = "readme 1.0", kR2 = "readme 1.1 with more text";
// The new a: the old one with a few bytes changed, so that a delta pays.
std::string NewA() {
    std::string a = kA1;
    a.replace(100, 8, "CHANGED!");
    return a;
}

// Replaces a (a delta against the old a), removes b, adds n, moves c to
// another archive, changes readme.txt and adds a file in new folders.
std::vector<ListedChange> Changes() {
    return {
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "a", StateOf(NewA()),
         {{StateOf(kA1), ContentSource::kBlockDelta, "a-delta", "", ""}}},
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "b", kAbsent, {{StateOf(kB1), ContentSource::kNone, "", "", ""}}},
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "c", kAbsent, {{StateOf(kC), ContentSource::kNone, "", "", ""}}},
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "n", StateOf(kN), {{kAbsent, ContentSource::kBlockItem, "n", "", ""}}},
        {ChangeKind::kArchiveEntry, "data\\more.xf", "c", StateOf(kC),
         {{kAbsent, ContentSource::kGameEntry, "", "data\\maps.xf", "c"}}},
        {ChangeKind::kFile, "readme.txt", "", StateOf(kR2), {{StateOf(kR1), ContentSource::kBlockItem, "readme", "", ""}}},
        {ChangeKind::kFile, "new\\dir\\x.txt", "", StateOf(kR2),
         {{kAbsent, ContentSource::kBlockItem, "readme", "", ""}}},
    };
}

void AddItems(payload::BlockWriter& writer, const Bytes& list) {
    std::string problem;
    ASSERT_TRUE(writer.AddBytes(payload::kRoleChangeList, "changes", list, payload::CodecChoice::kBest, &problem))
        << problem;
    ASSERT_TRUE(writer.AddDelta("a-delta",
                                [](Bytes* content, Bytes* reference, std::string*) {
                                    *content = ToBytes(NewA());
                                    *reference = ToBytes(kA1);
                                    return true;
                                },
                                &problem))
        << problem;
    ASSERT_TRUE(writer.AddBytes(payload::kRoleContent, "n", ToBytes(kN), payload::CodecChoice::kBest, &problem));
    ASSERT_TRUE(writer.AddBytes(payload::kRoleContent, "readme", ToBytes(kR2), payload::CodecChoice::kStored, &problem));
}

void LayOldGame() {
    CreateDirectoryA("data", nullptr);
    ASSERT_TRUE(fixture::WriteWholeFile("data\\maps.xf", BuildArchive({{"a", kA1}, {"b", kB1}, {"c", kC}})));
    ASSERT_TRUE(fixture::WriteWholeFile("readme.txt", kR1));
}

// The game's files that the patch touches, as they read after it.
void ExpectNewGame() {
    EXPECT_EQ(blockfix::ArchiveEntries(fixture::ReadWholeFile("data\\maps.xf")),
              (std::map<std::string, std::string>{{"a", NewA()}, {"n", kN}}));
    EXPECT_EQ(blockfix::ArchiveEntries(fixture::ReadWholeFile("data\\more.xf")),
              (std::map<std::string, std::string>{{"c", kC}}));
    EXPECT_EQ(fixture::ReadWholeFile("readme.txt"), kR2);
    EXPECT_EQ(fixture::ReadWholeFile("new\\dir\\x.txt"), kR2);
}

void ExpectDamageLogged(const std::string& reason) {
    const std::vector<std::string>& log = RecordedLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        return l.find("change list damaged: ") != std::string::npos && l.find(reason) != std::string::npos;
    })) << reason << " not in the log";
}

// The old game laid out, and an installer of the whole list and its items.
void OldGameAndPatch(Installer* installer) {
    LayOldGame();
    payload::BlockWriter writer;
    AddItems(writer, payload::WriteChangeList("1.0", "1.1", Changes()));
    Pack(writer, installer);
}

TEST(ChangeListPatch, PlansWhatIsLeftAndMakesItFromTheBlock) {
    GameFolder folder;
    Installer installer;
    OldGameAndPatch(&installer);

    ChangeListPatch patch;
    ASSERT_EQ(patch.Prepare(installer.source, installer.block, folder.path().c_str()), ListPrepared::kReady);
    ASSERT_EQ(patch.PlannedCount(), 7u);
    std::map<std::string, PlannedChange> planned;
    for (std::uint32_t i = 0; i < patch.PlannedCount(); ++i) {
        planned[std::string(patch.Planned()[i].path) + "|" + patch.Planned()[i].entry] = patch.Planned()[i];
    }
    const PlannedChange& a = planned["data\\maps.xf|a"];
    EXPECT_EQ(a.target, ChangeTarget::kArchiveEntry);
    EXPECT_TRUE(a.deltaOfOld);
    EXPECT_EQ(a.oldSize, kA1.size());
    EXPECT_EQ(a.newSize, NewA().size());
    EXPECT_TRUE(planned["data\\maps.xf|b"].removes);
    EXPECT_TRUE(planned["data\\maps.xf|n"].oldAbsent);
    EXPECT_STREQ(planned["data\\more.xf|c"].fromPath, "data\\maps.xf");
    EXPECT_STREQ(planned["data\\more.xf|c"].fromEntry, "c");
    EXPECT_EQ(planned["new\\dir\\x.txt|"].target, ChangeTarget::kPlainFile);

    EXPECT_EQ(patch.Commit(folder.path().c_str()), CommitOutcome::kMade);
    ExpectNewGame();
    EXPECT_TRUE(RecordedBoxes().empty()) << RecordedBoxes().front().text;

    // Run again: every target already as after, nothing left to make.
    ASSERT_EQ(patch.Prepare(installer.source, installer.block, folder.path().c_str()), ListPrepared::kReady);
    EXPECT_EQ(patch.PlannedCount(), 0u);
}

TEST(ChangeListPatch, ADamagedListOrItemIsRefusedBeforeTheGameIsRead) {
    struct Row {
        const char* what;
        std::function<void(std::vector<ListedChange>&)> changes;
        std::function<void(Bytes&)> list;  // the list's bytes as the block carries them
        bool noItems;                       // the block holds the list alone
        const char* logged;                 // the reason the log gives
    };
    const Row rows[] = {
        {"the list cut short", nullptr, [](Bytes& b) { b.resize(b.size() - 1); }, false, "does not add up"},
        {"a field of the list", nullptr, [](Bytes& b) { b[8] = 9; }, false, "another version"},
        {"a hash no content has", [](std::vector<ListedChange>& c) { c[3].newState.hash.bytes[0] ^= 1; }, nullptr,
         false, "no content"},
        {"a source the block does not hold", nullptr, nullptr, true, "does not hold"},
        {"a change outside the game folder", [](std::vector<ListedChange>& c) { c[5].path = "..\\readme.txt"; },
         nullptr, false, "\"..\""},
        {"two changes to one target", [](std::vector<ListedChange>& c) { c[6].path = "README.TXT"; }, nullptr, false,
         "two changes"},
        {"an entry name of 20 characters", [](std::vector<ListedChange>& c) { c[3].entry = "abcdefghijklmnopqrst"; },
         nullptr, false, "does not fit a slot"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GameFolder folder;
        LayOldGame();
        std::vector<ListedChange> changes = Changes();
        if (row.changes) row.changes(changes);
        Bytes list = payload::WriteChangeList("1.0", "1.1", changes);
        if (row.list) row.list(list);
        payload::BlockWriter writer;
        std::string problem;
        if (row.noItems) {
            ASSERT_TRUE(writer.AddBytes(payload::kRoleChangeList, "changes", list, payload::CodecChoice::kZstd, &problem));
        } else {
            AddItems(writer, list);
        }
        Installer installer;
        Pack(writer, &installer);
        ChangeListPatch patch;
        EXPECT_EQ(patch.Prepare(installer.source, installer.block, folder.path().c_str()), ListPrepared::kDamaged);
        ExpectDamageLogged(row.logged);
    }
}

TEST(ChangeListPatch, ListBytesThatDoNotDecodeAreDamage) {
    GameFolder folder;
    Installer installer;
    OldGameAndPatch(&installer);
    // The list is the first item: its stored bytes lie at the block's data start.
    payload::BlockItemInfo item;
    ASSERT_TRUE(payload::BlockItem(installer.block, 0, &item));
    ASSERT_EQ(item.role, payload::kRoleChangeList);
    installer.file[item.storedOffset + item.storedLength / 2] ^= 0x40;
    ChangeListPatch patch;
    EXPECT_EQ(patch.Prepare(installer.source, installer.block, folder.path().c_str()), ListPrepared::kDamaged);
    ExpectDamageLogged("its stored bytes do not decode");
}

}  // namespace
