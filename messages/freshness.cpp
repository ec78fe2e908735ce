/*
 * Decides whether the message database needs compiling by comparing two file times read through
 * the stream layer. Each query closes its stream before returning, so neither file is held open
 * here when CompileMessages starts.
 */
#include "messages/freshness.h"

#include "base/text_util.h"
#include "messages/messages.h"
#include "paths/named_streams.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"

namespace {

constexpr char kDatabaseName[] = "message.dat";
constexpr char kSourceName[] = "message.txt";

}  // namespace

std::int32_t GetNamedFileTime(const char* name, FILETIME* time, std::uint8_t kind) {
    // The stream layer trims and lower-cases the name in place.
    char streamName[kResolvedPathSize];
    XStream* stream = nullptr;
    std::int32_t opened = orvex::CopyText(streamName, sizeof streamName, name)
                              ? StreamOpen(streamName, kStreamModeRead, &stream)
                              : kXfOpenFailed;
    if (opened < 0) {
        *time = FILETIME{};
        return opened;
    }
    std::int32_t result = 1;
    if (kind >= kCreationTime && kind <= kLastWriteTime) {
        // GetFileTime takes creation, access and write pointers in that order and skips null ones;
        // kind 3 therefore fills only wanted[2].
        FILETIME* wanted[3] = {nullptr, nullptr, nullptr};
        wanted[kind - 1] = time;
        if (!FileCalls.GetFileTime(StreamHandle(stream), wanted[0], wanted[1], wanted[2])) {
            *time = FILETIME{};
            result = kXfReadFailed;
        }
    }
    StreamClose(stream);
    return result;
}

std::int32_t RefreshMessages() {
    FILETIME database, source;
    // A failed time query also lands here, not just a failed open.
    if (GetNamedFileTime(kDatabaseName, &database, kCreationTime) < 0) return CompileMessages();
    // Without a source time there is nothing to compare with.
    if (GetNamedFileTime(kSourceName, &source, kLastWriteTime) < 0) return 1;
    // Equal times give 0 and so compile again.
    if (CompareFileTime(&database, &source) > 0) return 1;
    return CompileMessages();
}
