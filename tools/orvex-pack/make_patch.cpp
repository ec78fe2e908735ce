/*
 * Turns two installs into a plan: rows that say what changed and what carries it, refusals, and
 * the payload's entries in their final order. MakePlan runs a short-lived Planner, which compares
 * the files by key, then the messages, and gathers its findings in replacements_, files_ and
 * messageLine_. LayOut must run last, since it names the sources, writes patch.ini and patch.dat
 * and adds up the rows from those findings. Contents for the payload are read only when nothing
 * was refused, so a caller has to look at the refusals before it uses the payload. Differences and
 * PlanTable work on the finished plan.
 */
#include "tools/orvex-pack/make_patch.h"

#include "messages/message_records.h"
#include "paths/archive_assignment.h"
#include "payload/payload_format.h"
#include "tools/common/message_db.h"
#include "tools/common/tool_io.h"
#include "xfile/archive_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace fs = std::filesystem;

namespace maker {

namespace {

using orvexpack::Bytes;

// Both blocks of a comparison stay in the processor's cache: on installs in
// the page cache, blocks of 1 MiB compared at less than half the speed.
constexpr std::size_t kCompareBlock = 64 * 1024;
// Each payload entry costs this much on top of its content, so the sums below include it to match
// the room that is checked.
constexpr std::size_t kEntryHeader = sizeof(payload::PayloadEntry);
constexpr std::size_t kScriptLineChars = 98;   // what the script reader takes of a line
constexpr std::size_t kResolvedPathChars = 99;  // ResolvedPath holds 100 bytes
constexpr int kNameColumns = 19;               // of a "[path]" line
constexpr char kOwnFilesRow[] = "(the patch's own files)";

// Files of the top folder that the comparison leaves out: an earlier
// patch's own files (its message source included) and the compiler's report. The message files are
// compared as the database they form.
const std::set<std::string> kNotCompared = {kPatchIni, kPatchDat, kPatchMul, kMessageSource, "message.err"};
// The loop in Run passes these over and leaves them to CompareMessages. They are looked up by key,
// so names added here must be in lower case.
const std::set<std::string> kMessageFiles = {"message.dat", "message.str", "message.txt"};

// unique_ptr does not call its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Unbuffered: every read is a block of kCompareBlock or an entry's bytes,
// read straight into the caller's buffer.
File Open(const fs::path& path) {
    File f(std::fopen(path.string().c_str(), "rb"));
    // Has to come before the first read or seek; the standard allows setvbuf only on a stream that
    // has not been used yet.
    if (f) std::setvbuf(f.get(), nullptr, _IONBF, 0);
    return f;
}

// fseek takes a long, which has 32 bits on Windows and would not reach past 2 GiB. The calls used
// here take a 64-bit offset there and an off_t elsewhere.
bool Seek(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Compares n bytes of a at offsetA with n bytes of b at offsetB. False in
// *readable when either cannot be read that far.
bool SameRange(std::FILE* a, std::uint64_t offsetA, std::FILE* b, std::uint64_t offsetB, std::uint64_t n,
               bool* readable) {
    // Allocated once and shared by all calls, which spares an allocation per entry compared. Two
    // threads must not run this function at the same time.
    static std::vector<char> bufferA(kCompareBlock), bufferB(kCompareBlock);
    *readable = Seek(a, offsetA) && Seek(b, offsetB);
    // With n of 150000 the blocks are 65536, 65536 and 18928 bytes. With n of 0 nothing is read
    // and the ranges count as equal if both seeks worked.
    while (*readable && n > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, kCompareBlock));
        if (std::fread(bufferA.data(), 1, chunk, a) != chunk || std::fread(bufferB.data(), 1, chunk, b) != chunk) {
            *readable = false;
            break;
        }
        // *readable stays true here. A caller tells a real difference from a read error by that
        // flag, as the result is false in both cases.
        if (std::memcmp(bufferA.data(), bufferB.data(), chunk) != 0) return false;
        n -= chunk;
    }
    return *readable;
}

// True only when all n bytes were read, so a file that has become shorter since the install was
// read is noticed. On failure *data has the full size but no meaningful content.
bool ReadRange(const fs::path& path, std::uint64_t offset, std::uint64_t n, Bytes* data) {
    File f = Open(path);
    data->resize(static_cast<std::size_t>(n));
    return f && Seek(f.get(), offset) && std::fread(data->data(), 1, data->size(), f.get()) == data->size();
}

// An archive of an install, its header read and its structure sound.
struct ArchiveView {
    // Kept because WhyNoReplacement asks it for the patch mark after the file has been closed.
    XFileHeader header;
    std::map<std::string, xfimage::SlotEntry> entries;  // first slot of each name, as the game finds it
};

bool ViewArchive(const InstallFile& file, ArchiveView* view) {
    File f = Open(file.path);
    if (!f || std::fread(&view->header, 1, sizeof view->header, f.get()) != sizeof view->header) return false;
    // An empty text means the structure is sound. Its offsets and sizes are used for reading
    // later, so this test has to come before the slots are listed.
    if (!xfimage::CheckStructure(view->header, file.size).empty()) return false;
    // emplace leaves an existing key alone, so a later slot of the same name is ignored. Assigning
    // instead would keep the last one.
    for (const xfimage::SlotEntry& slot : xfimage::UsedSlots(view->header)) view->entries.emplace(slot.name, slot);
    return true;
}

// A file or a range of one that goes into the payload; read only once the
// plan holds.
struct Pending {
    fs::path path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// One changed entry that travels inside patch.mul. It is created with an empty source, which
// LayOut fills in once all other payload names are known.
struct Replacement {
    std::string archiveKey;
    std::string entry;   // the logical name the '0' line replaces
    std::string source;  // its new content's name in patch.mul
    Pending content;
    // An index and not a pointer, because plan_.rows still grows and may move its elements.
    std::size_t row = 0;  // of the plan
};

// Holds the state of one planning run. A refusal does not stop the comparison, so the user gets
// the reasons from all files at once instead of one per run.
class Planner {
public:
    // Keeps references to both installs, so they must outlive the planner. A false readPayload
    // stops after the plan's numbers, without loading any content for the payload.
    Planner(const Install& o, const Install& n, std::uint64_t room, bool readPayload)
        : old_(o), new_(n), readPayload_(readPayload) {
        plan_.room = room;
    }

    Plan Run() {
        // Joining the keys of both sides visits a file once, whether it is in OLD, in NEW or in
        // both. The set is sorted, so the plan comes out in the same order each time.
        std::set<std::string> keys;
        for (const auto& [key, file] : old_.files) keys.insert(key);
        for (const auto& [key, file] : new_.files) keys.insert(key);
        for (const std::string& key : keys) {
            if (kNotCompared.count(key) || kMessageFiles.count(key)) continue;
            CompareFile(key);
        }
        CompareMessages();
        LayOut();
        return plan_;
    }

private:
    void Refuse(const std::string& reason) { plan_.refusals.push_back(reason); }

    void CompareFile(const std::string& key) {
        auto o = old_.files.find(key);
        auto n = new_.files.find(key);
        // A key comes from at least one side. When NEW lacks it, OLD must have it, so o can be
        // used here without a test.
        if (n == new_.files.end()) {
            Refuse("removed file: " + o->second.name + " is in OLD but not in NEW; the installer cannot remove files");
            return;
        }
        if (o == old_.files.end()) {
            AddPayloadFile(key, n->second, n->second.name + " (new)");
            return;
        }
        ArchiveView oldView, newView;
        // Both sides must read as archives for a comparison by entry. If either does not, the file
        // is compared byte by byte like any other.
        if (new_.archives.count(key) && ViewArchive(o->second, &oldView) && ViewArchive(n->second, &newView)) {
            CompareArchive(key, o->second, n->second, oldView, newView);
            return;
        }
        // Different sizes already prove a change, so the contents are read only when the sizes
        // agree.
        if (o->second.size == n->second.size) {
            Pair files(o->second, n->second);
            bool same = files.Same(0, 0, n->second.size);
            // Asked before the result is used: after a failed read same is false as well and would
            // pass for a change.
            if (!files.Readable()) {
                Refuse("cannot read " + o->second.path.string() + " or " + n->second.path.string());
                return;
            }
            if (same) return;
        }
        AddPayloadFile(key, n->second, n->second.name + " (changed)");
    }

    // An OLD and a NEW file open side by side.
    class Pair {
    public:
        Pair(const InstallFile& a, const InstallFile& b) : a_(Open(a.path)), b_(Open(b.path)) {
            readable_ = a_ && b_;
        }
        bool Same(std::uint64_t offsetA, std::uint64_t offsetB, std::uint64_t n) {
            // Once a read has failed readable_ stays false, as SameRange is not called again to
            // set it anew.
            return readable_ && SameRange(a_.get(), offsetA, b_.get(), offsetB, n, &readable_);
        }
        bool Readable() const { return readable_; }

    private:
        File a_, b_;
        bool readable_;
    };

    void CompareArchive(const std::string& key, const InstallFile& o, const InstallFile& n, const ArchiveView& ov,
                        const ArchiveView& nv) {
        std::vector<std::string> changed, added, removed;
        // Entries in the order they lie in NEW's file, so both files are read
        // front to back.
        std::vector<const xfimage::SlotEntry*> order;
        for (const auto& [name, slot] : nv.entries) order.push_back(&slot);
        std::sort(order.begin(), order.end(),
                  [](const xfimage::SlotEntry* a, const xfimage::SlotEntry* b) { return a->start < b->start; });
        Pair files(o, n);
        for (const xfimage::SlotEntry* slot : order) {
            auto before = ov.entries.find(slot->name);
            if (before == ov.entries.end()) {
                added.push_back(slot->name);
                continue;
            }
            // The size is tested first, so entries of different length cost no reading. The two
            // start offsets may differ, since an entry can have moved within the archive without
            // having changed.
            if (before->second.size != slot->size ||
                !files.Same(static_cast<std::uint64_t>(before->second.start), static_cast<std::uint64_t>(slot->start),
                            static_cast<std::uint64_t>(slot->size))) {
                if (!files.Readable()) {
                    Refuse("cannot read " + o.path.string() + " or " + n.path.string());
                    return;
                }
                changed.push_back(slot->name);
            }
        }
        // Back from file order to name order, so messages do not depend on how NEW's archive was
        // laid out.
        std::sort(changed.begin(), changed.end());
        std::sort(added.begin(), added.end());
        for (const auto& [name, slot] : ov.entries) {
            if (!nv.entries.count(name)) removed.push_back(name);
        }
        std::size_t changes = changed.size() + added.size() + removed.size();
        // Archives with the same names, sizes and contents count as equal even when their entries
        // lie in another order or place.
        if (changes == 0) return;

        std::string why;
        if (changes == 1 && changed.size() == 1) {
            // One changed entry is the case a '0' line can carry. An empty reason means it can;
            // any other reason ends up in the row of the whole archive.
            why = WhyNoReplacement(key, changed[0], ov);
            if (why.empty()) {
                const xfimage::SlotEntry& slot = nv.entries.at(changed[0]);
                // The row number is taken before the row is added, so it is the index the next
                // push_back fills. With three rows present it is 3. Nothing may be pushed between
                // the two.
                replacements_.push_back({key, changed[0], "",
                                         {n.path, static_cast<std::uint64_t>(slot.start),
                                          static_cast<std::uint64_t>(slot.size)},
                                         plan_.rows.size()});
                // The row is completed once the source's name is chosen.
                plan_.rows.push_back({n.name + ": " + changed[0] + " changed", "", static_cast<std::uint64_t>(slot.size)});
                return;
            }
        } else if (changes == 1) {
            why = "an entry added or removed, which a '0' line cannot do";
        } else {
            why = "several changes; the patch mark allows one '0' line per archive and run";
        }
        std::string what = n.name + ": " + ChangeList(changed, added, removed);
        std::string carriedBy = "payload file " + n.name + ", the whole archive (" + why + ")";
        // Tests this archive alone, to name it in the refusal. Several archives that fit singly
        // can still be too much together, which LayOut finds from the sum.
        if (n.size + kEntryHeader > plan_.room) {
            Refuse("archive " + n.name + " has " + ChangeList(changed, added, removed) + " (" + why +
                   "), and the whole new archive of " + std::to_string(n.size) +
                   " bytes does not fit the payload's " + std::to_string(plan_.room));
            return;
        }
        AddPayloadFile(key, n, what, carriedBy);
    }

    static std::string ChangeList(const std::vector<std::string>& changed, const std::vector<std::string>& added,
                                  const std::vector<std::string>& removed) {
        std::string text;
        auto add = [&text](const char* kind, const std::vector<std::string>& names) {
            for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name + " " + kind;
        };
        add("changed", changed);
        add("added", added);
        add("removed", removed);
        return text;
    }

    // Why a '0' line cannot replace entry in the archive key, or empty.
    std::string WhyNoReplacement(const std::string& key, const std::string& entry, const ArchiveView& ov) {
        // The reasons are tried in turn and the first one found is returned. OLD's header is asked
        // because the installer will meet OLD's archive and not NEW's.
        if (xfimage::IsMarked(ov.header)) return "OLD's archive carries the patch mark";
        auto home = new_.archiveOf.find(entry);
        if (home == new_.archiveOf.end() || home->second != key) {
            return "entry " + entry + " is no logical name that lives in this archive";
        }
        for (const LogicalName& n : new_.names) {
            // The buffer's 100 bytes include the closing zero, so folder and archive name may take
            // 99 together: 60 and 39 fit, 60 and 40 do not.
            if (n.name == entry && n.dir.size() + n.archive.size() > kResolvedPathChars) {
                return "the archive's path does not fit the installer's path buffer";
            }
        }
        return {};
    }

    void AddPayloadFile(const std::string& key, const InstallFile& file, const std::string& what,
                        const std::string& carriedBy = "") {
        // Position 1 stands for any place but the first. patch.ini is always the first entry, so
        // the rule for the first name does not concern these files.
        std::string problem = orvexpack::EntryNameProblem(file.name, 1);
        if (!problem.empty()) {
            Refuse("a name that does not fit its field: " + file.name + " cannot be a payload file (" + problem + ")");
            return;
        }
        std::string folder = FolderOf(key);
        // OLD is asked and not NEW, because the installer runs on OLD. A file in the top folder
        // has an empty folder part and needs no such test.
        if (!folder.empty() && !old_.folders.count(folder)) {
            Refuse("folder " + FolderOf(file.name) + " of " + file.name +
                   " is not in OLD; the installer writes files only into folders that exist");
            return;
        }
        // Just the path and size are noted here. ReadPayload loads the content later, so a refused
        // plan does not pull large files into memory.
        files_.push_back({file.name, {file.path, 0, file.size}});
        plan_.rows.push_back({what, carriedBy.empty() ? "payload file " + file.name : carriedBy,
                              kEntryHeader + file.size});
    }

    void CompareMessages() {
        msgdb::Database oldDb = InstalledDatabase(old_);
        auto source = new_.files.find("message.txt");
        msgdb::Database newDb;
        Bytes sourceBytes;
        if (source != new_.files.end()) {
            std::string problem;
            if (!tool::ReadWholeFile(source->second.path, &sourceBytes, &problem)) {
                Refuse(problem);
                return;
            }
            // With a message.txt in NEW its compiled form is what counts, since that is what the
            // installer will build on the player's disk.
            newDb = msgdb::Compile(sourceBytes);
        } else {
            newDb = InstalledDatabase(new_);
        }
        std::map<std::int32_t, msgdb::Message> before = msgdb::Messages(oldDb), after = msgdb::Messages(newDb);
        int changed = 0, added = 0, removed = 0;
        for (const auto& [number, m] : after) {
            auto b = before.find(number);
            if (b == before.end()) {
                ++added;
            } else if (!msgdb::SameMessage(b->second, m)) {
                ++changed;
            }
        }
        // Adds one for each number that NEW no longer has; the comparison yields 0 or 1.
        for (const auto& [number, m] : before) removed += after.count(number) == 0;
        if (changed + added + removed == 0) return;

        if (source == new_.files.end()) {
            Refuse("the message database changed, but NEW has no message.txt for the installer to build it from");
            return;
        }
        if (new_.files.count("message.dat")) {
            std::map<std::int32_t, msgdb::Message> installed = msgdb::Messages(InstalledDatabase(new_));
            // The sizes must be compared first. std::equal is given no end for the second map and
            // would run past it if that one were shorter.
            bool same = installed.size() == after.size() &&
                        std::equal(installed.begin(), installed.end(), after.begin(), [](const auto& a, const auto& b) {
                            return a.first == b.first && msgdb::SameMessage(a.second, b.second);
                        });
            if (!same) {
                Refuse("NEW's message.dat and message.str are not what its message.txt compiles to; "
                       "compile it with orvex-msg compile");
                return;
            }
        }
        // Both bytes have to be there before they are looked at; an install without a message.dat
        // has an empty one here.
        if (oldDb.dat.size() >= 2 && oldDb.dat[0] == '0' && oldDb.dat[1] == '2') {
            Refuse("OLD's message database carries the patch mark \"02\"; the installer would not update it");
            return;
        }
        if (IsLogicalName(new_, kMessageSource)) {
            Refuse(std::string("NEW's Orvex.ini names ") + kMessageSource + ", the name of the patch's message source");
            return;
        }
        std::int32_t number = 0;
        std::string expected;
        ChooseVersionCheck(before, after, &number, &expected);
        messageLine_ = ScriptLineStart(number);
        // An empty check adds no blank either, so the line then ends with the number.
        if (!expected.empty()) messageLine_ += " " + expected;
        // The source goes into the payload as text, and the installer compiles it. newDb served
        // the comparison alone.
        messageSource_ = sourceBytes;
        char what[96];
        std::snprintf(what, sizeof what, "message database: %d changed, %d added, %d removed", changed, added,
                      removed);
        plan_.rows.push_back({what, "'1' line from " + std::string(kMessageSource) + ", check #" +
                                        std::to_string(number) + " \"" + expected + "\"",
                              kEntryHeader + sourceBytes.size()});
    }

    // message.dat and message.str as installed; empty where an install has
    // none. A file that cannot be read is refused: an empty stand-in would
    // give a wrong version check.
    msgdb::Database InstalledDatabase(const Install& install) {
        msgdb::Database db;
        std::string problem;
        auto dat = install.files.find("message.dat");
        auto str = install.files.find("message.str");
        if ((dat != install.files.end() && !tool::ReadWholeFile(dat->second.path, &db.dat, &problem)) ||
            (str != install.files.end() && !tool::ReadWholeFile(str->second.path, &db.str, &problem))) {
            Refuse(problem);
        }
        return db;
    }

    static std::string ScriptLineStart(std::int32_t number) {
        return "1 " + std::string(kMessageSource) + " #" + std::to_string(number);
    }

    // The start of a first display line as the check of message number: cut
    // so that the script line fits what the script reader takes of a line,
    // without the trailing blanks that the reader's trimming would drop.
    static std::string CheckText(std::int32_t number, std::string line) {
        // The 1 is the blank between number and text. If the start of the line takes 20
        // characters, 98 - 20 - 1 leaves 77 for the check. A larger number leaves less, so the
        // room is worked out per message.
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
        // The first pass accepts only a check that NEW would fail. The second takes the first
        // usable message, for patches that change no such line. Messages are tried in ascending
        // number, so the choice is the same each time.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& [n, m] : before) {
                if (!usable(m)) continue;
                std::string check = CheckText(n, m.lines[0]);
                auto a = after.find(n);
                // For the check "Press any key", a new line "Press a key" tells the two apart, but
                // "Press any key now" does not, because it still begins with the same text. A new
                // line shorter than the check tells as well.
                bool tells = a == after.end() || a->second.lines.empty() ||
                             a->second.lines[0].compare(0, check.size(), check) != 0;
                if (pass == 0 && !tells) continue;
                *number = n;
                *expected = check;
                return;
            }
        }
        *number = before.empty() ? 1 : before.begin()->first;
        // No message of OLD is usable. The line still needs a number, so it gets OLD's lowest, or
        // 1 when OLD has no messages.
        expected->clear();
    }

    // patch.ini, patch.dat, patch.mul and the order of the payload.
    void LayOut() {
        // Starts with the names of the payload files, in lower case, so that no source name in
        // patch.mul repeats one of them.
        std::set<std::string> taken;
        for (const auto& file : files_) taken.insert(LowerKey(file.first));
        for (std::size_t i = 0; i < replacements_.size(); ++i) {
            Replacement& r = replacements_[i];
            // Tries names until one is free. The first replacement starts with "pm1-", the second
            // with "pm2-", and a clash raises the number by one.
            for (int k = 1; r.source.empty(); ++k) {
                std::string name = "pm" + std::to_string(i + k) + "-" + r.entry;
                // Cutting takes from the end, so the number in front survives and long entry names
                // with the same beginning still give different sources.
                if (name.size() > static_cast<std::size_t>(kNameColumns)) name.resize(kNameColumns);
                for (char& c : name) {
                    // The '0' line separates its fields by blanks, so a blank inside the source
                    // name would split it in two.
                    if (c == ' ' || c == '\t') c = '_';
                }
                if (!IsLogicalName(new_, name) && taken.insert(name).second) r.source = name;
            }
        }
        // Each replacement needs a "[path]" line of its own for its source, and so one free name
        // in the table.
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
                // Pads the name to its full column. "pm1-menu.pic" has 12 characters and gets 7
                // blanks, so "hd:" begins at the same place in each line.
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
            // The name is copied without a closing zero, so the cleared record supplies what
            // follows it. It also keeps stray memory out of patch.dat.
            std::memset(&record, 0, sizeof record);
            std::memcpy(record.name, r.source.data(), r.source.size());
            std::memcpy(record.archive, kPatchMul, sizeof kPatchMul);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
            plan_.patchDat.insert(plan_.patchDat.end(), bytes, bytes + sizeof record);
            plan_.rows[r.row].carriedBy = "'0' line from patch.mul entry " + r.source;
        }
        // The replaced contents are counted in their rows; patch.mul adds its
        // header and its own entry header.
        std::uint64_t own = 2 * kEntryHeader + plan_.patchIni.size() + plan_.patchDat.size();
        // The row of a 500-byte replacement counts 500 and no entry header, as the content lies
        // inside patch.mul. The headers of patch.mul are therefore added here, once for all
        // replacements.
        if (!replacements_.empty()) own += kEntryHeader + kXFileHeaderSize;
        plan_.rows.push_back({kOwnFilesRow,
                              replacements_.empty() ? "payload files patch.ini, patch.dat"
                                                    : "payload files patch.ini, patch.dat, patch.mul",
                              own});
        plan_.payloadBytes = 0;
        // The sum is formed from the printed rows, so the table and the capacity check cannot
        // disagree. A row with a wrong size would falsify both.
        for (const PlanRow& row : plan_.rows) plan_.payloadBytes += row.bytes;
        if (plan_.payloadBytes > plan_.room) {
            Refuse("a payload over the capacity: the patch takes " + std::to_string(plan_.payloadBytes) +
                   " bytes and the stub's payload area holds " + std::to_string(plan_.room));
        }
        // Placed after all checks, including the one on capacity. The rows and totals are complete
        // at this point, which is all that a comparison without payload needs.
        if (!plan_.refusals.empty() || !readPayload_) return;
        ReadPayload();
    }

    // The order of the pushes is the order in the installer, with patch.ini first. A failed read
    // adds a refusal and leaves the payload incomplete.
    void ReadPayload() {
        plan_.payload.push_back({kPatchIni, Bytes(plan_.patchIni.begin(), plan_.patchIni.end())});
        plan_.payload.push_back({kPatchDat, plan_.patchDat});
        if (!replacements_.empty()) {
            std::vector<xfimage::NewEntry> entries;
            for (const Replacement& r : replacements_) {
                // Stored under the source name, which the '0' line and the record in patch.dat use
                // too. All three must agree for the installer to find the content.
                xfimage::NewEntry e{r.source, {}};
                if (!ReadRange(r.content.path, r.content.offset, r.content.size, &e.data)) {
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
        if (!messageLine_.empty()) plan_.payload.push_back({kMessageSource, messageSource_});
        for (const auto& [name, pending] : files_) {
            orvexpack::PackEntry entry{name, {}};
            if (!ReadRange(pending.path, 0, pending.size, &entry.data)) {
                Refuse("cannot read " + pending.path.string());
                return;
            }
            plan_.payload.push_back(std::move(entry));
        }
    }

    const Install& old_;
    const Install& new_;
    bool readPayload_;
    Plan plan_;
    // Name as spelled in NEW and where its content lies, in the order the files were compared.
    std::vector<std::pair<std::string, Pending>> files_;
    std::vector<Replacement> replacements_;
    // Empty when the messages did not change. LayOut and ReadPayload both go by that, so the '1'
    // line and its source are either both present or both absent.
    std::string messageLine_;
    Bytes messageSource_;
};

}  // namespace

Plan MakePlan(const Install& oldInstall, const Install& newInstall, std::uint64_t room, bool readPayload) {
    return Planner(oldInstall, newInstall, room, readPayload).Run();
}

std::vector<PlanRow> Differences(const Plan& plan) {
    std::vector<PlanRow> rows;
    for (const PlanRow& row : plan.rows) {
        // LayOut adds the row of the patch's own files even when nothing changed. Without this
        // test two equal installs would be reported as different.
        if (row.what != kOwnFilesRow) rows.push_back(row);
    }
    return rows;
}

std::string PlanTable(const Plan& plan) {
    std::vector<PlanRow> rows = plan.rows;
    // The heading is put in as a row so that it takes part in the column widths. Its byte count of
    // 0 is not printed.
    rows.insert(rows.begin(), {"what changed", "carried by", 0});
    std::size_t whatWidth = 0, byWidth = 0;
    for (const PlanRow& row : rows) {
        whatWidth = std::max(whatWidth, row.what.size());
        byWidth = std::max(byWidth, row.carriedBy.size());
    }
    std::string table;
    char bytes[24];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow& row = rows[i];
        if (i == 0) {
            std::snprintf(bytes, sizeof bytes, "%10s", "bytes");
        } else {
            std::snprintf(bytes, sizeof bytes, "%10llu", static_cast<unsigned long long>(row.bytes));
        }
        std::string what = row.what, by = row.carriedBy;
        // The width is the largest of all rows, so this pads and never cuts.
        what.resize(whatWidth, ' ');
        by.resize(byWidth, ' ');
        table += what + "  " + by + "  " + bytes + "\n";
    }
    char total[160];
    // 300 of 1200 bytes prints as 25.0%. A room of 0 gives 0.0 instead of a division by zero.
    std::snprintf(total, sizeof total, "payload: %llu of %llu bytes (%.1f%% of the area's room)\n",
                  static_cast<unsigned long long>(plan.payloadBytes), static_cast<unsigned long long>(plan.room),
                  plan.room ? 100.0 * static_cast<double>(plan.payloadBytes) / static_cast<double>(plan.room) : 0.0);
    return table + total;
}

}  // namespace maker
