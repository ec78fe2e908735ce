// The change list: what the writer lays out the reader gives back, in key
// order, and every damage of a field or a rule is refused with its reason.
#include "payload/change_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using payload::ChangeKind;
using payload::ChangeList;
using payload::ListedChange;
using payload::ContentSource;
using payload::ContentState;
using payload::ListedOldState;

// The hash is one byte repeated, not computed from any content. That is enough because these tests
// compare hashes only for equality: two states are the same when both size and fill agree, so each
// row picks its own fill.
ContentState Present(std::uint64_t size, std::uint8_t fill) {
    ContentState state{true, size, {}};
    std::memset(state.hash.bytes, fill, sizeof state.hash.bytes);
    return state;
}
// An absent state has size 0 and a hash of zeros. The reader insists on this: the damage rows that
// give an absent state a size or a hash byte are refused.
const ContentState kAbsent{false, 0, {}};

// For content that comes out of the block, or for none at all. The item name stays empty with
// kNone, where nothing is fetched, and the two archive fields are unused.
ListedOldState From(ContentState state, ContentSource source, std::string item = "") {
    return ListedOldState{state, source, item, "", ""};
}
// For content taken from an entry the game already has, so an archive and an entry are named in
// place of a block item.
ListedOldState Moved(ContentState state, std::string archive, std::string entry) {
    return ListedOldState{state, ContentSource::kGameEntry, "", archive, entry};
}

// One change of each kind and each source, given out of order.
std::vector<ListedChange> AllKinds() {
    // The damage rows address these changes by their position here: 0 readme.txt, 1 the database,
    // 2 arena.map, 3 old.map, 4 maps.dat. In the written bytes the order is another one: 0 the
    // database, 1 maps.dat, 2 arena.map, 3 old.map, 4 readme.txt. Adding, removing or reordering a
    // change shifts both numberings and the expected rows below.
    return {
        {ChangeKind::kFile, "data\\readme.txt", "", Present(10, 0xA1),
         {From(Present(8, 0xA0), ContentSource::kBlockDelta, "d0"), From(kAbsent, ContentSource::kBlockItem, "f0")}},
        {ChangeKind::kMessageDatabase, "", "", Present(900, 0xB1),
         {From(Present(800, 0xB0), ContentSource::kBlockItem, "msg")}},
        {ChangeKind::kArchiveEntry, "Data\\Maps.xf", "arena.map", Present(300, 0xC1),
         {Moved(kAbsent, "data\\old.xf", "arena.map")}},
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "old.map", kAbsent, {From(Present(5, 0xD0), ContentSource::kNone)}},
        {ChangeKind::kFile, "data\\maps.dat", "", kAbsent, {From(Present(7, 0xE0), ContentSource::kNone)}},
    };
}

// The block's items, as the installer would look them up.
struct Items {
    std::map<std::string, payload::ChangeItemFacts> byName;
    // The lambda captures nothing and reaches the map through the context pointer, which is the
    // address of this object, so the lookup is good only while the object lives.
    payload::ChangeItemLookup lookup{this, [](void* context, const char* name, payload::ChangeItemFacts* out) {
        auto& items = static_cast<Items*>(context)->byName;
        auto found = items.find(name);
        // An unknown name leaves the output untouched and answers false, which the reader reports
        // as an item the block does not hold.
        if (found == items.end()) return false;
        *out = found->second;
        return true;
    }};
};
// Each item is given as role, codec, size and hash. Role 3 is content; a delta needs codec 2 and a
// whole item another codec, as the codec rows below show.
Items AllKindsItems() {
    Items items;
    // The size and hash are those of the content the delta yields, so they equal the new state of
    // readme.txt (10 bytes, fill 0xA1) and not the 8-byte old state it starts from.
    items.byName["d0"] = {3, 2, 10, Present(10, 0xA1).hash};
    items.byName["f0"] = {3, 1, 10, Present(10, 0xA1).hash};
    // Unlike the other two, this item matches neither size nor hash of its change (4000 against
    // 900 bytes), and the list is still accepted: a database item is not held against the new
    // state.
    items.byName["msg"] = {3, 0, 4000, Present(4000, 0x99).hash};
    return items;
}

// Rule-breaking lists are written as well, since the damage test needs their bytes to show that
// Open refuses them.
std::vector<std::uint8_t> Write(std::vector<ListedChange> changes) {
    return payload::WriteChangeList("1.0", "1.1", std::move(changes));
}

// The order ignores case and compares path before entry. The database comes first with its empty
// path, then maps.dat, maps.xf and readme.txt. A comparison by plain bytes would put
// "Data\\Maps.xf" ahead of "data\\maps.dat", because 'D' sorts before 'd'. Within the one archive
// arena.map precedes old.map, although the two changes spell its path differently.
TEST(ChangeList, WrittenListReadsBackInKeyOrder) {
    std::vector<std::uint8_t> bytes = Write(AllKinds());
    Items items = AllKindsItems();
    ChangeList list;
    // Open answers null for an accepted list and otherwise the text of the reason.
    ASSERT_EQ(list.Open(bytes.data(), bytes.size(), &items.lookup), nullptr);
    EXPECT_STREQ(list.FromVersion(), "1.0");
    EXPECT_STREQ(list.ToVersion(), "1.1");
    ASSERT_EQ(list.ChangeCount(), 5u);
    ASSERT_EQ(list.OldStateCount(), 6u);

    // Old states lie one after another in the order of their changes, so first is the running sum
    // of the counts before it: counts 1, 1, 1, 1, 2 give 0, 1, 2, 3, 4 and six states in all.
    struct Row { ChangeKind kind; const char* path; const char* entry; bool newPresent; std::uint32_t first, count; };
    const Row rows[] = {
        {ChangeKind::kMessageDatabase, "", "", true, 0, 1},
        {ChangeKind::kFile, "data\\maps.dat", "", false, 1, 1},
        {ChangeKind::kArchiveEntry, "Data\\Maps.xf", "arena.map", true, 2, 1},
        {ChangeKind::kArchiveEntry, "data\\maps.xf", "old.map", false, 3, 1},
        {ChangeKind::kFile, "data\\readme.txt", "", true, 4, 2},
    };
    for (std::uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        payload::Change change = list.ChangeAt(i);
        EXPECT_EQ(change.kind, rows[i].kind);
        EXPECT_STREQ(change.path, rows[i].path);
        EXPECT_STREQ(change.entry, rows[i].entry);
        EXPECT_EQ(change.newState.present, rows[i].newPresent);
        EXPECT_EQ(change.firstOldState, rows[i].first);
        EXPECT_EQ(change.oldStateCount, rows[i].count);
    }
    EXPECT_TRUE(payload::SameState(list.ChangeAt(4).newState, Present(10, 0xA1)));

    // State 2 is the only one of arena.map; states 4 and 5 belong to readme.txt and keep the order
    // in which AllKinds() gives them, delta first.
    payload::OldState moved = list.OldStateAt(2);
    EXPECT_EQ(moved.source, ContentSource::kGameEntry);
    EXPECT_FALSE(moved.state.present);
    EXPECT_STREQ(moved.sourceArchive, "data\\old.xf");
    EXPECT_STREQ(moved.sourceEntry, "arena.map");
    payload::OldState delta = list.OldStateAt(4);
    EXPECT_EQ(delta.source, ContentSource::kBlockDelta);
    EXPECT_STREQ(delta.item, "d0");
    EXPECT_TRUE(payload::SameState(delta.state, Present(8, 0xA0)));
    payload::OldState whole = list.OldStateAt(5);
    EXPECT_EQ(whole.source, ContentSource::kBlockItem);
    EXPECT_STREQ(whole.item, "f0");
    EXPECT_EQ(list.OldStateAt(1).source, ContentSource::kNone);
}

TEST(ChangeList, EveryCutOfAListIsRefused) {
    std::vector<std::uint8_t> bytes = Write(AllKinds());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        // The copy holds exactly n bytes, so a read past the cut would leave the allocation
        // instead of finding the rest of the list.
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        ChangeList list;
        // No lookup is given: the refusal has to come from the list's own bytes.
        EXPECT_NE(list.Open(cut.data(), cut.size(), nullptr), nullptr);
    }
}

// Offsets in the list AllKinds() writes.
constexpr std::size_t kChanges = sizeof(payload::ChangeListHeader);
// Holds for five changes only: the old-state records follow directly after the last change record.
constexpr std::size_t kStates = kChanges + 5 * sizeof(payload::ChangeRecord);
// Takes the position in written order. The 64 is the size of a change record and has to agree with
// the sizeof used in kStates.
std::size_t ChangeField(std::size_t change, std::size_t offset) { return kChanges + 64 * change + offset; }
std::size_t StateField(std::size_t state, std::size_t offset) { return kStates + 56 * state + offset; }

TEST(ChangeList, DamageIsRefusedWithItsReason) {
    using Listed = std::vector<ListedChange>;
    using Bytes = std::vector<std::uint8_t>;
    // Each row sets one of the two functions and leaves the other null, so a single kind of damage
    // is tested. The reason is only a part of the expected message.
    struct Row {
        const char* what;
        std::function<void(Listed&)> wanted;     // changes the changes before they are written
        std::function<void(Bytes&)> bytes;     // changes the written bytes
        const char* reason;
    };
    auto set = [](std::size_t at, std::uint8_t value) { return [=](Bytes& b) { b[at] = value; }; };
    auto bump = [](std::size_t at) { return [=](Bytes& b) { ++b[at]; }; };
    // Adds entries with distinct names to an archive no other change touches. Their content is
    // moved from another archive, so no block item is needed and only the count or the size can be
    // at fault.
    auto entries = [](std::size_t count, std::uint64_t size) {
        return [=](Listed& s) {
            for (std::size_t i = 0; i < count; ++i) {
                s.push_back({ChangeKind::kArchiveEntry, "big.xf", "e" + std::to_string(i), Present(size, 1),
                             {Moved(kAbsent, "src.xf", "s")}});
            }
        };
    };
    // The size rows sit right at the limit: two entries of 2^30 bytes, or one of 2^31, add up to
    // 2147483648, one more than a signed 32-bit offset can hold.
    const Row rows[] = {
        {"magic", nullptr, set(0, 'X'), "not a change list"},
        {"version", nullptr, bump(8), "of another version"},
        {"reserved header", nullptr, set(24, 1), "reserved header"},
        {"from version empty", nullptr, set(32, 0), "version text"},
        {"to version unprintable", nullptr, set(64, 7), "version text"},
        {"version with bytes after its NUL", nullptr, set(95, 'x'), "version text"},
        {"no changes", [](Listed& s) { s.clear(); }, nullptr, "without changes"},
        {"change count", nullptr, bump(12), "does not add up"},
        {"old-state count", nullptr, bump(16), "does not add up"},
        {"text length", nullptr, bump(20), "does not add up"},
        {"kind", nullptr, set(ChangeField(1, 0), 4), "unknown kind"},
        {"new presence", nullptr, set(ChangeField(3, 1), 2), "neither absent nor present"},
        {"old-state counts", nullptr, bump(ChangeField(4, 2)), "do not add up"},
        {"first old state", nullptr, bump(ChangeField(2, 4)), "do not add up"},
        {"path outside the text", nullptr, set(ChangeField(3, 11), 0x40), "outside the text area"},
        {"path length", nullptr, bump(ChangeField(3, 12)), "outside the text area"},
        {"entry name length", nullptr, set(ChangeField(2, 14), 0), "outside the text area"},
        {"reserved change field", nullptr, set(ChangeField(0, 20), 1), "reserved change field"},
        {"absent new state with a size", nullptr, set(ChangeField(3, 24), 1), "absent state"},
        {"old presence", nullptr, set(StateField(2, 0), 2), "neither absent nor present"},
        {"source", nullptr, set(StateField(0, 1), 4), "unknown kind"},
        {"source of a removal", nullptr, set(StateField(3, 1), 1), "target that is removed"},
        {"reserved old-state field", nullptr, set(StateField(0, 10), 1), "reserved old-state"},
        {"absent old state with a hash", nullptr, set(StateField(2, 40), 1), "absent state"},
        {"item name outside the text", nullptr, set(StateField(0, 7), 0x40), "outside the text area"},
        {"entry name of 20 characters", [](Listed& s) { s[2].entry = "abcdefghijklmnopqrst"; }, nullptr,
         "does not fit a slot"},
        {"path with ..", [](Listed& s) { s[0].path = "..\\win.ini"; }, nullptr, "\"..\" component"},
        {"path with a drive", [](Listed& s) { s[0].path = "c:\\win.ini"; }, nullptr, "drive"},
        {"absolute path", [](Listed& s) { s[0].path = "\\win.ini"; }, nullptr, "leading"},
        {"forward slash", [](Listed& s) { s[0].path = "data/x"; }, nullptr, "forbids"},
        {"device name", [](Listed& s) { s[0].path = "data\\lpt1.txt"; }, nullptr, "device"},
        {"device folder", [](Listed& s) { s[2].path = "Con .d\\maps.xf"; }, nullptr, "device"},
        {"empty component", [](Listed& s) { s[0].path = "data\\\\x"; }, nullptr, "empty component"},
        {"path of 256 characters", [](Listed& s) { s[0].path = std::string(256, 'a'); }, nullptr, "longer than 255"},
        {"source archive outside the game", [](Listed& s) { s[2].oldStates[0].sourceArchive = "..\\x.xf"; }, nullptr,
         "\"..\" component"},
        {"two changes to one file", [](Listed& s) { s.push_back(s[0]); s.back().path = "DATA\\README.TXT"; }, nullptr,
         "two changes to one target"},
        {"two changes to one entry", [](Listed& s) { s.push_back(s[2]); }, nullptr, "two changes to one target"},
        {"a file that is an archive of entry changes",
         [](Listed& s) { s[4].path = "data\\maps.xf"; }, nullptr, "two changes to one target"},
        {"two database changes", [](Listed& s) { s.push_back(s[1]); }, nullptr, "two changes to one target"},
        {"changes out of order", nullptr,
         [](Bytes& b) {  // the two entries of one archive swapped, each with its old state
             std::swap_ranges(b.begin() + ChangeField(2, 0), b.begin() + ChangeField(3, 0), b.begin() + ChangeField(3, 0));
             // The swap above also carried the first-old-state numbers along, leaving 3 before 2.
             // Putting them back to 2, 3 keeps the running sum right; otherwise the list would be
             // refused for numbers that do not add up, not for its order. One byte is enough for
             // values this small.
             std::swap(b[ChangeField(2, 4)], b[ChangeField(3, 4)]);
             // The old states change places too, so that each change still points at its own.
             std::swap_ranges(b.begin() + StateField(2, 0), b.begin() + StateField(3, 0), b.begin() + StateField(3, 0));
         },
         "out of order"},
        {"an archive past 500 entries", entries(501, 1), nullptr, "past 500 entries"},
        {"an archive past its 32-bit offsets", entries(2, 1u << 30), nullptr, "32-bit offsets"},
        {"an entry past 32-bit offsets", entries(1, 1u << 31), nullptr, "32-bit offsets"},
        {"a database removed", [](Listed& s) { s[1].newState = kAbsent; s[1].oldStates[0].source = ContentSource::kNone; },
         nullptr, "database removed"},
        {"a database with a path", [](Listed& s) { s[1].path = "message.dat"; }, nullptr, "with a path"},
        {"a database from a delta", [](Listed& s) { s[1].oldStates[0].source = ContentSource::kBlockDelta; }, nullptr,
         "another source"},
        {"a delta against an absent state", [](Listed& s) { s[0].oldStates[1].source = ContentSource::kBlockDelta; },
         nullptr, "delta against an absent"},
        {"a file moved from an entry", [](Listed& s) { s[0].oldStates[1] = Moved(kAbsent, "a.xf", "x"); }, nullptr,
         "game entry as the source of a file"},
        {"an entry its own source", [](Listed& s) { s[2].oldStates[0].sourceArchive = "DATA\\MAPS.XF"; }, nullptr,
         "its own source"},
        {"no source for new content", [](Listed& s) { s[0].oldStates[1].source = ContentSource::kNone; }, nullptr,
         "no source"},
        {"an old state equal to the new", [](Listed& s) { s[0].oldStates[1].state = s[0].newState; }, nullptr,
         "equal to the new"},
        {"an old state twice", [](Listed& s) { s[0].oldStates[1].state = s[0].oldStates[0].state; }, nullptr,
         "listed twice"},
        {"an item the block lacks", [](Listed& s) { s[0].oldStates[1].item = "nope"; }, nullptr, "does not hold"},
        {"an item of another role", [](Listed& s) { s[0].oldStates[1].item = "payload"; }, nullptr, "not content"},
        {"a whole item of codec 2", [](Listed& s) { s[0].oldStates[1].item = "d0"; }, nullptr, "codec"},
        {"a delta of codec 1", [](Listed& s) { s[0].oldStates[0].item = "f0"; }, nullptr, "codec"},
        {"a hash no content has", [](Listed& s) { s[0].newState.hash.bytes[5] ^= 1; }, nullptr, "no content"},
        {"a size no content has", [](Listed& s) { s[0].newState.size = 11; }, nullptr, "no content"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Listed wanted = AllKinds();
        if (row.wanted) row.wanted(wanted);
        Bytes bytes = Write(wanted);
        if (row.bytes) row.bytes(bytes);
        Items items = AllKindsItems();
        // Same codec, size and hash as "f0"; only the role differs, so nothing but the role can
        // cause the refusal.
        items.byName["payload"] = {1, 1, 10, Present(10, 0xA1).hash};
        ChangeList list;
        const char* problem = list.Open(bytes.data(), bytes.size(), &items.lookup);
        // Must end the test on null, because strstr below may not be given a null string.
        ASSERT_NE(problem, nullptr);
        EXPECT_NE(std::strstr(problem, row.reason), nullptr) << problem;
    }
}

TEST(ChangeList, LimitsThatStillHold) {
    std::vector<ListedChange> wanted = AllKinds();
    // One character less than the entry name refused above.
    wanted[2].entry = "abcdefghijklmnopqrs";             // 19 characters
    wanted[0].path = std::string(251, 'a') + "\\b.t";    // 255 characters
    wanted[3].path = "data\\icon.d\\commas, x";          // "con" inside a name is no device
    // Only entries that remain count towards the limit of 500: these 800 changes to one archive
    // pass, while 501 added entries are refused. The prefixes "n" and "r" keep the names distinct.
    // All the added entries share the item "one", so one item may serve many changes.
    for (int i = 0; i < 500; ++i) {                      // 500 entries added, 300 removed
        wanted.push_back({ChangeKind::kArchiveEntry, "full.xf", "n" + std::to_string(i), Present(1, 1),
                         {From(kAbsent, ContentSource::kBlockItem, "one")}});
    }
    for (int i = 0; i < 300; ++i) {
        wanted.push_back({ChangeKind::kArchiveEntry, "full.xf", "r" + std::to_string(i), kAbsent,
                         {From(Present(1, 2), ContentSource::kNone)}});
    }
    std::vector<std::uint8_t> bytes = Write(wanted);
    Items items = AllKindsItems();
    items.byName["one"] = {3, 0, 1, Present(1, 1).hash};
    ChangeList list;
    EXPECT_EQ(list.Open(bytes.data(), bytes.size(), &items.lookup), nullptr);
    // The five of AllKinds() plus 500 and 300.
    EXPECT_EQ(list.ChangeCount(), 805u);
}

}  // namespace
