/*
 * Turns the differences between one or more old installs and a new one into a patch: a change
 * list, a block of compressed contents and the rows of a plan. The differences are gathered into
 * one map of targets, ordered as the change list is, where each target holds its new state and the
 * states the old installs may have it in. Later steps work on that map in a fixed order: hash the
 * contents, merge equal states, choose where the new bytes come from, encode them, write the list
 * and read it back, then sum up. Problems are collected as refusals in the patch, and the run ends
 * at the next check.
 */
#include "tools/orvex-pack/change_list_encoder.h"

#include "payload/change_list.h"
#include "tools/orvex-pack/content_encoder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace fs = std::filesystem;

namespace maker {

namespace {

using payload::ChangeKind;
using payload::ContentSource;
using Bytes = std::vector<std::uint8_t>;
using Digest = orvex::Sha256Digest;

// The database has no path to name its row by. MakeRows also compares against this text to move
// that row behind the files.
constexpr char kDatabaseRow[] = "message database";
constexpr char kPatchMark[] = "02";  // what the message update leaves in message.dat's first bytes

// One state a target may be found in before the patch, in one old install.
struct OldSide {
    // An index into olds_, as are the numbers in alsoIn. After equal states are merged this is the
    // first install that had the state.
    std::size_t old = 0;
    std::vector<std::size_t> alsoIn;  // other old installs in the same state
    bool present = false;
    Span content;        // present, for targets on the disk
    std::uint64_t size = 0;
    Digest hash{};
    ContentSource source = ContentSource::kNone;
    std::size_t job = 0;  // kBlockItem, kBlockDelta: the content's job
    std::string fromArchive, fromEntry;  // kGameEntry
};

// One file, archive entry or message database that differs somewhere. The spans are filled while
// collecting; sizes and hashes stay zero until HashContents, except for the database, whose state
// is computed in CollectDatabase. The olds start with a state for each install that lists the
// target and end with distinct states only.
struct Target {
    ChangeKind kind;
    std::string path;   // as NEW spells it (OLD for what NEW lacks)
    std::string entry;  // archive entries
    std::string row;    // the plan's row: the archive, the file or the database
    // Only a placeholder until DropSettledStates sets it, since added or changed depends on which
    // old states are left.
    Change change = Change::kChanged;
    bool newPresent = false;
    Span newContent;
    std::uint64_t newSize = 0;
    Digest newHash{};
    std::vector<OldSide> olds;
};

// Targets in the change list's own order, so the plan reads as the list.
struct TargetKey {
    ChangeKind kind;
    std::string path, entry;
    // Keys that CompareChangeKeys finds equal share one Target, so this comparison decides both
    // the order of the list and what counts as the same path.
    bool operator<(const TargetKey& o) const {
        return payload::CompareChangeKeys(kind, path.c_str(), entry.c_str(), o.kind, o.path.c_str(),
                                          o.entry.c_str()) < 0;
    }
};

// The database's state as the change list takes it: message.dat's size as
// 8 little-endian bytes, then message.dat, then message.str.
bool DatabaseState(const msgdb::Database& db, std::uint64_t* size, Digest* hash) {
    std::uint8_t length[8];
    // The length marks where message.dat ends. Without it, bytes moved from the end of message.dat
    // to the start of message.str would give the same hash. A size of 300 is stored as 2C 01 and
    // six zero bytes.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(db.dat.size()) >> (8 * i));
    orvex::Sha256 sha;
    sha.Update(length, sizeof length);
    sha.Update(db.dat.data(), db.dat.size());
    sha.Update(db.str.data(), db.str.size());
    *size = db.dat.size() + db.str.size();
    return sha.Final(hash);
}

// The separator goes in only once out has text, so empty texts at the start leave no trace: "1.0"
// and "1.1" with " or " give "1.0 or 1.1", while an empty text and "1.1" give just "1.1".
std::string Joined(const std::vector<std::string>& texts, const char* between) {
    std::string out;
    for (const std::string& t : texts) out += (out.empty() ? "" : between) + t;
    return out;
}

// A version as the change list holds it: printable ASCII, at most 31
// characters (a display text: cut, not refused).
std::string VersionText(std::string text) {
    for (char& c : text) {
        // Works byte by byte, so a character of two UTF-8 bytes becomes two question marks. Where
        // char is signed such bytes are negative and caught by the first test, otherwise by the
        // second.
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::size_t start = text.find_first_not_of(' ');
    text = start == std::string::npos ? "" : text.substr(start);
    // One place of kVersionTextSize is kept for the terminator. Leading spaces are trimmed before
    // the cut so that they do not use up the room.
    if (text.size() > payload::kVersionTextSize - 1) text.resize(payload::kVersionTextSize - 1);
    return text;
}

// Holds references to the caller's installs, options and patch, so these must outlive it. The
// members are filled step by step and not reset, so an object serves for one Run.
class Encoder {
public:
    Encoder(const std::vector<OldInstall>& olds, const Install& n, const ChangeListOptions& options,
            ChangeListPatch* patch)
        : olds_(olds), new_(n), options_(options), patch_(*patch) {}

    void Run() {
        for (const OldInstall& old : olds_) {
            for (const std::string& problem : old.comparison.problems) Refuse(Prefix(old) + problem);
        }
        // Must see every old install before the first CollectFiles call: a later install can force
        // a path to be a whole file for the earlier ones too.
        WholeFileKeys();
        for (std::size_t k = 0; k < olds_.size(); ++k) CollectFiles(k);
        CollectDatabase();
        CheckNames();
        ChooseVersions();
        // The steps above go on after a refusal so that the user gets their problems together.
        // From here on the work reads and compresses contents, so it starts only when nothing has
        // been refused.
        if (!patch_.refusals.empty()) return;
        if (!HashContents()) return;
        // Has to come after hashing, which it compares by, and before the limit below: five
        // installs that hold a file in two states count as 2, not 5.
        DropSettledStates();
        if (targets_.empty()) {
            Refuse("every OLD reads as NEW: there is nothing to change");
            return;
        }
        for (const auto& [key, t] : targets_) {
            if (t.olds.size() <= payload::kMaxOldStates) continue;
            std::string what = t.kind == ChangeKind::kArchiveEntry ? t.entry + " in " + t.path
                               : t.kind == ChangeKind::kFile       ? t.path
                                                                   : std::string("the message database");
            Refuse(what + " is in " + std::to_string(t.olds.size()) + " states among the OLD installs; a change list " +
                   "takes at most " + std::to_string(payload::kMaxOldStates));
        }
        if (!patch_.refusals.empty()) return;
        ChooseSources();
        if (!Encode()) return;
        if (!WriteList()) return;
        MakeRows();
    }

private:
    void Refuse(const std::string& reason) { patch_.refusals.push_back(reason); }

    // With a single old install the label would add nothing, so it is left out.
    std::string Prefix(const OldInstall& old) const { return olds_.size() > 1 ? old.label + ": " : ""; }

    // Finds or makes the target for a key. The spelling and the row are set only when it is made,
    // so the first install to list a target decides them.
    Target& TargetFor(ChangeKind kind, const std::string& path, const std::string& entry, const std::string& row) {
        auto [it, made] = targets_.try_emplace(TargetKey{kind, path, entry});
        if (made) {
            it->second.kind = kind;
            it->second.path = path;
            it->second.entry = entry;
            it->second.row = row;
        }
        return it->second;
    }

    // Paths that some old install differs in as a whole file: they are file
    // changes for every old install, since one path cannot be both a file
    // and an archive of entry changes.
    void WholeFileKeys() {
        for (const OldInstall& old : olds_) {
            for (const FileDifference& d : old.comparison.files) {
                // One install is enough to put a path in the set. The set is then used for all of
                // them in CollectFiles.
                if (!d.byEntries) wholeFiles_.insert(d.key);
            }
        }
    }

    // Runs again for each old install that lists the target, and the last call stands; each
    // describes the same NEW.
    void SetNew(Target& t, bool present, const Span& content) {
        t.newPresent = present;
        t.newContent = content;
    }

    void CollectFiles(std::size_t k) {
        const OldInstall& old = olds_[k];
        for (const FileDifference& d : old.comparison.files) {
            // Entry by entry is possible only when no old install needs this path as a whole file.
            if (d.byEntries && !wholeFiles_.count(d.key)) {
                for (const EntryDifference& e : d.entries) {
                    Target& t = TargetFor(ChangeKind::kArchiveEntry, d.name, e.name, d.name);
                    SetNew(t, e.change != Change::kRemoved, e.newContent);
                    OldSide side;
                    side.old = k;
                    // An added entry is absent in the old install, so its side is an absent state.
                    // It is still recorded, since the list has to name each state a target may be
                    // found in.
                    side.present = e.change != Change::kAdded;
                    side.content = e.oldContent;
                    t.olds.push_back(side);
                }
                continue;
            }
            AddFileSide(k, d.key, d.change == Change::kAdded ? nullptr : &d.oldFile);
        }
        // A whole-file path that this install holds unchanged as entries (or
        // byte for byte) still needs its state listed when its bytes differ
        // from NEW's: the check reads whole files.
        for (const std::string& key : wholeFiles_) {
            bool listed = false;
            for (const FileDifference& d : old.comparison.files) listed |= d.key == key && !d.byEntries;
            if (listed) continue;
            auto o = old.install->files.find(key);
            // Absent here and in NEW (a file another old install has and
            // NEW removes): already as after, no state to list.
            if (o == old.install->files.end() && !new_.files.count(key)) continue;
            AddFileSide(k, key, o == old.install->files.end() ? nullptr : &o->second);
        }
    }

    // Records a whole file's state in install k, where a null oldFile means the file is absent
    // there. The file must exist in the old install or in NEW, because the name is taken from NEW
    // or else from oldFile.
    void AddFileSide(std::size_t k, const std::string& key, const InstallFile* oldFile) {
        auto n = new_.files.find(key);
        const std::string& name = n != new_.files.end() ? n->second.name : oldFile->name;
        Target& t = TargetFor(ChangeKind::kFile, name, "", name);
        if (n != new_.files.end()) {
            // The span covers the whole file, from offset 0 for its full size.
            SetNew(t, true, {n->second.path, 0, n->second.size});
        } else {
            SetNew(t, false, {});
        }
        OldSide side;
        side.old = k;
        side.present = oldFile != nullptr;
        if (oldFile) side.content = {oldFile->path, 0, oldFile->size};
        t.olds.push_back(side);
    }

    void CollectDatabase() {
        bool differs = false;
        // One install with different messages brings the database in for all of them, since each
        // may be found with its own state.
        for (const OldInstall& old : olds_) differs |= old.comparison.messagesDiffer;
        if (!differs) return;
        // The message source and the compiled database belong to NEW, so the comparison with the
        // first old install can supply them for all.
        const MessageDifference& first = olds_[0].comparison.messages;
        if (!first.hasSource) {
            Refuse("the message database changed, but NEW has no message.txt for the installer to build it from");
            return;
        }
        msgdb::Database compiled = first.newDb;
        // The new state is the one the update leaves behind, mark included, so the mark goes in
        // before hashing. Two characters are copied, without the terminator; the size test keeps
        // the copy inside the data.
        if (compiled.dat.size() >= 2) std::memcpy(compiled.dat.data(), kPatchMark, 2);
        Target& t = TargetFor(ChangeKind::kMessageDatabase, "", "", kDatabaseRow);
        t.newPresent = true;
        auto source = new_.files.find("message.txt");
        // Here content and state differ: newContent is the text of message.txt that travels, while
        // newSize and newHash describe the compiled database. That is why HashContents passes over
        // this target and MakeRows counts newContent.size.
        t.newContent = {source->second.path, 0, source->second.size};
        if (!DatabaseState(compiled, &t.newSize, &t.newHash)) Refuse("the system's SHA-256 failed");
        for (std::size_t k = 0; k < olds_.size(); ++k) {
            const MessageDifference& m = olds_[k].comparison.messages;
            OldSide side;
            side.old = k;
            // An install without message.dat gets an absent state with no size or hash.
            side.present = olds_[k].install->files.count("message.dat") != 0;
            if (side.present && !DatabaseState(m.oldDb, &side.size, &side.hash)) Refuse("the system's SHA-256 failed");
            t.olds.push_back(side);
            // A game that a patch brought to this version holds the same
            // database with the patch mark in message.dat: that state is
            // this version too.
            if (side.present && m.oldDb.dat.size() >= 2 && std::memcmp(m.oldDb.dat.data(), kPatchMark, 2) != 0) {
                msgdb::Database marked = m.oldDb;
                // The side just pushed was copied, so it can be reused: install and presence stay,
                // size and hash are computed anew for the marked data. Data that already has the
                // mark is not taken twice.
                std::memcpy(marked.dat.data(), kPatchMark, 2);
                if (!DatabaseState(marked, &side.size, &side.hash)) Refuse("the system's SHA-256 failed");
                t.olds.push_back(side);
            }
        }
    }

    void CheckNames() {
        for (const auto& [key, t] : targets_) {
            // The database target has an empty path, which is not meant to pass a path check.
            if (t.kind == ChangeKind::kMessageDatabase) continue;
            if (const char* why = payload::ChangePathProblem(t.path.c_str(), t.path.size())) {
                Refuse(t.path + ": " + why);
            }
        }
        for (const OldInstall& old : olds_) {
            for (const std::string& folder : old.comparison.newFolders) {
                bool written = false;
                for (const auto& [key, t] : targets_) {
                    // The backslash is part of the comparison so that folder "maps" matches
                    // "maps\a.txt" but not "maps2\a.txt". The path is lowered first because the
                    // folder is compared as a lower-case key.
                    written |= t.newPresent && LowerKey(t.path).compare(0, folder.size() + 1, folder + "\\") == 0;
                }
                // A folder that no new file goes into is not refused, only remembered for a row in
                // the plan. The set keeps it once when several old installs lack it.
                if (!written) emptyFolders_.insert(folder);
            }
        }
    }

    // The first display line of the version message, or empty.
    std::string VersionLine(const msgdb::Database& db) const {
        std::map<std::int32_t, msgdb::Message> messages = msgdb::Messages(db);
        auto m = messages.find(options_.versionMessage);
        return m == messages.end() || m->second.lines.empty() ? "" : m->second.lines[0];
    }

    void ChooseVersions() {
        std::vector<std::string> from;
        for (const OldInstall& old : olds_) {
            // With no version message chosen (0) the install's label stands in for the text from
            // its database.
            std::string text = options_.versionMessage ? VersionLine(old.comparison.messages.oldDb) : old.label;
            // Keeps the installs' order and drops repeats, so 1.0, 1.0 and 1.1 end up as "1.0 or
            // 1.1".
            if (std::find(from.begin(), from.end(), text) == from.end()) from.push_back(text);
        }
        std::string to = options_.versionMessage ? VersionLine(olds_[0].comparison.messages.newDb) : options_.newLabel;
        // A name given in the options wins over the derived one. Both go through VersionText, so a
        // name of spaces alone becomes empty and is refused below.
        fromVersion_ = VersionText(options_.fromVersion.empty() ? Joined(from, " or ") : options_.fromVersion);
        toVersion_ = VersionText(options_.toVersion.empty() ? to : options_.toVersion);
        if (fromVersion_.empty() || toVersion_.empty()) {
            Refuse(options_.versionMessage
                       ? "message " + std::to_string(options_.versionMessage) +
                             " has no first display line in every install; name the versions with --from-version "
                             "and --to-version"
                       : std::string("the versions have no printable name; give --from-version and --to-version"));
        }
    }

    // Every content's size and SHA-256, read once on the machine's cores.
    bool HashContents() {
        std::vector<Span> spans;
        // Runs parallel to spans: entry i tells where the size and hash of span i go. The pointers
        // lead into targets_ and its olds, so neither may grow or shrink before the loop that
        // fills them.
        std::vector<std::pair<std::uint64_t*, Digest*>> into;
        for (auto& [key, t] : targets_) {
            if (t.kind == ChangeKind::kMessageDatabase) continue;
            if (t.newPresent) {
                spans.push_back(t.newContent);
                into.push_back({&t.newSize, &t.newHash});
            }
            for (OldSide& side : t.olds) {
                // An absent state has no bytes to read; its size and hash stay zero.
                if (!side.present) continue;
                spans.push_back(side.content);
                into.push_back({&side.size, &side.hash});
            }
        }
        std::vector<Digest> digests;
        std::string problem;
        if (!HashSpans(spans, &digests, &problem)) {
            Refuse(problem);
            return false;
        }
        for (std::size_t i = 0; i < spans.size(); ++i) {
            *into[i].first = spans[i].size;
            *into[i].second = digests[i];
        }
        return true;
    }

    static bool SameState(bool presentA, std::uint64_t sizeA, const Digest& a, bool presentB, std::uint64_t sizeB,
                          const Digest& b) {
        // Two absent states are equal whatever their size and hash fields hold.
        return presentA == presentB && (!presentA || (sizeA == sizeB && a == b));
    }

    // States already as NEW has them (a whole file whose entries alone
    // matched) need no change; two old installs in one state share it.
    void DropSettledStates() {
        for (auto it = targets_.begin(); it != targets_.end();) {
            Target& t = it->second;
            std::vector<OldSide> kept;
            for (const OldSide& side : t.olds) {
                // This old install already has the target as NEW does, so the state is dropped. A
                // target that loses all its states this way is erased below.
                if (SameState(side.present, side.size, side.hash, t.newPresent, t.newSize, t.newHash)) continue;
                auto same = std::find_if(kept.begin(), kept.end(), [&side](const OldSide& k) {
                    return SameState(k.present, k.size, k.hash, side.present, side.size, side.hash);
                });
                if (same == kept.end()) {
                    kept.push_back(side);
                } else {
                    // The first install's side stays, and its file serves as the reference for a
                    // delta. That works for the others as well, since equal size and hash mean the
                    // same bytes.
                    same->alsoIn.push_back(side.old);
                }
            }
            t.olds = kept;
            it = t.olds.empty() ? targets_.erase(it) : std::next(it);
        }
        for (auto& [key, t] : targets_) {
            bool added = true;
            for (const OldSide& side : t.olds) added &= !side.present;
            // Added means absent in all the states left. A file missing from 1.0 but different in
            // 1.1 is therefore changed, not added.
            t.change = !t.newPresent ? Change::kRemoved : added ? Change::kAdded : Change::kChanged;
        }
    }

    // Returns the index of the job that makes this content, adding one if needed. The key is the
    // new hash, followed by the reference's hash for a delta, so files with the same new bytes
    // share a whole job, while each different reference gets a delta job of its own.
    std::size_t JobFor(const Span& content, const Digest& newHash, const OldSide* reference) {
        std::string key(reinterpret_cast<const char*>(newHash.bytes), sizeof newHash.bytes);
        if (reference) key += std::string(reinterpret_cast<const char*>(reference->hash.bytes), sizeof reference->hash.bytes);
        // jobs_.size() is the index the new job will have, so the job must be pushed before
        // anything else is added to jobs_.
        auto [it, made] = jobIndex_.try_emplace(key, jobs_.size());
        if (made) {
            ContentJob job;
            job.content = content;
            if (reference) {
                job.reference = reference->content;
                job.delta = true;
            }
            jobs_.push_back(job);
        }
        return it->second;
    }

    // An entry added in an install whose removed or replaced entries hold
    // its very content moves those bytes: one old install only, where the
    // source is a change the check verifies.
    bool FindMove(const Target& t, OldSide& side) {
        if (olds_.size() != 1 || t.kind != ChangeKind::kArchiveEntry || side.present) return false;
        // Only entries that are targets themselves are searched, so an unchanged entry with the
        // same bytes is not offered as a source. The first match in list order is taken.
        for (const auto& [key, other] : targets_) {
            if (other.kind != ChangeKind::kArchiveEntry || &other == &t) continue;
            for (const OldSide& o : other.olds) {
                if (o.present && o.size == t.newSize && o.hash == t.newHash) {
                    side.source = ContentSource::kGameEntry;
                    side.fromArchive = other.path;
                    side.fromEntry = other.entry;
                    return true;
                }
            }
        }
        return false;
    }

    void ChooseSources() {
        for (auto& [key, t] : targets_) {
            // A removed target has no content to bring, so its sides keep the source kNone.
            if (!t.newPresent) continue;
            for (OldSide& side : t.olds) {
                if (FindMove(t, side)) continue;
                // A delta needs old bytes to work from and sizes that DeltaFits accepts. The
                // database is left out because what travels is its source text, and its old sides
                // carry no content span.
                bool delta = side.present && t.kind != ChangeKind::kMessageDatabase && DeltaFits(side.size, t.newSize);
                side.source = delta ? ContentSource::kBlockDelta : ContentSource::kBlockItem;
                side.job = JobFor(t.newContent, t.newHash, delta ? &side : nullptr);
            }
        }
    }

    bool Encode() {
        // Set before encoding, so the patch names the spool files even when encoding fails.
        patch_.spools = SpoolFiles(options_.spool, jobs_.size());
        std::string problem;
        if (!EncodeContents(jobs_, options_.spool, &encoded_, &problem)) {
            Refuse(problem);
            return false;
        }
        // A delta that did not pay travels whole: one item per content then.
        std::map<std::string, std::size_t> whole;
        itemOf_.resize(jobs_.size());
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            const payload::EncodedItem& item = encoded_[i].item;
            std::string key(reinterpret_cast<const char*>(item.hash.bytes), sizeof item.hash.bytes);
            // The encoder may have given up a delta, so the codec it returned decides. If jobs 0
            // and 1 both come back whole with the same hash, itemOf_ becomes 0, 0 and only item 0
            // is used; a real delta keeps its own index.
            if (item.codec != payload::kCodecZstdDelta) {
                auto [it, made] = whole.try_emplace(key, i);
                itemOf_[i] = it->second;
            } else {
                itemOf_[i] = i;
            }
        }
        for (auto& [key, t] : targets_) {
            for (OldSide& side : t.olds) {
                if (side.source == ContentSource::kBlockDelta &&
                    encoded_[side.job].item.codec != payload::kCodecZstdDelta) {
                    // Brings the side into line with what was encoded, since the list states the
                    // source and is checked against the item when read back.
                    side.source = ContentSource::kBlockItem;
                }
            }
        }
        return true;
    }

    // Names a job by its item, so two jobs that share item 0 are both "content-00000". An item's
    // index can be passed as well, because itemOf_ of an item is that item.
    std::string ItemName(std::size_t job) const {
        char name[24];
        std::snprintf(name, sizeof name, "content-%05zu", itemOf_[job]);
        return name;
    }

    static payload::ContentState StateOf(bool present, std::uint64_t size, const Digest& hash) {
        payload::ContentState state{};
        state.present = present;
        if (present) {
            state.size = size;
            state.hash = hash;
        }
        // An absent state goes out with zero size and hash, whatever the caller passed.
        return state;
    }

    bool WriteList() {
        std::vector<payload::ListedChange> wanted;
        std::set<std::size_t> used;
        for (const auto& [key, t] : targets_) {
            payload::ListedChange model;
            model.kind = t.kind;
            model.path = t.path;
            model.entry = t.entry;
            model.newState = StateOf(t.newPresent, t.newSize, t.newHash);
            for (const OldSide& side : t.olds) {
                payload::ListedOldState o;
                o.state = StateOf(side.present, side.size, side.hash);
                o.source = side.source;
                if (side.source == ContentSource::kBlockItem || side.source == ContentSource::kBlockDelta) {
                    o.item = ItemName(side.job);
                    // Collects only the items the list refers to. A job whose content is served by
                    // another job's item is not put in the block.
                    used.insert(itemOf_[side.job]);
                }
                o.sourceArchive = side.fromArchive;
                o.sourceEntry = side.fromEntry;
                model.oldStates.push_back(o);
            }
            wanted.push_back(model);
        }
        patch_.changeList = payload::WriteChangeList(fromVersion_, toVersion_, wanted);
        std::string problem;
        // Tested before the list or any content is added to the block.
        if (patch_.changeList.size() > payload::kMaxChangeListSize) {
            Refuse("the change list would take " + std::to_string(patch_.changeList.size()) +
                   " bytes; the installer reads at most " + std::to_string(payload::kMaxChangeListSize));
            return false;
        }
        if (!AddChangeList(&problem)) {
            Refuse(problem);
            return false;
        }
        for (std::size_t i : used) {
            if (!patch_.block.AddEncoded(payload::kRoleContent, ItemName(i), encoded_[i].item, &problem)) {
                Refuse(problem);
                return false;
            }
        }
        // Must be set before Open is called below: Open asks for items through Facts, which
        // searches this set.
        usedItems_ = used;
        // The list is read back as the installer reads it, its sources
        // matched against the block's items.
        payload::ChangeList list;
        // The lookup is a plain function pointer, so the lambda captures nothing and gets this
        // encoder back through self.
        payload::ChangeItemLookup lookup{this, [](void* self, const char* name, payload::ChangeItemFacts* out) {
                                             return static_cast<Encoder*>(self)->Facts(name, out);
                                         }};
        if (const char* why = list.Open(patch_.changeList.data(), patch_.changeList.size(), &lookup)) {
            Refuse(std::string("the change list written does not read back: ") + why);
            return false;
        }
        return true;
    }

    // The list compressed beside the content, so that the plan knows what
    // every item of the block takes before the block is written.
    bool AddChangeList(std::string* problem) {
        payload::EncodedItem item;
        item.codec = payload::kCodecZstd;
        item.size = patch_.changeList.size();
        if (!orvex::Sha256Of(patch_.changeList.data(), patch_.changeList.size(), &item.hash)) {
            *problem = "the system's SHA-256 failed";
            return false;
        }
        Bytes frame;
        // The null reference with length 0 means the list is compressed on its own, not as a
        // delta.
        if (!payload::EncodeFrame(patch_.changeList.data(), patch_.changeList.size(), nullptr, 0, kCompressionLevel,
                                  &frame, problem)) {
            return false;
        }
        std::ofstream out(options_.spool, std::ios::binary | std::ios::app);
        item.path = options_.spool;
        // Read after opening, so the file exists, and before writing, so its size is the place
        // where the appended frame will begin.
        item.offset = fs::file_size(options_.spool);
        item.storedLength = frame.size();
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        // Closed before the test, since buffered bytes may reach the disk only now and a failure
        // would otherwise go unseen.
        out.close();
        if (!out) {
            *problem = options_.spool.string() + ": cannot be written";
            return false;
        }
        listStored_ = frame.size();
        return patch_.block.AddEncoded(payload::kRoleChangeList, kChangeListItem, item, problem);
    }

    // Tells the read-back check what the block holds under a name. It returns false for a name
    // that is not a used content item, the change list's own item included.
    bool Facts(const char* name, payload::ChangeItemFacts* out) const {
        for (std::size_t i : usedItems_) {
            if (ItemName(i) != name) continue;
            const payload::EncodedItem& item = encoded_[i].item;
            *out = {payload::kRoleContent, item.codec, item.size, item.hash};
            return true;
        }
        return false;
    }

    static const char* Travels(const OldSide& side, const payload::EncodedItem* item) {
        switch (side.source) {
            case ContentSource::kNone: return "removed";
            case ContentSource::kGameEntry: return "moved";
            case ContentSource::kBlockDelta: return "delta";
            // The item's codec tells compressed from stored content; item is null for sides that
            // take nothing from the block.
            case ContentSource::kBlockItem: return item && item->codec == payload::kCodecStored ? "stored" : "whole";
        }
        return "";
    }

    void MakeRows() {
        std::map<std::string, std::size_t> rowOf;
        // Each item's bytes are charged once, to the first target that uses it, so the rows add up
        // to what the contents take. Two files sharing an item of 500 bytes show 500 and 0.
        std::set<std::size_t> counted;
        std::vector<std::set<std::size_t>> itemsOfOld(olds_.size());
        for (const auto& [key, t] : targets_) {
            // Keeps an index and not a pointer, since rows grows as new rows are added. The
            // indexes are no longer needed when the rows are reordered after this loop.
            auto [it, made] = rowOf.try_emplace(t.row, patch_.rows.size());
            if (made) {
                PlanRow row;
                row.target = t.row;
                patch_.rows.push_back(row);
            }
            PlanRow& row = patch_.rows[it->second];
            bool moved = false;
            std::vector<std::string> travels;
            std::uint64_t bytes = 0;
            std::vector<PlanSource> sources;
            for (const OldSide& side : t.olds) {
                const payload::EncodedItem* item = nullptr;
                PlanSource source;
                source.present = side.present;
                source.oldSize = side.size;
                source.versions.push_back(olds_[side.old].label);
                for (std::size_t k : side.alsoIn) source.versions.push_back(olds_[k].label);
                if (side.source == ContentSource::kBlockItem || side.source == ContentSource::kBlockDelta) {
                    std::size_t i = itemOf_[side.job];
                    item = &encoded_[i].item;
                    // Every install in the state needs the item, not only the one whose side was
                    // kept, so the shares below count it for each.
                    itemsOfOld[side.old].insert(i);
                    for (std::size_t k : side.alsoIn) itemsOfOld[k].insert(i);
                    if (counted.insert(i).second) bytes += item->storedLength;
                    source.item = ItemName(side.job);
                    source.stored = item->storedLength;
                }
                if (side.source == ContentSource::kGameEntry) source.item = side.fromEntry + " in " + side.fromArchive;
                moved |= side.source == ContentSource::kGameEntry;
                std::string how = Travels(side, item);
                source.travels = how;
                sources.push_back(source);
                if (std::find(travels.begin(), travels.end(), how) == travels.end()) travels.push_back(how);
            }
            // A move is tested first because its target is absent in the old install and would
            // otherwise be called added.
            const char* change = moved ? "moved" : t.change == Change::kAdded ? "added"
                                                 : t.change == Change::kRemoved ? "removed" : "changed";
            if (t.kind == ChangeKind::kMessageDatabase) {
                // For the database the row counts messages, not files, as the first old install's
                // comparison found them.
                const MessageDifference& m = olds_[0].comparison.messages;
                row.changed += m.changed;
                row.added += m.added;
                row.removed += m.removed;
            } else {
                (moved ? row.moved : t.change == Change::kAdded ? row.added
                                                                : t.change == Change::kRemoved ? row.removed : row.changed)++;
            }
            std::uint64_t oldSize = 0;
            // The plan has one old size for an item, so the largest among its states is shown; the
            // size of each state is in its source.
            for (const OldSide& side : t.olds) oldSize = std::max(oldSize, side.size);
            std::string name = t.kind == ChangeKind::kArchiveEntry ? t.entry : t.kind == ChangeKind::kFile ? t.path : "";
            if (!name.empty()) row.items.push_back({name, change, Joined(travels, ", "), oldSize, t.newSize, bytes, sources});
            // The database has no item line of its own, so its sources go on the row.
            if (name.empty()) row.sources = sources;
            for (const std::string& how : travels) {
                if (row.travels.find(how) == std::string::npos) row.travels += (row.travels.empty() ? "" : ", ") + how;
            }
            row.bytes += bytes;
            // The database counts as the source it is rebuilt from.
            if (t.newPresent) changedBytes_ += t.kind == ChangeKind::kMessageDatabase ? t.newContent.size : t.newSize;
        }
        // The database's row last, after the files in their order.
        std::stable_partition(patch_.rows.begin(), patch_.rows.end(),
                              [](const PlanRow& row) { return row.target != kDatabaseRow; });
        // These rows carry no bytes. They are added after the reordering, so they come last,
        // behind the database.
        for (const std::string& folder : emptyFolders_) {
            PlanRow row;
            row.target = folder;
            row.travels = "not carried";
            row.note = "an empty folder: the installer makes folders for the files it writes";
            patch_.rows.push_back(row);
        }
        PlanTotals& totals = patch_.totals;
        totals.kind = "change list";
        totals.changedBytes = changedBytes_;
        totals.fromVersion = fromVersion_;
        totals.toVersion = toVersion_;
        // The index length is known only after the list and all contents were added in WriteList.
        // The sum is header, index and compressed list, with the stored length of each used item
        // added next.
        totals.payloadBytes = sizeof(payload::BlockHeader) + patch_.block.IndexLength() + listStored_;
        for (std::size_t i : usedItems_) totals.payloadBytes += encoded_[i].item.storedLength;
        if (olds_.size() < 2) return;
        for (std::size_t k = 0; k < olds_.size(); ++k) {
            PlanShare share;
            share.version = olds_[k].label;
            // An item counts in full for each version that needs it. With one item of 500 bytes
            // used by two versions and one of 200 used by the first alone, the first has 700
            // bytes, 500 of them shared, so the shares may add up to more than the block.
            for (std::size_t i : itemsOfOld[k]) {
                share.bytes += encoded_[i].item.storedLength;
                bool shared = false;
                for (std::size_t j = 0; j < olds_.size(); ++j) shared |= j != k && itemsOfOld[j].count(i);
                if (shared) share.shared += encoded_[i].item.storedLength;
            }
            totals.shares.push_back(share);
        }
    }

    const std::vector<OldInstall>& olds_;
    const Install& new_;
    const ChangeListOptions& options_;
    ChangeListPatch& patch_;
    std::set<std::string> wholeFiles_;
    // Iterating this map gives the order of the change list. Erasing or adding one target leaves
    // references to the others valid.
    std::map<TargetKey, Target> targets_;
    std::set<std::string> emptyFolders_;
    std::string fromVersion_, toVersion_;
    std::vector<ContentJob> jobs_;
    std::map<std::string, std::size_t> jobIndex_;
    // Has the same indexes as jobs_: encoded_[i] is the result of job i.
    std::vector<EncodedContent> encoded_;
    std::vector<std::size_t> itemOf_;  // a job's item: itself, or the whole item of the same content
    std::set<std::size_t> usedItems_;
    std::uint64_t changedBytes_ = 0;
    std::uint64_t listStored_ = 0;
};

}  // namespace

// Gives no result of its own: the caller has to look at patch->refusals, and while any are there
// the rest of the patch may be only partly filled. The encoder lives just for this call.
void MakeChangeListPatch(const std::vector<OldInstall>& olds, const Install& newInstall,
                         const ChangeListOptions& options, ChangeListPatch* patch) {
    Encoder(olds, newInstall, options, patch).Run();
}

}  // namespace maker
