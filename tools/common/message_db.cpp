/*
 * Runs the message compiler and the lookup on byte vectors in place of files. Compile fills the
 * record, text and error outputs; LookUp and Messages read fixed-size records from dat, and
 * DisplayLines follows a record's firstLine into str. Messages clears firstLine afterwards, so
 * SameMessage can compare messages stored at different places.
 */
#include "tools/common/message_db.h"

#include "messages/message_compiler_core.h"
#include "messages/message_lookup.h"

#include <algorithm>
#include <cstring>

namespace msgdb {

namespace {

// An output in memory: a seek past the end and a write there leave zeros
// in the gap, as a file does.
class MemoryOutput : public MessageOutput {
public:
    explicit MemoryOutput(Bytes* bytes) : bytes_(bytes) {}
    // The vector grows but never shrinks, so a write after seeking back overwrites in place. With
    // 4 bytes held and the position at 10, writing 3 gives 13 bytes, 4 to 9 being zero.
    std::int32_t Write(const void* data, std::int32_t count) override {
        if (count <= 0) return 0;
        std::size_t end = pos_ + static_cast<std::size_t>(count);
        if (bytes_->size() < end) bytes_->resize(end, 0);
        std::memcpy(bytes_->data() + pos_, data, static_cast<std::size_t>(count));
        pos_ = end;
        return count;
    }
    std::int32_t Seek(std::int32_t offset) override {
        if (offset < 0) return -4;
        pos_ = static_cast<std::size_t>(offset);
        return offset;
    }

private:
    // Not owned; the vector must outlive this object.
    Bytes* bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

Database Compile(const Bytes& source) {
    Database db;
    Bytes err;
    MemoryOutput dat(&db.dat), str(&db.str), report(&err);
    CompileMessageSource(source.data(), source.size(), &dat, &str, &report);
    db.err.assign(err.begin(), err.end());
    return db;
}

bool LookUp(const Database& db, std::int32_t* number, MessageRecord* record) {
    return LookUpMessage(number, record, [&db](std::int32_t n, MessageRecord* slot) {
        std::memset(slot, 0, sizeof *slot);
        std::uint64_t offset = static_cast<std::uint64_t>(n) * kMessageRecordSize;
        // A negative number wraps to a huge offset and ends here too, as zero bytes read.
        if (offset >= db.dat.size()) return 0;
        std::size_t n_read = std::min<std::size_t>(kMessageRecordSize, db.dat.size() - offset);
        std::memcpy(slot, db.dat.data() + offset, n_read);
        return static_cast<std::int32_t>(n_read);
    });
}

// On failure the lines read before the missing one stay in the list, and Messages keeps such a
// message with those lines.
bool DisplayLines(const Database& db, const MessageRecord& record, std::vector<std::string>* lines,
                  std::string* problem) {
    lines->clear();
    for (int i = 0; i < record.lineCount; ++i) {
        std::uint64_t index = static_cast<std::uint64_t>(static_cast<std::uint32_t>(record.firstLine)) + i;
        std::uint64_t offset = index * kMessageLineSize;
        if (record.firstLine < 0 || offset + kMessageLineSize > db.str.size()) {
            *problem = "message.str ends before line " + std::to_string(index);
            return false;
        }
        MessageLine line;
        std::memcpy(&line, db.str.data() + offset, sizeof line);
        // Text that fills the whole field has no terminator, so the length is bounded.
        lines->emplace_back(line.text, strnlen(line.text, sizeof line.text));
    }
    return true;
}

std::map<std::int32_t, Message> Messages(const Database& db) {
    std::map<std::int32_t, Message> messages;
    std::size_t slots = db.dat.size() / kMessageRecordSize;
    // Slot 0 is skipped, and the division drops a partial record at the end.
    for (std::size_t n = 1; n < slots; ++n) {
        Message m;
        std::memcpy(&m.record, db.dat.data() + n * kMessageRecordSize, sizeof m.record);
        if (!SlotHoldsMessage(m.record, kMessageRecordSize, static_cast<std::int32_t>(n))) continue;
        std::string problem;
        DisplayLines(db, m.record, &m.lines, &problem);
        // Must follow DisplayLines, which needs the real index.
        m.record.firstLine = 0;
        messages[static_cast<std::int32_t>(n)] = m;
    }
    return messages;
}

bool SameMessage(const Message& a, const Message& b) {
    return std::memcmp(&a.record, &b.record, sizeof a.record) == 0 && a.lines == b.lines;
}

}  // namespace msgdb
