/*
 * Finds what separates two installs by walking the union of their file keys in sorted order. A
 * file that both hold is compared entry by entry where it reads as an archive on both sides, and
 * otherwise as one run of bytes. Folders, names that clash between file and folder, and the
 * message database follow, and all of it gathers in one Comparison. Read failures do not stop the
 * run: they land in its problems, which a caller has to check before using the rest. ReadSpan
 * later fetches the bytes that the recorded spans point to.
 */
#include "tools/orvex-pack/compare_installs.h"

#include "tools/common/tool_io.h"
#include "xfile/archive_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace fs = std::filesystem;

namespace maker {

namespace {

using Bytes = msgdb::Bytes;

// Both blocks of a comparison stay in the processor's cache: on installs in
// the page cache, blocks of 1 MiB compared at less than half the speed.
constexpr std::size_t kCompareBlock = 64 * 1024;

const std::set<std::string> kNotCompared = {kPatchIni, kPatchDat, kPatchMul, kMessageSource, "message.err"};
// Left out of the byte comparison because CompareMessages judges them by their messages: a
// message.txt that differs but compiles to the same messages counts as no difference.
const std::set<std::string> kMessageFiles = {"message.dat", "message.str", "message.txt"};

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Unbuffered: every read is a block of kCompareBlock or an entry's bytes,
// read straight into the caller's buffer.
File Open(const fs::path& path) {
    File f(std::fopen(path.string().c_str(), "rb"));
    // setvbuf has to come before any read or seek on the stream.
    if (f) std::setvbuf(f.get(), nullptr, _IONBF, 0);
    return f;
}

// Plain fseek takes a long, which has 32 bits on Windows and could not reach offsets past 2 GiB.
bool Seek(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// An OLD and a NEW file open side by side.
class Pair {
public:
    Pair(const fs::path& a, const fs::path& b) : a_(Open(a)), b_(Open(b)), bufferA_(kCompareBlock), bufferB_(kCompareBlock) {
        readable_ = a_ && b_;
    }
    // Compares n bytes of a at offsetA with n bytes of b at offsetB; false
    // in Readable() when either cannot be read that far.
    bool Same(std::uint64_t offsetA, std::uint64_t offsetB, std::uint64_t n) {
        // A failure sticks: once readable_ is false, every later call returns false without
        // reading. Seeking both files on each call also makes up for an earlier call that stopped
        // at a difference partway through.
        readable_ = readable_ && Seek(a_.get(), offsetA) && Seek(b_.get(), offsetB);
        while (readable_ && n > 0) {
            // The last block is cut to what remains: 150000 bytes go as 65536, 65536 and 18928.
            // With n of 0 nothing is read and the ranges count as the same.
            std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, kCompareBlock));
            if (std::fread(bufferA_.data(), 1, chunk, a_.get()) != chunk ||
                std::fread(bufferB_.data(), 1, chunk, b_.get()) != chunk) {
                readable_ = false;
                break;
            }
            // Returns with readable_ still true, which is how a caller tells differing bytes from
            // a failed read.
            if (std::memcmp(bufferA_.data(), bufferB_.data(), chunk) != 0) return false;
            n -= chunk;
        }
        return readable_;
    }
    bool Readable() const { return readable_; }

private:
    File a_, b_;
    std::vector<char> bufferA_, bufferB_;
    bool readable_;
};

// An archive of an install, its header read and its structure sound.
struct ArchiveView {
    XFileHeader header;
    std::map<std::string, xfimage::SlotEntry> entries;  // first slot of each name, as the game finds it
};

// False for a file that cannot be opened, is shorter than the header or fails the structure check;
// the caller then falls back to comparing whole files. The view is only good after true.
bool ViewArchive(const InstallFile& file, ArchiveView* view) {
    File f = Open(file.path);
    if (!f || std::fread(&view->header, 1, sizeof view->header, f.get()) != sizeof view->header) return false;
    if (!xfimage::CheckStructure(view->header, file.size).empty()) return false;
    // emplace leaves an existing name alone, so of two slots with the same name the earlier one
    // stays.
    for (const xfimage::SlotEntry& slot : xfimage::UsedSlots(view->header)) view->entries.emplace(slot.name, slot);
    return true;
}

Span SpanOf(const InstallFile& file, const xfimage::SlotEntry& slot) {
    return {file.path, static_cast<std::uint64_t>(slot.start), static_cast<std::uint64_t>(slot.size)};
}

// Keeps references to both installs, which must outlive it, and serves for a single Run, since
// that moves the result out.
class Comparer {
public:
    Comparer(const Install& o, const Install& n) : old_(o), new_(n) {}

    Comparison Run() {
        // The set drops keys found in both installs and sorts the rest, which gives
        // Comparison::files its order by key.
        std::set<std::string> keys;
        for (const auto& [key, file] : old_.files) keys.insert(key);
        for (const auto& [key, file] : new_.files) keys.insert(key);
        for (const std::string& key : keys) {
            if (!IsPatchOwnFile(key)) CompareFile(key);
        }
        for (const std::string& folder : new_.folders) {
            if (!old_.folders.count(folder)) result_.newFolders.insert(folder);
        }
        for (const std::string& folder : old_.folders) {
            if (!new_.folders.count(folder)) result_.removedFolders.insert(folder);
        }
        // A name that is a file in one install and a folder in the other: no
        // patch turns one into the other (the installer would find a folder
        // where it expects a file, or stage a file below a file).
        for (const auto& [key, file] : new_.files) {
            if (old_.folders.count(key)) result_.problems.push_back(file.name + ": a folder in OLD and a file in NEW");
        }
        for (const auto& [key, file] : old_.files) {
            if (new_.folders.count(key)) result_.problems.push_back(file.name + ": a file in OLD and a folder in NEW");
        }
        CompareMessages();
        return std::move(result_);
    }

private:
    void Unreadable(const InstallFile& a, const InstallFile& b) {
        result_.problems.push_back("cannot read " + a.path.string() + " or " + b.path.string());
    }

    // Adds at most one FileDifference for a key, and none when the contents match. The missing
    // side is settled first, so below those two returns both iterators are valid.
    void CompareFile(const std::string& key) {
        auto o = old_.files.find(key);
        auto n = new_.files.find(key);
        FileDifference d;
        d.key = key;
        if (n == new_.files.end()) {
            d.change = Change::kRemoved;
            d.name = o->second.name;
            d.oldFile = o->second;
            result_.files.push_back(std::move(d));
            return;
        }
        d.name = n->second.name;
        d.newFile = n->second;
        if (o == old_.files.end()) {
            d.change = Change::kAdded;
            result_.files.push_back(std::move(d));
            return;
        }
        d.change = Change::kChanged;
        d.oldFile = o->second;
        ArchiveView oldView, newView;
        // Only NEW's list of archives is asked, but both files must read as archives. If either
        // does not, the pair is compared as whole files below.
        if (new_.archives.count(key) && ViewArchive(o->second, &oldView) && ViewArchive(n->second, &newView)) {
            d.byEntries = true;
            d.oldMarked = xfimage::IsMarked(oldView.header);
            // Archives whose entries all match are dropped, even if their bytes differ outside the
            // entries or the entries lie elsewhere. On false the problem is already recorded, so
            // nothing is added here.
            if (CompareEntries(d, oldView, newView) && !d.entries.empty()) result_.files.push_back(std::move(d));
            return;
        }
        // Files of different sizes are recorded as changed without being read.
        if (o->second.size == n->second.size) {
            Pair files(o->second.path, n->second.path);
            bool same = files.Same(0, 0, n->second.size);
            // Has to be asked before same is used, since Same also returns false for a failed
            // read.
            if (!files.Readable()) return Unreadable(o->second, n->second);
            if (same) return;
        }
        result_.files.push_back(std::move(d));
    }

    // False when the files cannot be read.
    bool CompareEntries(FileDifference& d, const ArchiveView& ov, const ArchiveView& nv) {
        std::vector<EntryDifference> changed, added, removed;
        // Entries in the order they lie in NEW's file, so both files are read
        // front to back.
        std::vector<const xfimage::SlotEntry*> order;
        // The pointers lead into nv.entries, which is not modified while order is in use.
        for (const auto& [name, slot] : nv.entries) order.push_back(&slot);
        std::sort(order.begin(), order.end(),
                  [](const xfimage::SlotEntry* a, const xfimage::SlotEntry* b) { return a->start < b->start; });
        Pair files(d.oldFile.path, d.newFile.path);
        for (const xfimage::SlotEntry* slot : order) {
            auto before = ov.entries.find(slot->name);
            if (before == ov.entries.end()) {
                added.push_back({slot->name, Change::kAdded, {}, SpanOf(d.newFile, *slot)});
                continue;
            }
            // The size test comes first, so entries of different length cost no read. Offsets are
            // passed separately because an entry that merely moved within the archive is
            // unchanged.
            if (before->second.size == slot->size &&
                files.Same(static_cast<std::uint64_t>(before->second.start), static_cast<std::uint64_t>(slot->start),
                           static_cast<std::uint64_t>(slot->size))) {
                continue;
            }
            if (!files.Readable()) {
                Unreadable(d.oldFile, d.newFile);
                return false;
            }
            changed.push_back({slot->name, Change::kChanged, SpanOf(d.oldFile, before->second), SpanOf(d.newFile, *slot)});
        }
        for (const auto& [name, slot] : ov.entries) {
            if (!nv.entries.count(name)) removed.push_back({name, Change::kRemoved, SpanOf(d.oldFile, slot), {}});
        }
        auto byName = [](const EntryDifference& a, const EntryDifference& b) { return a.name < b.name; };
        // Gives the order the header promises: a changed "b", an added "a" and a removed "c" come
        // out as b, a, c. The changed and added lists were filled in file order, so they need the
        // sort.
        for (auto* list : {&changed, &added, &removed}) {
            std::sort(list->begin(), list->end(), byName);
            d.entries.insert(d.entries.end(), list->begin(), list->end());
        }
        return true;
    }

    // message.dat and message.str as installed; empty where an install has
    // none. A file that cannot be read is a problem: an empty stand-in
    // would compare wrongly.
    msgdb::Database InstalledDatabase(const Install& install) {
        msgdb::Database db;
        std::string problem;
        auto dat = install.files.find("message.dat");
        auto str = install.files.find("message.str");
        // A missing file is skipped and leaves its half empty without a problem. If message.dat
        // fails to read, message.str is not tried, so one call reports at most one problem.
        if ((dat != install.files.end() && !tool::ReadWholeFile(dat->second.path, &db.dat, &problem)) ||
            (str != install.files.end() && !tool::ReadWholeFile(str->second.path, &db.str, &problem))) {
            result_.problems.push_back(problem);
        }
        return db;
    }

    void CompareMessages() {
        MessageDifference& m = result_.messages;
        m.oldDb = InstalledDatabase(old_);
        auto source = new_.files.find("message.txt");
        m.hasSource = source != new_.files.end();
        if (m.hasSource) {
            std::string problem;
            if (!tool::ReadWholeFile(source->second.path, &m.source, &problem)) {
                result_.problems.push_back(problem);
                // Leaves messagesDiffer false and the counts at zero; the recorded problem is what
                // marks this result as unusable.
                return;
            }
            m.newDb = msgdb::Compile(m.source);
        } else {
            m.newDb = InstalledDatabase(new_);
        }
        m.before = msgdb::Messages(m.oldDb);
        m.after = msgdb::Messages(m.newDb);
        // Messages are matched by number. With 1, 2, 3 before and 2, 3, 4 after, where 3 has new
        // content, the result is one changed, one added and one removed.
        for (const auto& [number, message] : m.after) {
            auto b = m.before.find(number);
            if (b == m.before.end()) {
                ++m.added;
            } else if (!msgdb::SameMessage(b->second, message)) {
                ++m.changed;
            }
        }
        for (const auto& [number, message] : m.before) m.removed += m.after.count(number) == 0;
        result_.messagesDiffer = m.changed + m.added + m.removed != 0;
        // The check below needs a source and an installed message.dat to set against each other,
        // and is skipped when the messages do not differ from OLD's.
        if (!result_.messagesDiffer || !m.hasSource || !new_.files.count("message.dat")) return;
        std::map<std::int32_t, msgdb::Message> installed = msgdb::Messages(InstalledDatabase(new_));
        // The sizes must match first, because this form of std::equal reads as far into the second
        // range as the first one goes. Both maps are sorted by number, so equal databases line up
        // pair by pair.
        bool same = installed.size() == m.after.size() &&
                    std::equal(installed.begin(), installed.end(), m.after.begin(), [](const auto& a, const auto& b) {
                        return a.first == b.first && msgdb::SameMessage(a.second, b.second);
                    });
        if (!same) {
            result_.problems.push_back(
                "NEW's message.dat and message.str are not what its message.txt compiles to; "
                "compile it with orvex-msg compile");
        }
    }

    const Install& old_;
    const Install& new_;
    Comparison result_;
};

}  // namespace

// Matches the whole key, so only files at the top of an install qualify: data\message.dat is
// compared like any other file.
bool IsPatchOwnFile(const std::string& key) { return kNotCompared.count(key) || kMessageFiles.count(key); }

Comparison CompareInstalls(const Install& oldInstall, const Install& newInstall) {
    return Comparer(oldInstall, newInstall).Run();
}

// Follows the order of the comparison, with the message database last. No lines come back when
// nothing differs, but problems are not shown here, so an empty list alone does not prove the
// installs equal.
std::vector<std::string> DifferenceLines(const Comparison& comparison) {
    std::vector<std::string> lines;
    for (const FileDifference& d : comparison.files) {
        if (!d.byEntries) {
            const char* kind = d.change == Change::kAdded ? "new" : d.change == Change::kRemoved ? "removed" : "changed";
            lines.push_back(d.name + " (" + kind + ")");
            continue;
        }
        std::string text;
        for (const EntryDifference& e : d.entries) {
            const char* kind = e.change == Change::kAdded ? "added" : e.change == Change::kRemoved ? "removed" : "changed";
            text += (text.empty() ? "" : ", ") + e.name + " " + kind;
        }
        lines.push_back(d.name + ": " + text);
    }
    if (comparison.messagesDiffer) {
        const MessageDifference& m = comparison.messages;
        lines.push_back("message database: " + std::to_string(m.changed) + " changed, " + std::to_string(m.added) +
                        " added, " + std::to_string(m.removed) + " removed");
    }
    return lines;
}

// The buffer is resized before the file is checked, so after false it still has the span's size
// but not its content. An empty span succeeds if the file opens and the seek works.
bool ReadSpan(const Span& span, Bytes* data) {
    File f = Open(span.path);
    data->resize(static_cast<std::size_t>(span.size));
    return f && Seek(f.get(), span.offset) && std::fread(data->data(), 1, data->size(), f.get()) == data->size();
}

}  // namespace maker
