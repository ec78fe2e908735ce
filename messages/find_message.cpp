// Lookup of one message in message.dat, with the fallback message.
#include "messages/messages.h"

#include "messages/message_lookup.h"

#include "base/text_util.h"
#include "paths/named_streams.h"
#include "paths/path_config.h"

#include <cstdint>
#include <cstring>

namespace {

// Reads slot number into *slot, zero where nothing was read. A slot beyond
// what the file can address reads as nothing.
std::int32_t ReadSlot(XStream* stream, std::int32_t number, MessageRecord* slot) {
    std::memset(slot, 0, sizeof *slot);
    std::int64_t offset = static_cast<std::int64_t>(number) * kMessageRecordSize;
    if (offset > INT32_MAX) return 0;
    if (StreamSeek(stream, static_cast<std::int32_t>(offset), kSeekEntryStart) < 0) return 0;
    return StreamRead(stream, slot, kMessageRecordSize);
}

}  // namespace

bool BuildMessagePath(char* path, std::size_t size, const char* name) {
    if (orvex::CopyText(path, size, HdDir) && orvex::AppendText(path, size, name)) return true;
    path[0] = '\0';
    return false;
}

std::int32_t FindMessageRecord(std::int32_t* number, MessageRecord* record) {
    if (*number < 1) return 0;
    char path[kResolvedPathSize];
    if (!BuildMessagePath(path, sizeof path, "message.dat")) return 0;
    XStream* stream = nullptr;
    if (StreamOpen(path, kStreamModeRead, &stream) < 0) return 0;
    std::int32_t found = LookUpMessage(number, record, [stream](std::int32_t n, MessageRecord* slot) {
        return ReadSlot(stream, n, slot);
    });
    StreamClose(stream);
    return found;
}
