#include "xfile/buffered_file.h"

#include "base/text_util.h"
#include "xfile/file_io.h"
#include "xfile/xmem.h"

#include <cstring>

namespace {

constexpr std::int32_t kRecordSize = static_cast<std::int32_t>(sizeof(BufferedFile));

bool SeekTo(BufferedFile* file, std::int32_t offset) {
    return FileCalls.SetFilePointer(file->handle, offset, nullptr, FILE_BEGIN) !=
           INVALID_SET_FILE_POINTER;
}

// Writes n bytes at the file end. True only when every byte went out.
bool SpillToFile(BufferedFile* file, const std::uint8_t* data, std::int32_t n) {
    if (!SeekTo(file, file->fileEnd)) return false;
    DWORD written = 0;
    if (!FileCalls.WriteFile(file->handle, data, static_cast<DWORD>(n), &written, nullptr)) {
        return false;
    }
    if (written != static_cast<DWORD>(n)) return false;
    file->fileEnd += n;
    return true;
}

// Pulls the whole queue into memory: the unread bytes to the buffer's start,
// the spilled ones right behind them. The file is empty again afterwards.
// False when the spilled bytes could not be read back; the queue is then
// still intact (unread bytes at the start, spilled ones in the file).
bool Compact(BufferedFile* file, std::int32_t unread, std::int32_t pending) {
    std::memmove(file->buffer, file->buffer + file->readPos, static_cast<std::size_t>(unread));
    file->readPos = 0;
    file->fill = unread;
    if (pending > 0) {
        if (!SeekTo(file, file->fileReadOff)) return false;
        DWORD got = 0;
        if (!FileCalls.ReadFile(file->handle, file->buffer + unread, static_cast<DWORD>(pending),
                                &got, nullptr) ||
            got != static_cast<DWORD>(pending)) {
            return false;
        }
    }
    file->fill += pending;
    file->fileEnd = 0;
    file->fileReadOff = 0;
    return true;
}

// Reads the next chunk of spilled bytes into the buffer's start. Returns the
// bytes obtained.
std::int32_t Refill(BufferedFile* file) {
    std::int32_t pending = file->fileEnd - file->fileReadOff;
    std::int32_t chunk = pending < file->capacity ? pending : file->capacity;
    DWORD got = 0;
    if (chunk > 0 && SeekTo(file, file->fileReadOff)) {
        if (!ReadFileRetry(file->handle, file->buffer, static_cast<DWORD>(chunk), &got, nullptr) ||
            got > static_cast<DWORD>(chunk)) {
            got = 0;
        }
    }
    std::int32_t obtained = static_cast<std::int32_t>(got);
    file->fill = obtained;
    file->readPos = 0;
    file->fileReadOff += obtained;
    if (file->fileReadOff >= file->fileEnd) {
        file->fileReadOff = 0;
        file->fileEnd = 0;
    }
    return obtained;
}

}  // namespace

BufferedFile* BufferedFileCreate(const char* path, std::int32_t size) {
    if (path == nullptr || size < 1 || size > INT32_MAX - kRecordSize) return nullptr;
    if (std::strlen(path) >= static_cast<std::size_t>(kBufferedFileNameSize)) return nullptr;
    auto* file = static_cast<BufferedFile*>(XmemAlloc(kRecordSize + size));
    if (file == nullptr) return nullptr;
    orvex::CopyText(file->name, sizeof file->name, path);
    file->handle = OpenFileRetry(file->name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file->handle == INVALID_HANDLE_VALUE) {
        XmemFree(file);
        return nullptr;
    }
    file->capacity = size;
    file->fill = 0;
    file->readPos = 0;
    file->fileEnd = 0;
    file->fileReadOff = 0;
    file->buffer = reinterpret_cast<std::uint8_t*>(file) + kRecordSize;
    return file;
}

std::int32_t BufferedFileWrite(BufferedFile* file, const void* data, std::int32_t n) {
    if (file == nullptr || data == nullptr || n <= 0) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::int32_t unread = file->fill - file->readPos;
    std::int32_t pending = file->fileEnd - file->fileReadOff;

    // Pull the spilled bytes back only when that leaves more than a third of
    // the buffer free, so the copy is not repeated for small gains.
    if (file->capacity / 3 < file->capacity - unread - pending) {
        if (!Compact(file, unread, pending)) return 0;
        pending = 0;
    }

    // With bytes waiting in the file, new ones must queue up behind them.
    if (pending > 0) return SpillToFile(file, bytes, n) ? n : 0;

    std::int32_t room = file->capacity - file->fill;
    std::int32_t buffered = n < room ? n : room;
    std::memcpy(file->buffer + file->fill, bytes, static_cast<std::size_t>(buffered));
    file->fill += buffered;
    std::int32_t rest = n - buffered;
    if (rest == 0) return buffered;
    return SpillToFile(file, bytes + buffered, rest) ? n : buffered;
}

std::int32_t BufferedFileRead(BufferedFile* file, void* destination, std::int32_t n) {
    if (file == nullptr || destination == nullptr || n <= 0) return 0;
    auto* out = static_cast<std::uint8_t*>(destination);
    std::int32_t delivered = 0;
    while (n > 0) {
        std::int32_t unread = file->fill - file->readPos;
        std::int32_t take = n < unread ? n : unread;
        std::memcpy(out + delivered, file->buffer + file->readPos, static_cast<std::size_t>(take));
        file->readPos += take;
        delivered += take;
        n -= take;
        if (file->fill > file->readPos) continue;
        // The buffer ran dry (possibly just now, exactly): read ahead the
        // next chunk of the file.
        if (Refill(file) == 0) break;
    }
    return delivered;
}

std::int32_t BufferedFileClose(BufferedFile* file) {
    if (file == nullptr) return 0;
    FileCalls.CloseHandle(file->handle);
    FileCalls.DeleteFileA(file->name);
    XmemFree(file);
    return 0;
}
