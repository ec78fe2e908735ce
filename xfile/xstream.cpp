#include "xfile/xstream.h"

#include "base/text_util.h"
#include "xfile/file_io.h"
#include "xfile/xmem.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;  // offsets are signed 32-bit

HANDLE HandleOf(const XStream* stream) { return static_cast<HANDLE>(StreamHandle(stream)); }

XFileHeader* OwnerOf(const XStream* stream) {
    return reinterpret_cast<XFileHeader*>(static_cast<std::uintptr_t>(stream->owner));
}

bool IsOpen(const XStream* stream) { return stream && (stream->openFlags & kSlotOpen); }

std::int64_t BytesLeft(const XStream* stream) {
    std::int64_t left = static_cast<std::int64_t>(stream->size) -
                        (static_cast<std::int64_t>(stream->pos) - stream->start);
    return left < 0 ? 0 : left;
}

// How far writes to an entry may run: up to the first byte of a later entry
// in the archive file, so that neither growth nor a damaged size makes them
// overwrite another entry. An empty entry at the same offset owns no bytes
// and does not count.
std::int64_t NextEntryStart(const XStream* stream) {
    const XFileHeader* header = OwnerOf(stream);
    std::int64_t limit = kMaxOffset;
    for (const XFileSlot& other : header->slots) {
        if (&other == stream || other.name[0] == '\0') continue;
        bool later = other.start > stream->start || (other.start == stream->start && other.size > 0);
        if (later && other.start < limit) limit = other.start;
    }
    return limit;
}

// Puts the shared archive handle at the stream's position unless the last
// operation on the archive left it there.
bool SeekShared(XStream* stream) {
    XFileHeader* header = OwnerOf(stream);
    if (header->cachedPos == stream->pos) return true;
    DWORD at = FileCalls.SetFilePointer(HandleOf(stream), stream->pos, nullptr, FILE_BEGIN);
    if (at == INVALID_SET_FILE_POINTER) {
        header->cachedPos = -1;
        return false;
    }
    header->cachedPos = stream->pos;
    return true;
}

// After a failed transfer the handle may stand anywhere: an archive forgets
// where it is (-1 is no position a transfer uses), a plain file is put back.
void AfterFailure(XStream* stream) {
    if (stream->owner) {
        OwnerOf(stream)->cachedPos = -1;
    } else {
        FileCalls.SetFilePointer(HandleOf(stream), stream->pos, nullptr, FILE_BEGIN);
    }
}

// Bytes an archived entry may write at its position, which lies inside the
// archive's entry area (-1 when the file's size cannot be taken): never into
// a later entry's bytes, and without the growth bit only over bytes of the
// entry that the file holds (a damaged size or start never makes it grow).
std::int32_t WriteRoom(const XStream* stream, bool growth) {
    std::int64_t pos = stream->pos;
    std::int64_t room = NextEntryStart(stream) - pos;
    if (!growth) {
        DWORD fileSize = FileCalls.GetFileSize(HandleOf(stream), nullptr);
        if (fileSize == INVALID_FILE_SIZE) return -1;
        room = std::min(room, std::min(BytesLeft(stream), static_cast<std::int64_t>(fileSize) - pos));
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min(room, kMaxOffset)));
}

std::int32_t Clamp(std::int64_t count, std::int64_t room, std::int32_t pos) {
    if (room < count) count = room;
    if (count > kMaxOffset - pos) count = kMaxOffset - pos;
    return count < 0 ? 0 : static_cast<std::int32_t>(count);
}

XStream* NewPlainRecord(const char* name, HANDLE file, std::int32_t mode, std::int32_t size) {
    auto* stream = static_cast<XStream*>(XmemAlloc(kXFileSlotSize));
    if (!stream) return nullptr;
    std::memset(stream, 0, sizeof *stream);
    orvex::CutText(stream->name, sizeof stream->name, name);  // a label only
    stream->handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(file));
    stream->mode = static_cast<std::uint32_t>(mode);
    stream->size = size;
    stream->openFlags = kSlotOpen;
    return stream;
}

}  // namespace

std::int32_t OpenPlainStream(const char* path, const char* name, std::int32_t mode, XStream** out) {
    *out = nullptr;
    HANDLE file = OpenFileRetry(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kXfOpenFailed;
    DWORD size = FileCalls.GetFileSize(file, nullptr);
    if (size > static_cast<DWORD>(kMaxOffset)) {  // INVALID_FILE_SIZE included
        FileCalls.CloseHandle(file);
        return kXfOpenFailed;
    }
    XStream* stream = NewPlainRecord(name, file, mode, static_cast<std::int32_t>(size));
    if (!stream) {
        FileCalls.CloseHandle(file);
        return kXfNoMemory;
    }
    *out = stream;
    return kXfOk;
}

std::int32_t CreatePlainStream(const char* path, const char* name, std::int32_t mode, XStream** out) {
    *out = nullptr;
    HANDLE file = OpenFileRetry(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kXfCreateFailed;
    XStream* stream = NewPlainRecord(name, file, mode | static_cast<std::int32_t>(kModeGrowth),
                                     static_cast<std::int32_t>(FileCalls.GetFileSize(file, nullptr)));
    if (!stream) {
        FileCalls.CloseHandle(file);
        return kXfNoMemory;
    }
    FileCalls.SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    *out = stream;
    return kXfPlainFile;
}

std::int32_t StreamRead(XStream* stream, void* buffer, std::int32_t count) {
    if (!IsOpen(stream)) return kXfNotOpen;
    if (count < 0) count = 0;
    if (stream->owner) {
        // Nothing of the file lies before its first byte (a damaged start).
        if (stream->pos < 0) return 0;
        count = Clamp(count, BytesLeft(stream), stream->pos);
        if (!SeekShared(stream)) return kXfReadFailed;
    }
    DWORD got = 0;
    if (!ReadFileRetry(HandleOf(stream), buffer, static_cast<DWORD>(count), &got, nullptr)) {
        AfterFailure(stream);
        return kXfReadFailed;
    }
    stream->pos += static_cast<std::int32_t>(got);
    if (stream->owner) OwnerOf(stream)->cachedPos = stream->pos;
    return static_cast<std::int32_t>(got);
}

std::int32_t StreamWrite(XStream* stream, const void* buffer, std::int32_t count) {
    if (!IsOpen(stream)) return kXfNotOpen;
    if (count < 0) count = 0;
    bool growth = (stream->mode & kModeGrowth) != 0;
    if (stream->owner) {
        // Never before the entry, nor into the archive header (a damaged start).
        if (stream->pos < stream->start || stream->pos < kXFileHeaderSize) return 0;
        std::int32_t room = WriteRoom(stream, growth);
        if (room < 0) return kXfWriteFailed;
        count = Clamp(count, room, stream->pos);
        if (!SeekShared(stream)) return kXfWriteFailed;
    } else {
        count = Clamp(count, kMaxOffset, stream->pos);
    }
    DWORD written = 0;
    if (!FileCalls.WriteFile(HandleOf(stream), buffer, static_cast<DWORD>(count), &written,
                             nullptr)) {
        AfterFailure(stream);
        return kXfWriteFailed;
    }
    stream->pos += static_cast<std::int32_t>(written);
    if (stream->owner) OwnerOf(stream)->cachedPos = stream->pos;
    if (growth) stream->size = stream->pos - stream->start;
    return static_cast<std::int32_t>(written);
}

std::int32_t StreamSize(XStream* stream) {
    if (!IsOpen(stream)) return kXfNotOpen;
    return stream->size;
}

std::int32_t StreamSeek(XStream* stream, std::int32_t offset, std::int32_t origin) {
    if (!IsOpen(stream)) return kXfNotOpen;
    HANDLE file = HandleOf(stream);
    std::int64_t base;
    switch (origin) {
        case kSeekEntryStart: base = stream->start; break;
        case kSeekCurrent: base = stream->pos; break;
        case kSeekEntryEnd: base = static_cast<std::int64_t>(stream->start) + stream->size; break;
        default: {
            // Any other origin: the offset applies to wherever the handle is.
            DWORD at = FileCalls.SetFilePointer(file, 0, nullptr, FILE_CURRENT);
            if (at == INVALID_SET_FILE_POINTER) return kXfNotOpen;
            base = at;
        }
    }
    std::int64_t target = base + offset;
    if (target < 0 || target > kMaxOffset) return kXfNotOpen;
    if (FileCalls.SetFilePointer(file, static_cast<LONG>(target), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER) {
        AfterFailure(stream);
        return kXfNotOpen;
    }
    stream->pos = static_cast<std::int32_t>(target);
    if (stream->owner) OwnerOf(stream)->cachedPos = stream->pos;
    return offset;
}

std::int32_t StreamTell(XStream* stream) {
    if (!IsOpen(stream)) return kXfNotOpen;
    // A position before the entry's start is a valid one and tells so by a
    // negative answer; only a difference that no 32-bit result can carry
    // (a damaged start) is refused.
    std::int64_t at = static_cast<std::int64_t>(stream->pos) - stream->start;
    return at < INT32_MIN || at > kMaxOffset ? kXfNotOpen : static_cast<std::int32_t>(at);
}

std::int32_t StreamClose(XStream* stream) {
    if (!stream) return 0;
    if (!stream->owner) {
        FileCalls.CloseHandle(HandleOf(stream));
        XmemFree(stream);
        return 0;
    }
    stream->openFlags = 0;
    if (!(stream->mode & kModeGrowth)) return 0;
    stream->mode &= ~kModeGrowth;
    XFileHeader* header = OwnerOf(stream);
    HANDLE file = HandleOf(stream);
    if (FileCalls.SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) {
        header->cachedPos = -1;
        return 0;
    }
    DWORD written = 0;
    BOOL ok = FileCalls.WriteFile(file, header, kXFileHeaderSize, &written, nullptr);
    header->cachedPos = static_cast<std::int32_t>(written);
    return ok && written == static_cast<DWORD>(kXFileHeaderSize) ? ok : 0;
}
