// The benchmarks' archive: a header and `entries` entries of entrySize bytes
// behind it, one after another, entry i all of one letter.
// nameEntry(slotName, i) writes the name of entry i into its slot.
#pragma once

#include "xfile/xfile.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

template <typename NameEntry>
bool WriteFillerArchive(const char* path, int entries, std::int32_t entrySize, NameEntry nameEntry) {
    static XFileHeader header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.signature, kXFileSignature, sizeof header.signature);
    for (int i = 0; i < entries; ++i) {
        XFileSlot& slot = header.slots[i];
        nameEntry(slot.name, i);
        slot.mode = kModeCreatedEntry;
        slot.size = entrySize;
        slot.start = kXFileHeaderSize + i * entrySize;
        slot.extractState = kExtractDone;
    }
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    auto writeWhole = [file](const void* data, DWORD size) {
        DWORD written = 0;
        return WriteFile(file, data, size, &written, nullptr) && written == size;
    };
    bool ok = writeWhole(&header, sizeof header);
    std::vector<char> block(static_cast<std::size_t>(entrySize));
    for (int i = 0; ok && i < entries; ++i) {
        std::memset(block.data(), 'a' + i % 26, block.size());
        ok = writeWhole(block.data(), static_cast<DWORD>(block.size()));
    }
    return CloseHandle(file) && ok;
}

}  // namespace bench
