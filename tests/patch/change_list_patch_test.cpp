// A change-list patch from a block: the list read from the block and checked
// against its items, the targets checked and the changes planned, then made
// by the change commit with their content streamed from the block (deltas
// against the old content); a damaged list or item is refused before
// anything is read of the game.
#include "patch/change_list_patch.h"

#include "base/sha256.h"
#include "paths/path_config.h"
#include "payload/block_writer.h"

#include "tests/patch/fixtures.h"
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
using payload::ChangeSpec;
using payload::ContentSource;
using payload::ContentState;
using payload::OldStateSpec;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kAreaAt = 64;
constexpr std::size_t kArea = 4096;

ContentState StateOf(const std::string& content) {
    ContentState state{true, content.size(), {}};
    EXPECT_TRUE(orvex::Sha256Of(content.data(), content.size(), &state.hash));
    return state;
}
const ContentState kAbsent{false, 0, {}};
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A program image with an area that holds no entries, and the block after it.
struct Installer {
    Bytes file;
    payload::Block block;
    payload::BlockSource source{};
};

bool SinkWrite(void* context, std::uint64_t offset, const void* data, std::size_t n) {
    Bytes& out = *static_cast<Bytes*>(context);
    if (offset + n > out.size()) out.resize(offset + n);
    std::memcpy(out.data() + offset, data, n);
    return true;
}
bool SinkCut(void* context, std::uint64_t length) {
    static_cast<Bytes*>(context)->resize(length);
    return true;
}
bool SourceRead(void* context, std::uint64_t offset, void* buffer, std::size_t n) {
    const Bytes& file = *static_cast<const Bytes*>(context);
    if (offset > file.size() || n > file.size() - offset) return false;
    std::memcpy(buffer, file.data() + offset, n);
    return true;
}

// The block of the list and the items; damage changes the written file.
void Pack(payload::BlockWriter& writer, Installer* out, const std::function<void(Bytes&)>& damage = nullptr) {
    out->file.assign(kAreaAt, 0x90);
    out->file.insert(out->file.end(), kArea, '.');
    std::memcpy(out->file.data() + kAreaAt + kArea - 4, "End", 4);
    payload::BlockSink sink{&out->file, SinkWrite, SinkCut};
    payload::BlockRecord record;
    std::string problem;
    ASSERT_TRUE(writer.Write(sink, out->file.size(), &record, &problem)) << problem;
    ASSERT_TRUE(payload::PutBlockRecord(out->file.data() + kAreaAt, kArea, record));
    if (damage) damage(out->file);
    out->source = {&out->file, SourceRead, out->file.size()};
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
std::vector<ChangeSpec> Changes() {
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
    std::vector<xfimage::SlotEntry> slots;
    std::string maps = fixture::ReadWholeFile("data\\maps.xf");
    XFileHeader header;
    ASSERT_TRUE(xfimage::ReadHeader(reinterpret_cast<const std::uint8_t*>(maps.data()), maps.size(), &header));
    std::map<std::string, std::string> entries;
    for (const xfimage::SlotEntry& slot : xfimage::UsedSlots(header)) {
        entries[slot.name] = maps.substr(static_cast<std::size_t>(slot.start), static_cast<std::size_t>(slot.size));
    }
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"a", NewA()}, {"n", kN}}));
    std::string more = fixture::ReadWholeFile("data\\more.xf");
    ASSERT_TRUE(xfimage::ReadHeader(reinterpret_cast<const std::uint8_t*>(more.data()), more.size(), &header));
    ASSERT_EQ(xfimage::UsedSlots(header).size(), 1u);
    EXPECT_EQ(more.substr(static_cast<std::size_t>(xfimage::UsedSlots(header)[0].start)), kC);
    EXPECT_EQ(fixture::ReadWholeFile("readme.txt"), kR2);
    EXPECT_EQ(fixture::ReadWholeFile("new\\dir\\x.txt"), kR2);
}

// The log says the list is damaged, and why.
void ExpectDamageLogged(const std::string& reason) {
    const std::vector<std::string>& log = RecordedLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        return l.find("change list damaged: ") != std::string::npos && l.find(reason) != std::string::npos;
    })) << reason << " not in the log";
}

TEST(ChangeListPatch, PlansWhatIsLeftAndMakesItFromTheBlock) {
    GameFolder folder;
    LayOldGame();
    payload::BlockWriter writer;
    AddItems(writer, payload::WriteChangeList("1.0", "1.1", Changes()));
    Installer installer;
    Pack(writer, &installer);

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
        std::function<void(std::vector<ChangeSpec>&)> changes;
        std::function<void(Bytes&)> list;  // the list's bytes as the block carries them
        bool noItems;                       // the block holds the list alone
        const char* logged;                 // the reason the log gives
    };
    const Row rows[] = {
        {"the list cut short", nullptr, [](Bytes& b) { b.resize(b.size() - 1); }, false, "does not add up"},
        {"a field of the list", nullptr, [](Bytes& b) { b[8] = 9; }, false, "another version"},
        {"a hash no content has", [](std::vector<ChangeSpec>& c) { c[3].newState.hash.bytes[0] ^= 1; }, nullptr,
         false, "no content"},
        {"a source the block does not hold", nullptr, nullptr, true, "does not hold"},
        {"a change outside the game folder", [](std::vector<ChangeSpec>& c) { c[5].path = "..\\readme.txt"; },
         nullptr, false, "\"..\""},
        {"two changes to one target", [](std::vector<ChangeSpec>& c) { c[6].path = "README.TXT"; }, nullptr, false,
         "two changes"},
        {"an entry name of 20 characters", [](std::vector<ChangeSpec>& c) { c[3].entry = "abcdefghijklmnopqrst"; },
         nullptr, false, "does not fit a slot"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GameFolder folder;
        LayOldGame();
        std::vector<ChangeSpec> changes = Changes();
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
    LayOldGame();
    payload::BlockWriter writer;
    AddItems(writer, payload::WriteChangeList("1.0", "1.1", Changes()));
    Installer installer;
    Pack(writer, &installer);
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
