#include "paths/named_streams.h"

#include "base/status.h"
#include "base/text_util.h"
#include "paths/path_config.h"

#include <cstdio>

namespace {

// How often StreamCreate tries again while the archive answers that its
// first free slot was extracted. Only a change in how the name resolves can
// change that answer, so a few attempts are plenty; then the archive counts
// as having no free slot.
constexpr int kCreateAttempts = 3;

}  // namespace

std::int32_t StreamOpen(char* name, std::int32_t mode, XStream** out) {
    *out = nullptr;
    std::int32_t r = ResolveName(name);
    char path[kResolvedPathSize];
    if (!orvex::CopyText(path, sizeof path, ResolvedPath)) return kXfOpenFailed;
    if (r > 0) return OpenArchiveEntry(path, name, mode, out);
    return OpenPlainStream(path, name, mode, out);
}

std::int32_t StreamCreate(char* name, std::int32_t mode, XStream** out, const char* archivePath,
                          std::int16_t extractState) {
    *out = nullptr;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::int32_t r = 1;
        const char* target = archivePath;
        if (!archivePath || archivePath[0] == '\0') {
            r = ResolveName(name);
            target = ResolvedPath;
        }
        char work[kResolvedPathSize];
        if (!orvex::CopyText(work, sizeof work, target)) return kXfCreateFailed;

        if (r > 0) {
            std::int32_t result = CreateArchiveEntry(work, name, out, extractState);
            if (result == kXfSlotExtracted) continue;
            return result;
        }
        return CreatePlainStream(work, name, mode, out);
    }
    return kXfNoFreeSlot;
}

XStream* OpenStreamOrComplain(char* name) {
    XStream* stream = nullptr;
    std::int32_t r = StreamOpen(name, kStreamModeRead, &stream);
    if (r < 0) {
        char caption[40];
        orvex::FormatText(caption, sizeof caption, "Can't open file(%d):", static_cast<int>(r));
        ShowErrorBox(name, caption);
    }
    return stream;
}
