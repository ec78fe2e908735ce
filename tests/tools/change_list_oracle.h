// A made change-list patch read back as the installer reads it (the block
// through its reader, the list through its reader, every content decoded and
// its hash checked), and applied to an install held as files by the rules of
// the list: each target found in an old state or the new one, else named as
// the wrong-version box names it; then every change made. An oracle for the
// maker's tests, independent of the installer's engine.
#pragma once

#include "payload/block_reader.h"
#include "payload/change_list.h"
#include "tests/tools/install_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace oracle {

using installtest::Files;
using Bytes = std::vector<std::uint8_t>;

// The read callback for BlockSource, with the file held as a string behind context. The bounds
// test subtracts instead of adding, so a huge offset or n cannot wrap round: in a file of 100
// bytes, offset 90 and n 20 fail because 20 is more than the 10 left. A read that runs past the
// end fails whole; nothing is copied.
inline bool ReadAt(void* context, std::uint64_t offset, void* buffer, std::size_t n) {
    const std::string& file = *static_cast<const std::string*>(context);
    if (offset > file.size() || n > file.size() - offset) return false;
    std::memcpy(buffer, file.data() + offset, n);
    return true;
}

// Open has to succeed before the other methods mean anything. After it the object must stay where
// it is: source_ holds the address of this object's exe_, and a copy would still read through the
// first one.
class MadePatch {
public:
    // The installer file exe, whose area of areaSize bytes lies at
    // areaOffset. False (with a failure added) when block or list do not hold.
    bool Open(std::string exe, std::size_t areaOffset, std::size_t areaSize) {
        // exe_ is filled first, since source_ takes its address and its size on the next line.
        exe_ = std::move(exe);
        source_ = {&exe_, ReadAt, exe_.size()};
        if (payload::OpenBlock(source_, reinterpret_cast<const std::uint8_t*>(exe_.data()) + areaOffset, areaSize,
                               &block_) != payload::BlockRecordState::kFound) {
            ADD_FAILURE() << "no block, or a damaged one";
            return false;
        }
        payload::BlockItemInfo item;
        // BlockItem returning false ends the walk. The change list is decoded against an empty
        // reference, because no game content stands behind it as it does behind a delta.
        for (std::uint32_t i = 0; payload::BlockItem(block_, i, &item); ++i) {
            items_[item.name] = item;
            if (item.role == payload::kRoleChangeList && !Decode(item, "", &list_)) return false;
        }
        // Lets the list's reader ask for the facts of an item by name, and answers false for a
        // name the block lacks. The lambda captures nothing, so it can serve as a plain function
        // pointer, and the object comes back through self. items_ must be complete by now, hence
        // the full walk above.
        payload::ChangeItemLookup lookup{this, [](void* self, const char* name, payload::ChangeItemFacts* out) {
                                             auto& items = static_cast<MadePatch*>(self)->items_;
                                             auto it = items.find(name);
                                             if (it == items.end()) return false;
                                             *out = {it->second.role, it->second.codec, it->second.size, it->second.hash};
                                             return true;
                                         }};
        // Open answers null when the list holds, else the reason as text.
        if (const char* why = changes_.Open(reinterpret_cast<const std::uint8_t*>(list_.data()), list_.size(), &lookup)) {
            ADD_FAILURE() << "the change list does not hold: " << why;
            return false;
        }
        return true;
    }

    const payload::ChangeList& List() const { return changes_; }
    const std::string& ListBytes() const { return list_; }
    const std::map<std::string, payload::BlockItemInfo>& Items() const { return items_; }

    // The codec of the item an old state names.
    std::uint8_t CodecOf(const payload::OldState& state) const { return items_.at(state.item).codec; }

    // Applies the patch to game. Returns the targets the wrong-version box
    // would name ("" when every target is as expected), game unchanged then.
    std::string Apply(Files& game) const {
        // Two passes over one snapshot. The first only judges each target, so a refusal leaves
        // game untouched; the second makes the changes but reads old content from before, so a
        // move or a delta still finds its source when an earlier change has already overwritten or
        // removed it in game.
        const Files before = game;
        std::string neither;
        std::vector<std::pair<payload::Change, const payload::OldState*>> todo;
        for (std::uint32_t i = 0; i < changes_.ChangeCount(); ++i) {
            payload::Change c = changes_.ChangeAt(i);
            bool present = false;
            std::string content = Current(before, c, &present);
            payload::ContentState state = StateOf(present, content);
            // The hash covers the length prefix but the size in the list does not: a message.dat
            // of 100 bytes and a message.str of 50 give 158 bytes to hash and a size of 150.
            if (present && c.kind == payload::ChangeKind::kMessageDatabase) state.size -= 8;  // the length prefix
            // A target already in its new state needs no work, which is why a second Apply returns
            // "" and changes nothing.
            if (payload::SameState(state, c.newState)) continue;
            const payload::OldState* match = nullptr;
            for (std::uint32_t k = 0; k < c.oldStateCount; ++k) {
                // Each change owns the run of oldStateCount states from firstOldState in the
                // list's one table. The search goes on after a hit, so among equal states the last
                // one is taken.
                if (payload::SameState(state, OldStates()[c.firstOldState + k].state)) {
                    match = &OldStates()[c.firstOldState + k];
                }
            }
            // A move needs its source as the new content: else the target
            // counts as not as expected too.
            if (match && match->source == payload::ContentSource::kGameEntry) {
                // The copy keeps the kind of the change, so the source is looked up as the same
                // sort of thing as the target, just under another path and entry.
                payload::Change from = c;
                from.path = match->sourceArchive;
                from.entry = match->sourceEntry;
                bool held = false;
                std::string source = Current(before, from, &held);
                if (!payload::SameState(StateOf(held, source), c.newState)) match = nullptr;
            }
            if (!match) {
                neither += (neither.empty() ? "" : ", ") + DisplayName(c);
                continue;
            }
            todo.push_back({c, match});
        }
        if (!neither.empty()) return neither;
        for (const auto& [c, old] : todo) Make(before, c, *old, game);
        return {};
    }

private:
    // Read from the list once, at first use, and not added to afterwards. Apply keeps pointers
    // into this vector while it works, so it must not grow between the two passes.
    const std::vector<payload::OldState>& OldStates() const {
        if (oldStates_.empty()) {
            for (std::uint32_t i = 0; i < changes_.OldStateCount(); ++i) oldStates_.push_back(changes_.OldStateAt(i));
        }
        return oldStates_;
    }

    // Reads the item in pieces until Read gives 0; a negative count is a failure. Verified is
    // asked only after the last piece, when the whole content has gone through the reader.
    // reference is the old content for a delta and empty otherwise.
    bool Decode(const payload::BlockItemInfo& item, const std::string& reference, std::string* out) const {
        payload::ItemReader reader;
        if (!reader.Open(source_, item, reference.data(), reference.size())) {
            ADD_FAILURE() << item.name << ": cannot be opened";
            return false;
        }
        out->clear();
        char buffer[65536];
        std::int64_t n;
        while ((n = reader.Read(buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<std::size_t>(n));
        if (n < 0 || !reader.Verified()) {
            ADD_FAILURE() << item.name << ": its content does not hold";
            return false;
        }
        return true;
    }

    static std::string Lower(std::string s) { return installtest::Lower(s); }

    // Names are compared without regard to ASCII case, as Windows does. The pointer leads into
    // files and ends with the entry it points to.
    static const std::string* Find(const Files& files, const std::string& path) {
        for (const auto& [name, content] : files) {
            if (Lower(name) == Lower(path)) return &content;
        }
        return nullptr;
    }

    // The archive's entries in slot order, the first slot of each name.
    static std::vector<std::pair<std::string, std::string>> Entries(const std::string& archive) {
        // Slots without a name are skipped and a repeated name keeps its first content: slots a,
        // (empty), a, b give a from slot 0 and b from slot 3.
        std::vector<std::pair<std::string, std::string>> entries;
        XFileHeader header = patchtest::HeaderOf(archive);
        for (int i = 0; i < kSlotCount; ++i) {
            std::string name = patchtest::SlotName(archive, i);
            bool known = false;
            for (const auto& e : entries) known |= e.first == name;
            if (!name.empty() && !known) entries.push_back({name, archive.substr(header.slots[i].start, header.slots[i].size)});
        }
        return entries;
    }

    static std::string Current(const Files& game, const payload::Change& c, bool* present) {
        *present = false;
        // The database is judged as one content: the length of message.dat in 8 bytes, lowest
        // first, then message.dat, then message.str. A length of 300 starts with the bytes 2C 01.
        // The prefix fixes where one file ends, so "ab" with "c" does not hash like "a" with "bc".
        // Without message.dat the database is absent; a missing message.str counts as empty.
        if (c.kind == payload::ChangeKind::kMessageDatabase) {
            const std::string* dat = Find(game, "message.dat");
            const std::string* str = Find(game, "message.str");
            if (!dat) return {};
            *present = true;
            std::string pair;
            std::uint64_t n = dat->size();
            for (int i = 0; i < 8; ++i) pair += static_cast<char>(n >> (8 * i));
            return pair + *dat + (str ? *str : "");
        }
        const std::string* file = Find(game, c.path);
        if (c.kind == payload::ChangeKind::kFile) {
            *present = file != nullptr;
            return file ? *file : "";
        }
        // A missing archive and a missing entry both read as absent. Entry names, unlike paths,
        // must match in case.
        if (!file) return {};
        for (const auto& [name, content] : Entries(*file)) {
            if (name == c.entry) {
                *present = true;
                return content;
            }
        }
        return {};
    }

    static payload::ContentState StateOf(bool present, const std::string& content) {
        // For an absent target size and hash stay zero.
        payload::ContentState state{};
        state.present = present;
        if (present) {
            state.size = content.size();
            orvex::Sha256Of(content.data(), content.size(), &state.hash);
        }
        return state;
    }

    static std::string DisplayName(const payload::Change& c) {
        if (c.kind == payload::ChangeKind::kMessageDatabase) return "message.dat";
        if (c.kind == payload::ChangeKind::kArchiveEntry) return std::string(c.entry) + " in " + c.path;
        return c.path;
    }

    // Content comes from one of three places: an entry the install held before the run, a delta
    // decoded against the target's old content, or an item that decodes alone. A removal leaves it
    // empty.
    void Make(const Files& before, const payload::Change& c, const payload::OldState& old, Files& game) const {
        std::string content;
        if (old.source == payload::ContentSource::kGameEntry) {
            payload::Change from = c;
            from.path = old.sourceArchive;
            from.entry = old.sourceEntry;
            bool present = false;
            content = Current(before, from, &present);
        } else if (c.newState.present) {
            bool present = false;
            std::string reference = old.source == payload::ContentSource::kBlockDelta ? Current(before, c, &present) : "";
            EXPECT_TRUE(Decode(items_.at(old.item), reference, &content));
        }
        if (c.kind == payload::ChangeKind::kMessageDatabase) {
            // Compiled, and marked as the message update marks it.
            installtest::SetMessages(game, content);
            game.erase("message.txt");
            game["message.dat"].replace(0, 2, "02");
            return;
        }
        // Keeps the install's own spelling of a name that differs from the list's in case;
        // otherwise the map would hold the same file twice.
        std::string key = c.path;
        for (const auto& [name, data] : game) {
            if (Lower(name) == Lower(c.path)) key = name;
        }
        if (c.kind == payload::ChangeKind::kFile) {
            if (c.newState.present) {
                game[key] = content;
            } else {
                game.erase(key);
            }
            return;
        }
        // The entries come from game, not from before, so that changes made earlier in this run to
        // the same archive are kept. An archive that does not exist yet starts empty.
        std::vector<std::pair<std::string, std::string>> entries;
        if (game.count(key)) entries = Entries(game[key]);
        // The first slot of the name is replaced; a removal takes every one.
        auto named = [&c](const std::pair<std::string, std::string>& e) { return e.first == c.entry; };
        auto first = std::find_if(entries.begin(), entries.end(), named);
        if (!c.newState.present) {
            entries.erase(std::remove_if(entries.begin(), entries.end(), named), entries.end());
        } else if (first != entries.end()) {
            first->second = content;
        } else {
            entries.push_back({c.entry, content});
        }
        // The archive is built anew from its named entries, so empty slots and repeated names are
        // gone and its bytes need not equal those of NEW's archive. Tests therefore compare
        // through installtest::Logical.
        std::vector<xfimage::EntryLayout> layout;
        for (const auto& [name, data] : entries) layout.push_back({name, data});
        game[key] = patchtest::BuildArchive(layout);
    }

    std::string exe_;
    payload::BlockSource source_{};
    payload::Block block_;
    std::map<std::string, payload::BlockItemInfo> items_;
    std::string list_;
    payload::ChangeList changes_;
    mutable std::vector<payload::OldState> oldStates_;
};

}  // namespace oracle
