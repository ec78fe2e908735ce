// The change list's writer, for the tools and the tests: kept out of the
// reader's file so that the installer links none of the standard library's
// containers.
#include "payload/change_list.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace payload {
namespace {

class TextArea {
public:
    // Offset of text in the area, added once; 0 for the empty text.
    std::uint32_t Add(const std::string& text) {
        if (text.empty()) return 0;
        auto found = offsets_.find(text);
        if (found != offsets_.end()) return found->second;
        std::uint32_t offset = static_cast<std::uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0);
        offsets_.emplace(text, offset);
        return offset;
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    // The area begins with one NUL, so that no text but the empty one is at 0.
    std::vector<std::uint8_t> bytes_{0};
    std::map<std::string, std::uint32_t> offsets_;
};

void PutVersion(const std::string& text, char (&field)[kVersionTextSize]) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

template <typename Record>
void Append(std::vector<std::uint8_t>* out, const Record& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    out->insert(out->end(), bytes, bytes + sizeof record);
}

}  // namespace

std::vector<std::uint8_t> WriteChangeList(const std::string& fromVersion, const std::string& toVersion,
                                          std::vector<ListedChange> changes) {
    std::stable_sort(changes.begin(), changes.end(), [](const ListedChange& a, const ListedChange& b) {
        return CompareChangeKeys(a.kind, a.path.c_str(), a.entry.c_str(), b.kind, b.path.c_str(),
                                 b.entry.c_str()) < 0;
    });
    TextArea text;
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> states;
    std::uint32_t stateCount = 0;
    for (const ListedChange& change : changes) {
        ChangeRecord record{};
        record.kind = static_cast<std::uint8_t>(change.kind);
        record.newPresent = change.newState.present ? 1 : 0;
        record.oldStateCount = static_cast<std::uint16_t>(change.oldStates.size());
        record.firstOldState = stateCount;
        record.pathOffset = text.Add(change.path);
        record.pathLength = static_cast<std::uint16_t>(change.path.size());
        record.entryOffset = text.Add(change.entry);
        record.entryLength = static_cast<std::uint16_t>(change.entry.size());
        record.newSize = change.newState.size;
        std::memcpy(record.newHash, change.newState.hash.bytes, sizeof record.newHash);
        Append(&records, record);
        for (const ListedOldState& old : change.oldStates) {
            OldStateRecord state{};
            state.present = old.state.present ? 1 : 0;
            state.source = static_cast<std::uint8_t>(old.source);
            const std::string& first = old.source == ContentSource::kGameEntry ? old.sourceArchive : old.item;
            state.sourceOffset = text.Add(first);
            state.sourceLength = static_cast<std::uint16_t>(first.size());
            state.sourceEntryOffset = text.Add(old.sourceEntry);
            state.sourceEntryLength = static_cast<std::uint16_t>(old.sourceEntry.size());
            state.size = old.state.size;
            std::memcpy(state.hash, old.state.hash.bytes, sizeof state.hash);
            Append(&states, state);
            ++stateCount;
        }
    }
    ChangeListHeader header{};
    std::memcpy(header.magic, kChangeListMagic, sizeof header.magic);
    header.version = kChangeListVersion;
    header.changeCount = static_cast<std::uint32_t>(changes.size());
    header.oldStateCount = stateCount;
    header.textLength = static_cast<std::uint32_t>(text.Bytes().size());
    PutVersion(fromVersion, header.fromVersion);
    PutVersion(toVersion, header.toVersion);
    std::vector<std::uint8_t> out;
    Append(&out, header);
    out.insert(out.end(), records.begin(), records.end());
    out.insert(out.end(), states.begin(), states.end());
    out.insert(out.end(), text.Bytes().begin(), text.Bytes().end());
    return out;
}

}  // namespace payload
