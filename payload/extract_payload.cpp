// Extraction of the payload area into the game folder: each entry's data is
// descrambled block by block where it lies and written from there, so no
// second buffer is needed.
#include "payload/payload.h"

#include "base/text_util.h"

#include <cstring>

PayloadFileCalls PayloadFiles = {CreateFileA, WriteFile, CloseHandle};

void RestorePayloadFileCalls() { PayloadFiles = {CreateFileA, WriteFile, CloseHandle}; }

namespace {

constexpr std::size_t kPathSize = 256;  // 255 characters and the NUL
constexpr std::int32_t kFailed = -1;

std::int32_t ReadSize(const std::uint8_t* field) {
    std::int32_t size;
    std::memcpy(&size, field, sizeof size);
    return size;
}

void WriteSize(std::uint8_t* field, std::int32_t size) { std::memcpy(field, &size, sizeof size); }

// Builds folder + name into path, refusing names that would leave the folder
// and paths that do not fit.
bool BuildTargetPath(char (&path)[kPathSize], const char* folder, const payload::PayloadEntry* entry) {
    const void* nul = std::memchr(entry->name, '\0', payload::kNameSize);
    if (nul == nullptr) return false;  // damaged: a name must end within its field
    std::size_t length = static_cast<const char*>(nul) - entry->name;
    if (payload::NameProblem(entry->name, length) != nullptr) return false;
    return orvex::CopyText(path, kPathSize, folder) && orvex::AppendText(path, kPathSize, entry->name);
}

// Descrambles and writes the entry's data at data, counting its size field
// down to 0 as it goes. False when a write fails or is short.
bool WriteEntryData(HANDLE file, std::uint8_t* sizeField, std::uint8_t* data, std::size_t keyLength) {
    std::int32_t left = ReadSize(sizeField);
    while (left > 0) {
        std::int32_t n = left >= static_cast<std::int32_t>(payload::kBlockSize)
                             ? static_cast<std::int32_t>(payload::kBlockSize)
                             : left;
        payload::ScrambleBlock(data, static_cast<std::size_t>(n), PayloadKey, keyLength);
        DWORD written = 0;
        if (!PayloadFiles.WriteFile(file, data, static_cast<DWORD>(n), &written, nullptr) ||
            written != static_cast<DWORD>(n)) {
            return false;
        }
        left -= n;
        WriteSize(sizeField, left);
        data += n;
    }
    return true;
}

}  // namespace

std::int32_t ExtractPayload(const char* folder) {
    auto* area = reinterpret_cast<std::uint8_t*>(PayloadArea.bytes);
    const std::size_t keyLength = std::strlen(PayloadKey);
    std::int32_t result = 1;  // an area without entries has nothing that failed
    std::size_t pos = 0;

    // Every entry ends at or before kMaxEntriesSize, so area[pos] is always
    // inside the area; anything that would reach beyond is damage.
    while (area[pos] != static_cast<std::uint8_t>(payload::kFiller)) {
        if (pos + sizeof(payload::PayloadEntry) > payload::kMaxEntriesSize) return kFailed;
        const auto* entry = reinterpret_cast<const payload::PayloadEntry*>(area + pos);
        std::uint8_t* sizeField = area + pos + offsetof(payload::PayloadEntry, size);
        std::uint8_t* data = area + pos + sizeof(payload::PayloadEntry);
        std::int32_t size = ReadSize(sizeField);
        if (size < 0 ||
            static_cast<std::size_t>(size) > payload::kMaxEntriesSize - (pos + sizeof(payload::PayloadEntry))) {
            return kFailed;
        }

        char path[kPathSize];
        if (!BuildTargetPath(path, folder, entry)) return kFailed;
        HANDLE file = PayloadFiles.CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return kFailed;

        bool written = WriteEntryData(file, sizeField, data, keyLength);
        result = PayloadFiles.CloseHandle(file) ? 1 : 0;
        if (!written) return kFailed;
        pos += sizeof(payload::PayloadEntry) + static_cast<std::size_t>(size);
    }
    return result;
}
