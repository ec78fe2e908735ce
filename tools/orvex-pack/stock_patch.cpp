#include "tools/orvex-pack/stock_patch.h"

#include "paths/archive_assignment.h"
#include "payload/block_format.h"
#include "payload/payload_format.h"
#include "xfile/archive_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace maker {

namespace {

using orvexpack::Bytes;

constexpr std::size_t kEntryHeader = sizeof(payload::PayloadEntry);
constexpr std::size_t kScriptLineChars = 98;   // what the script reader takes of a line
constexpr std::size_t kResolvedPathChars = 99;  // ResolvedPath holds 100 bytes
constexpr int kNameColumns = 19;               // of a "[path]" line

struct Replacement {
    std::string archiveKey;
    std::string entry;   // the logical name the '0' line replaces
    std::string source;  // its new content's name in patch.mul
    Span content;
    std::size_t row = 0;  // of the plan
};

const char* ChangeWord(Change c) { return c == Change::kAdded ? "added" : c == Change::kRemoved ? "removed" : "changed"; }

class Planner {
public:
    Planner(const Comparison& c, const Install& o, const Install& n, std::uint64_t room)
        : comparison_(c), old_(o), new_(n) {
        plan_.totals.kind = "area";
        plan_.totals.room = room;
    }

    StockPlan Run() {
        for (const std::string& problem : comparison_.problems) Refuse(problem);
        for (const FileDifference& d : comparison_.files) {
            if (d.byEntries) {
                CarryArchive(d);
            } else if (d.change == Change::kRemoved) {
                Refuse("removed file: " + d.name + " is in OLD but not in NEW; the installer cannot remove files");
            } else {
                AddPayloadFile(d.key, d.newFile, Row(d.name, d.change == Change::kAdded ? 0 : 1,
                                                     d.change == Change::kAdded ? 1 : 0));
            }
        }
        if (comparison_.messagesDiffer) CarryMessages();
        LayOut();
        return std::move(plan_);
    }

private:
    void Refuse(const std::string& reason) { plan_.refusals.push_back(reason); }

    static PlanRow Row(const std::string& target, int changed, int added, int removed = 0) {
        PlanRow row;
        row.target = target;
        row.changed = changed;
        row.added = added;
        row.removed = removed;
        return row;
    }

    void CarryArchive(const FileDifference& d) {
        PlanRow row = Row(d.name, 0, 0);
        std::vector<std::string> names;
        for (const EntryDifference& e : d.entries) {
            (e.change == Change::kChanged ? row.changed : e.change == Change::kAdded ? row.added : row.removed)++;
            row.items.push_back({e.name, ChangeWord(e.change), "", e.oldContent.size, e.newContent.size, 0, {}});
            names.push_back(e.name + " " + ChangeWord(e.change));
        }
        std::string why;
        if (d.entries.size() == 1 && d.entries[0].change == Change::kChanged) {
            const EntryDifference& e = d.entries[0];
            why = WhyNoReplacement(d, e.name);
            if (why.empty()) {
                replacements_.push_back({d.key, e.name, "", e.newContent, plan_.rows.size()});
                row.travels = "'0' line";
                row.bytes = e.newContent.size;
                row.items[0].travels = "'0' line";
                row.items[0].bytes = row.bytes;
                plan_.rows.push_back(row);  // the note names the source once it is chosen
                return;
            }
        } else if (d.entries.size() == 1) {
            why = "an entry added or removed, which a '0' line cannot do";
        } else {
            why = "several changes; the patch mark allows one '0' line per archive and run";
        }
        std::string list;
        for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
        if (d.newFile.size + kEntryHeader > plan_.totals.room) {
            Refuse("archive " + d.name + " has " + list + " (" + why + "), and the whole new archive of " +
                   std::to_string(d.newFile.size) + " bytes does not fit the payload's " +
                   std::to_string(plan_.totals.room));
            return;
        }
        row.travels = "whole archive";
        row.note = "payload file " + d.name + ", the whole archive: " + why;
        for (PlanItem& item : row.items) item.travels = "whole archive";
        AddPayloadFile(d.key, d.newFile, row);
    }

    // Why a '0' line cannot replace entry in the archive of d, or empty.
    std::string WhyNoReplacement(const FileDifference& d, const std::string& entry) {
        if (d.oldMarked) return "OLD's archive carries the patch mark";
        auto home = new_.archiveOf.find(entry);
        if (home == new_.archiveOf.end() || home->second != d.key) {
            return "entry " + entry + " is no logical name that lives in this archive";
        }
        for (const LogicalName& n : new_.names) {
            if (n.name == entry && n.dir.size() + n.archive.size() > kResolvedPathChars) {
                return "the archive's path does not fit the installer's path buffer";
            }
        }
        return {};
    }

    void AddPayloadFile(const std::string& key, const InstallFile& file, PlanRow row) {
        std::string problem = orvexpack::EntryNameProblem(file.name, 1);
        // The names pack takes: the installer writes an area's name through
        // the system's code page, so a name beyond printable ASCII would
        // come out as another name.
        const char* why = payload::BlockNameProblem(payload::kRolePayloadFile, file.name.data(), file.name.size());
        if (problem.empty() && why) problem = "name \"" + file.name + "\": " + why;
        if (!problem.empty()) {
            Refuse("a name that does not fit its field: " + file.name + " cannot be a payload file (" + problem + ")");
            return;
        }
        std::string folder = FolderOf(key);
        if (!folder.empty() && !old_.folders.count(folder)) {
            Refuse("folder " + FolderOf(file.name) + " of " + file.name +
                   " is not in OLD; the installer writes files only into folders that exist");
            return;
        }
        files_.push_back({file.name, {file.path, 0, file.size}});
        if (row.travels.empty()) row.travels = "payload file";
        row.bytes = kEntryHeader + file.size;
        plan_.rows.push_back(row);
    }

    void CarryMessages() {
        const MessageDifference& m = comparison_.messages;
        if (!m.hasSource) {
            Refuse("the message database changed, but NEW has no message.txt for the installer to build it from");
            return;
        }
        if (m.oldDb.dat.size() >= 2 && m.oldDb.dat[0] == '0' && m.oldDb.dat[1] == '2') {
            Refuse("OLD's message database carries the patch mark \"02\"; the installer would not update it");
            return;
        }
        if (IsLogicalName(new_, kMessageSource)) {
            Refuse(std::string("NEW's Orvex.ini names ") + kMessageSource + ", the name of the patch's message source");
            return;
        }
        std::int32_t number = 0;
        std::string expected;
        ChooseVersionCheck(m.before, m.after, &number, &expected);
        messageLine_ = ScriptLineStart(number);
        if (!expected.empty()) messageLine_ += " " + expected;
        PlanRow row = Row("message database", m.changed, m.added, m.removed);
        row.travels = "'1' line";
        row.note = "'1' line from " + std::string(kMessageSource) + ", check #" + std::to_string(number) + " \"" +
                   expected + "\"";
        row.bytes = kEntryHeader + m.source.size();
        plan_.rows.push_back(row);
    }

    static std::string ScriptLineStart(std::int32_t number) {
        return "1 " + std::string(kMessageSource) + " #" + std::to_string(number);
    }

    // The start of a first display line as the check of message number: cut
    // so that the script line fits what the script reader takes of a line,
    // without the trailing blanks that the reader's trimming would drop.
    static std::string CheckText(std::int32_t number, std::string line) {
        std::size_t room = kScriptLineChars - ScriptLineStart(number).size() - 1;
        if (line.size() > room) line.resize(room);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        return line;
    }

    // A message of OLD and the start of its first display line: one whose
    // check NEW would fail (NEW drops the message or its first line does not
    // begin with that text), where there is one, so the check tells OLD from
    // NEW. A line that begins with a blank cannot be the check (the script
    // line is trimmed); an empty check passes whatever is installed.
    static void ChooseVersionCheck(const std::map<std::int32_t, msgdb::Message>& before,
                                   const std::map<std::int32_t, msgdb::Message>& after, std::int32_t* number,
                                   std::string* expected) {
        auto usable = [](const msgdb::Message& m) {
            return !m.lines.empty() && !m.lines[0].empty() && m.lines[0][0] != ' ' && m.lines[0][0] != '\t';
        };
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& [n, m] : before) {
                if (!usable(m)) continue;
                std::string check = CheckText(n, m.lines[0]);
                auto a = after.find(n);
                bool tells = a == after.end() || a->second.lines.empty() ||
                             a->second.lines[0].compare(0, check.size(), check) != 0;
                if (pass == 0 && !tells) continue;
                *number = n;
                *expected = check;
                return;
            }
        }
        *number = before.empty() ? 1 : before.begin()->first;
        expected->clear();
    }

    // patch.ini, patch.dat, patch.mul and the order of the payload.
    void LayOut() {
        std::set<std::string> taken;
        for (const auto& file : files_) taken.insert(LowerKey(file.first));
        for (std::size_t i = 0; i < replacements_.size(); ++i) {
            Replacement& r = replacements_[i];
            for (int k = 1; r.source.empty(); ++k) {
                std::string name = "pm" + std::to_string(i + k) + "-" + r.entry;
                if (name.size() > static_cast<std::size_t>(kNameColumns)) name.resize(kNameColumns);
                for (char& c : name) {
                    if (c == ' ' || c == '\t') c = '_';
                }
                if (!IsLogicalName(new_, name) && taken.insert(name).second) r.source = name;
            }
        }
        int needed = static_cast<int>(replacements_.size());
        if (needed > FreeNames(new_)) {
            Refuse("NEW's Orvex.ini leaves room for " + std::to_string(std::max(0, FreeNames(new_))) +
                   " names of patch.ini in its first [path] section; the patch needs " + std::to_string(needed) +
                   " (add blank lines to that section)");
        }

        std::string ini;
        if (!replacements_.empty()) {
            ini += "[path]\r\n";
            for (const Replacement& r : replacements_) {
                std::string line = r.source;
                line.resize(kNameColumns, ' ');
                ini += line + " hd:\r\n";
            }
        }
        ini += "[work]\r\n";
        for (const Replacement& r : replacements_) ini += "0 " + r.source + " " + r.entry + "\r\n";
        if (!messageLine_.empty()) ini += messageLine_ + "\r\n";
        plan_.patchIni = ini;

        for (const Replacement& r : replacements_) {
            ArchiveAssignment record;
            std::memset(&record, 0, sizeof record);
            std::memcpy(record.name, r.source.data(), r.source.size());
            std::memcpy(record.archive, kPatchMul, sizeof kPatchMul);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
            plan_.patchDat.insert(plan_.patchDat.end(), bytes, bytes + sizeof record);
            plan_.rows[r.row].note = "'0' line from patch.mul entry " + r.source;
        }
        // The replaced contents are counted in their rows; patch.mul adds its
        // header and its own entry header.
        std::uint64_t own = 2 * kEntryHeader + plan_.patchIni.size() + plan_.patchDat.size();
        if (!replacements_.empty()) own += kEntryHeader + kXFileHeaderSize;
        PlanRow ownRow = Row(kOwnFilesRow, 0, 0);
        ownRow.travels = "payload files";
        ownRow.note = replacements_.empty() ? "patch.ini, patch.dat" : "patch.ini, patch.dat, patch.mul";
        ownRow.bytes = own;
        plan_.rows.push_back(ownRow);
        PlanTotals& totals = plan_.totals;
        totals.payloadBytes = 0;
        for (const PlanRow& row : plan_.rows) totals.payloadBytes += row.bytes;
        totals.changedBytes = totals.payloadBytes - own;
        if (totals.payloadBytes > totals.room) {
            Refuse("a payload over the capacity: the patch takes " + std::to_string(totals.payloadBytes) +
                   " bytes and the stub's payload area holds " + std::to_string(totals.room));
        }
        if (!plan_.refusals.empty()) return;
        ReadPayload();
    }

    void ReadPayload() {
        plan_.payload.push_back({kPatchIni, Bytes(plan_.patchIni.begin(), plan_.patchIni.end())});
        plan_.payload.push_back({kPatchDat, plan_.patchDat});
        if (!replacements_.empty()) {
            std::vector<xfimage::NewEntry> entries;
            for (const Replacement& r : replacements_) {
                xfimage::NewEntry e{r.source, {}};
                if (!ReadSpan(r.content, &e.data)) {
                    Refuse("cannot read " + r.content.path.string());
                    return;
                }
                entries.push_back(std::move(e));
            }
            std::string problem;
            if (!xfimage::BuildImage(entries, &plan_.patchMul, &problem)) {
                Refuse("patch.mul: " + problem);
                return;
            }
            plan_.payload.push_back({kPatchMul, plan_.patchMul});
        }
        if (!messageLine_.empty()) plan_.payload.push_back({kMessageSource, comparison_.messages.source});
        for (const auto& [name, span] : files_) {
            orvexpack::PackEntry entry{name, {}};
            if (!ReadSpan(span, &entry.data)) {
                Refuse("cannot read " + span.path.string());
                return;
            }
            plan_.payload.push_back(std::move(entry));
        }
    }

    static constexpr char kOwnFilesRow[] = "(the patch's own files)";

    const Comparison& comparison_;
    const Install& old_;
    const Install& new_;
    StockPlan plan_;
    std::vector<std::pair<std::string, Span>> files_;
    std::vector<Replacement> replacements_;
    std::string messageLine_;
};

}  // namespace

StockPlan MakeStockPlan(const Comparison& comparison, const Install& oldInstall, const Install& newInstall,
                        std::uint64_t room) {
    return Planner(comparison, oldInstall, newInstall, room).Run();
}

}  // namespace maker
