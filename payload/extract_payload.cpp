// Extraction of the payload area into the game folder: each entry's data is
// descrambled block by block where it lies and written from there, so no
// second buffer is needed.
#include "payload/payload.h"

#include "base/change_report.h"
#include "base/disk_space.h"
#include "base/run_log.h"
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

// The entry's target as a box names it: folder and name, cut to fit.
void DisplayPath(char (&text)[kPathSize], const char* folder, const payload::PayloadEntry* entry) {
    char name[payload::kNameSize + 1];
    orvex::CutText(name, sizeof name, entry->name);
    orvex::CutText(text, sizeof text, folder);
    std::size_t have = std::strlen(text);
    orvex::CutText(text + have, sizeof text - have, name);
}

// Builds folder + name into path, refusing names that would leave the folder
// and paths that do not fit; a refusal is told as a failed change.
bool BuildTargetPath(char (&path)[kPathSize], const char* folder, const payload::PayloadEntry* entry) {
    const void* nul = std::memchr(entry->name, '\0', payload::kNameSize);
    DWORD refusal = NO_ERROR;
    if (nul == nullptr) {
        DisplayPath(path, folder, entry);
        ReportChangeFailure(path, kDamagedReason);  // a name must end within its field
        return false;
    }
    std::size_t length = static_cast<const char*>(nul) - entry->name;
    if (payload::NameProblem(entry->name, length) != nullptr) {
        refusal = ERROR_BAD_PATHNAME;
    } else if (!orvex::CopyText(path, kPathSize, folder) || !orvex::AppendText(path, kPathSize, entry->name)) {
        refusal = ERROR_FILENAME_EXCED_RANGE;
    }
    if (refusal == NO_ERROR) return true;
    DisplayPath(path, folder, entry);
    ReportSystemFailure(path, refusal);
    return false;
}

// Creates the target; while another program holds it the user may choose
// Retry. INVALID_HANDLE_VALUE when the file has failed (told and counted).
HANDLE CreateTarget(const char* path) {
    for (;;) {
        HANDLE file = PayloadFiles.CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        DWORD error = GetLastError();
        if (!RetryHeldFile(path, error != NO_ERROR ? error : ERROR_OPEN_FAILED)) return INVALID_HANDLE_VALUE;
    }
}

// Descrambles and writes the entry's data at data, counting its size field
// down to 0 as it goes. NO_ERROR, or the error of the write that failed; a
// short write means that the disk had no room for the rest.
DWORD WriteEntryData(HANDLE file, std::uint8_t* sizeField, std::uint8_t* data, std::size_t keyLength) {
    std::int32_t left = ReadSize(sizeField);
    while (left > 0) {
        std::int32_t n = left >= static_cast<std::int32_t>(payload::kBlockSize)
                             ? static_cast<std::int32_t>(payload::kBlockSize)
                             : left;
        payload::ScrambleBlock(data, static_cast<std::size_t>(n), PayloadKey, keyLength);
        DWORD written = 0;
        if (!PayloadFiles.WriteFile(file, data, static_cast<DWORD>(n), &written, nullptr)) {
            DWORD error = GetLastError();
            return error != NO_ERROR ? error : ERROR_WRITE_FAULT;
        }
        if (written != static_cast<DWORD>(n)) return ERROR_DISK_FULL;
        left -= n;
        WriteSize(sizeField, left);
        data += n;
    }
    return NO_ERROR;
}

}  // namespace

std::uint64_t PayloadAreaSpaceNeeded(std::uint32_t clusterSize) {
    const auto* area = reinterpret_cast<const std::uint8_t*>(PayloadArea.bytes);
    std::uint64_t need = 0;
    std::size_t pos = 0;
    while (area[pos] != static_cast<std::uint8_t>(payload::kFiller) &&
           pos + sizeof(payload::PayloadEntry) <= payload::kMaxEntriesSize) {
        std::int32_t size = ReadSize(area + pos + offsetof(payload::PayloadEntry, size));
        std::size_t room = payload::kMaxEntriesSize - (pos + sizeof(payload::PayloadEntry));
        if (size < 0 || static_cast<std::size_t>(size) > room) break;
        need += ClusterRounded(static_cast<std::uint64_t>(size), clusterSize);
        pos += sizeof(payload::PayloadEntry) + static_cast<std::size_t>(size);
    }
    return need;
}

std::int32_t ExtractPayload(const char* folder) {
    auto* area = reinterpret_cast<std::uint8_t*>(PayloadArea.bytes);
    const std::size_t keyLength = std::strlen(PayloadKey);
    std::int32_t result = 1;  // an area without entries has nothing that failed
    std::size_t pos = 0;

    // Every entry ends at or before kMaxEntriesSize, so area[pos] is always
    // inside the area; anything that would reach beyond is damage.
    // Each entry is one change of the run: written, or told and counted as
    // failed.
    while (area[pos] != static_cast<std::uint8_t>(payload::kFiller)) {
        char path[kPathSize];
        const auto* entry = reinterpret_cast<const payload::PayloadEntry*>(area + pos);
        if (pos + sizeof(payload::PayloadEntry) > payload::kMaxEntriesSize) {
            ReportChangeFailure(folder, kDamagedReason);  // not even a whole entry is left
            return kFailed;
        }
        std::uint8_t* sizeField = area + pos + offsetof(payload::PayloadEntry, size);
        std::uint8_t* data = area + pos + sizeof(payload::PayloadEntry);
        std::int32_t size = ReadSize(sizeField);
        if (size < 0 ||
            static_cast<std::size_t>(size) > payload::kMaxEntriesSize - (pos + sizeof(payload::PayloadEntry))) {
            DisplayPath(path, folder, entry);
            ReportChangeFailure(path, kDamagedReason);
            return kFailed;
        }

        if (!BuildTargetPath(path, folder, entry)) return kFailed;
        HANDLE file = CreateTarget(path);
        if (file == INVALID_HANDLE_VALUE) return kFailed;

        DWORD error = WriteEntryData(file, sizeField, data, keyLength);
        result = PayloadFiles.CloseHandle(file) ? 1 : 0;
        if (error != NO_ERROR) {
            ReportSystemFailure(path, error);
            return kFailed;
        }
        CountChangeMade();
        LogEvent("payload file %s: %ld bytes written", path, static_cast<long>(size));
        pos += sizeof(payload::PayloadEntry) + static_cast<std::size_t>(size);
    }
    return result;
}
