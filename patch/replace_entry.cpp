#include "patch/replace_entry.h"

#include "base/change_report.h"
#include "base/patch_mark.h"
#include "base/run_log.h"
#include "base/status.h"
#include "base/text_util.h"
#include "patch/patch_script.h"
#include "paths/named_streams.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"
#include "xfile/xfile.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kTextSize = 256;
constexpr char kTempSuffix[] = "~";
constexpr char kProgressFormat[] = "Change %s files ...";
static_assert(kResolvedPathSize + sizeof kTempSuffix <= kTextSize, "an archive path and its \"~\" fit");

// The front, the new content and the back are copied in blocks of this size
// when the memory can be had for the rewrite: in 10240-byte blocks a large
// archive takes about two and a half times as long. Without it they go
// through CopyBuffer. The bytes written are the same either way.
constexpr DWORD kBulkBlockSize = 1 << 20;

// Why a rewrite stopped: the file, and the system's error or, where there is
// none, a reason of its own.
struct Failure {
    const char* path = nullptr;
    DWORD error = NO_ERROR;
    const char* reason = nullptr;
};

// Everything the rewrite of one archive works with.
struct Rewrite {
    char source[kTextSize];
    char sourcePath[kTextSize];  // the source as the stream layer opened it
    char logicalName[kTextSize];
    char archivePath[kTextSize];
    char tempPath[kTextSize];
    HANDLE archive = INVALID_HANDLE_VALUE;
    HANDLE temp = INVALID_HANDLE_VALUE;
    std::int64_t archiveSize = 0;
    char* blocks = CopyBuffer;  // for every copy
    DWORD blockSize = kCopyBufferSize;
    std::int64_t copied = 0;   // bytes written into the temporary file so far
    std::int64_t toCopy = 0;   // of these: the old size until the new content's is known
    std::int32_t oldEntrySize = 0;
    std::int32_t newEntrySize = 0;
    XFileHeader header;
    Failure failure;
};

bool Failed(Rewrite& work, const char* path, DWORD error) {
    work.failure = Failure{path, error, nullptr};
    return false;
}

bool Damaged(Rewrite& work, const char* path) {
    work.failure = Failure{path, NO_ERROR, kDamagedReason};
    return false;
}

void ReportFailure(const Failure& failure) {
    if (failure.reason) {
        ReportChangeFailure(failure.path, failure.reason);
    } else {
        ReportSystemFailure(failure.path, failure.error);
    }
}

// The error of the call that just failed; fallback when it left none.
DWORD LastErrorOr(DWORD fallback) {
    DWORD error = GetLastError();
    return error != NO_ERROR ? error : fallback;
}

// Splits the argument: the source name up to the first blank, then the rest,
// trimmed, as the logical name. Refuses texts that do not fit their buffers.
bool SplitArgument(char* argument, Rewrite& work) {
    std::size_t n = 0;
    while (argument[n] != '\0' && !orvex::IsBlank(argument[n])) ++n;
    if (n >= sizeof work.source) return false;
    std::memcpy(work.source, argument, n);
    work.source[n] = '\0';
    char* rest = argument + n;
    orvex::TrimText(rest);
    return orvex::CopyText(work.logicalName, sizeof work.logicalName, rest);
}

HANDLE OpenReadWrite(const char* path, DWORD disposition) {
    return FileCalls.CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens path without sharing; while another program holds it the user may
// choose Retry. An archive that this run has registered (a source was read
// from it) stays held by the run itself, where Retry could never help: that
// is told as a plain failure. INVALID_HANDLE_VALUE when the change has
// failed (told and counted).
HANDLE OpenChangeFile(const char* path, DWORD disposition) {
    for (;;) {
        HANDLE file = OpenReadWrite(path, disposition);
        if (file != INVALID_HANDLE_VALUE) return file;
        DWORD error = LastErrorOr(ERROR_OPEN_FAILED);
        if (FindArchive(path) != nullptr) {
            ReportSystemFailure(path, error);
            return INVALID_HANDLE_VALUE;
        }
        if (!RetryHeldFile(path, error)) return INVALID_HANDLE_VALUE;
    }
}

bool SeekTo(HANDLE file, std::int64_t offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    DWORD low = FileCalls.SetFilePointer(file, static_cast<LONG>(offset & 0xffffffff), &high,
                                         FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

// Writes all count bytes to the temporary file. A short write means that the
// disk had no room for the rest.
bool WriteAll(Rewrite& work, const void* buffer, DWORD count) {
    DWORD written = 0;
    if (!FileCalls.WriteFile(work.temp, buffer, count, &written, nullptr))
        return Failed(work, work.tempPath, LastErrorOr(ERROR_WRITE_FAULT));
    return written == count || Failed(work, work.tempPath, ERROR_DISK_FULL);
}

void CountCopied(Rewrite& work, std::int64_t count) {
    work.copied += count;
    ReportWorkProgress(work.copied, work.toCopy);
}

// Copies count bytes from the archive's position to the temporary file. A
// read that delivers nothing before the count is reached is a failure: the
// archive ends too early.
bool CopyFromArchive(Rewrite& work, std::int64_t count) {
    while (count > 0) {
        DWORD want = count < work.blockSize ? static_cast<DWORD>(count) : work.blockSize;
        DWORD got = 0;
        if (!FileCalls.ReadFile(work.archive, work.blocks, want, &got, nullptr))
            return Failed(work, work.archivePath, LastErrorOr(ERROR_READ_FAULT));
        if (got == 0) return Damaged(work, work.archivePath);
        if (!WriteAll(work, work.blocks, got)) return false;
        count -= got;
        CountCopied(work, got);
    }
    return true;
}

// Copies the new content, in place of oldSize bytes, from the source stream;
// sets newSize. A source that does not open or yields fewer bytes than its
// size is a failure.
bool CopyNewContent(Rewrite& work, std::int32_t oldSize, std::int32_t& newSize) {
    XStream* stream = nullptr;
    SetLastError(NO_ERROR);
    std::int32_t opened = StreamOpen(work.source, kStreamModeReadData, &stream);
    DWORD error = LastErrorOr(ERROR_FILE_NOT_FOUND);
    orvex::CutText(work.sourcePath, sizeof work.sourcePath, ResolvedPath);  // named in a box only
    if (work.sourcePath[0] == '\0') orvex::CutText(work.sourcePath, sizeof work.sourcePath, work.source);
    if (opened < 0) return Failed(work, work.sourcePath, error);
    newSize = StreamSize(stream);
    bool ok = newSize >= 0 || Damaged(work, work.sourcePath);
    if (ok) work.toCopy += newSize - oldSize;
    std::int32_t remaining = newSize;
    while (ok && remaining > 0) {
        std::int32_t block = static_cast<std::int32_t>(work.blockSize);
        std::int32_t want = remaining < block ? remaining : block;
        SetLastError(NO_ERROR);
        std::int32_t got = StreamRead(stream, work.blocks, want);
        if (got < 0) {
            ok = Failed(work, work.sourcePath, LastErrorOr(ERROR_READ_FAULT));
        } else if (got == 0) {
            ok = Damaged(work, work.sourcePath);
        } else {
            ok = WriteAll(work, work.blocks, static_cast<DWORD>(got));
        }
        if (ok) remaining -= got;
        if (ok) CountCopied(work, got);
    }
    StreamClose(stream);
    return ok;
}

XFileSlot* FindEntry(XFileHeader& header, const char* name) {
    std::size_t length = std::strlen(name);
    if (length >= sizeof header.slots[0].name) return nullptr;
    for (XFileSlot& slot : header.slots) {
        if (std::memcmp(slot.name, name, length + 1) == 0) return &slot;
    }
    return nullptr;
}

// The entry's span must lie inside the archive's data, behind the header; a
// slot that says otherwise comes from a damaged header.
bool EntryLiesInArchive(const XFileSlot& slot, std::int64_t archiveSize) {
    return slot.start >= kXFileHeaderSize && slot.size >= 0 &&
           static_cast<std::int64_t>(slot.start) + slot.size <= archiveSize;
}

// Offsets in the header are 32-bit signed: the rewritten archive must stay
// addressable by them.
bool NewSizeFits(const Rewrite& work, const XFileSlot& slot, std::int32_t newSize) {
    return work.archiveSize - slot.size + newSize <= INT32_MAX;
}

std::int32_t Shifted(std::int32_t value, std::int32_t difference) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                     static_cast<std::uint32_t>(difference));
}

// The entry's new size, the later entries moved by the difference, the mark.
void UpdateHeader(XFileHeader& header, XFileSlot& slot, std::int32_t newSize) {
    std::int32_t difference = newSize - slot.size;
    std::int32_t start = slot.start;
    slot.size = newSize;
    for (XFileSlot& other : header.slots) {
        if (other.start > start) other.start = Shifted(other.start, difference);
    }
    static_assert(sizeof header.patchMark == kPatchMarkSize, "mark with its NUL");
    std::memcpy(header.patchMark, kPatchMark, kPatchMarkSize);
}

bool IsMarked(const XFileHeader& header) {
    return std::memcmp(header.patchMark, kPatchMark, kPatchMarkSize) == 0;
}

void CloseFile(HANDLE& file) {
    if (file != INVALID_HANDLE_VALUE) FileCalls.CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
}

// Leaves the archive as it was: the temporary file goes.
void Abandon(Rewrite& work) {
    CloseFile(work.temp);
    RemoveFile(work.tempPath);
    CloseFile(work.archive);
}

void TakeBulkBlocks(Rewrite& work) {
    HGLOBAL memory = FileCalls.GlobalAlloc(GMEM_FIXED, kBulkBlockSize);
    if (!memory) return;
    work.blocks = static_cast<char*>(memory);
    work.blockSize = kBulkBlockSize;
}

void ReleaseBulkBlocks(Rewrite& work) {
    if (work.blocks != CopyBuffer) GlobalFree(work.blocks);
    work.blocks = CopyBuffer;
    work.blockSize = kCopyBufferSize;
}

// Writes the rewritten archive into the temporary file: the front, the new
// content, the back, then the updated header over the old one at offset 0.
// The file is flushed, so that it is complete on disk before it replaces
// the archive.
bool WriteTempArchive(Rewrite& work, XFileSlot& slot) {
    std::int32_t newSize = 0;
    work.toCopy = work.archiveSize;
    if (!SeekTo(work.archive, 0)) return Failed(work, work.archivePath, LastErrorOr(ERROR_SEEK));
    if (!CopyFromArchive(work, slot.start) || !CopyNewContent(work, slot.size, newSize)) return false;
    if (!NewSizeFits(work, slot, newSize)) return Failed(work, work.archivePath, ERROR_FILE_TOO_LARGE);
    // The back runs to the end of the file, whose size is known: a read that
    // delivers nothing earlier is a failure, not the end.
    std::int64_t end = static_cast<std::int64_t>(slot.start) + slot.size;
    if (!SeekTo(work.archive, end)) return Failed(work, work.archivePath, LastErrorOr(ERROR_SEEK));
    if (!CopyFromArchive(work, work.archiveSize - end)) return false;
    work.oldEntrySize = slot.size;
    work.newEntrySize = newSize;
    UpdateHeader(work.header, slot, newSize);
    if (!SeekTo(work.temp, 0)) return Failed(work, work.tempPath, LastErrorOr(ERROR_SEEK));
    if (!WriteAll(work, &work.header, kXFileHeaderSize)) return false;
    return FileCalls.FlushFileBuffers(work.temp) ||
           Failed(work, work.tempPath, LastErrorOr(ERROR_WRITE_FAULT));
}

// The finished temporary file takes the archive's place in one step, so the
// archive is never absent: either the old or the new one is there. While
// another program holds the archive the user may retry; otherwise the
// temporary file goes and the archive stays as it was.
void PutInPlace(Rewrite& work) {
    CloseFile(work.temp);
    CloseFile(work.archive);
    for (;;) {
        if (FileCalls.MoveFileExA(work.tempPath, work.archivePath,
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            CountChangeMade();
            LogEvent("change made: entry %s in %s: %ld -> %ld bytes", work.logicalName, work.archivePath,
                     static_cast<long>(work.oldEntrySize), static_cast<long>(work.newEntrySize));
            return;
        }
        DWORD error = LastErrorOr(ERROR_ACCESS_DENIED);
        if (!IsHeldFileError(error)) {
            RemoveFile(work.tempPath);
            ReportSystemFailure(work.archivePath, error);
            return;
        }
        if (!RetryHeldFile(work.archivePath, error)) {
            RemoveFile(work.tempPath);
            return;
        }
    }
}

// Opens the archive and reads its header. False when the change has failed
// (told and counted).
bool OpenArchiveHeader(Rewrite& work) {
    work.archive = OpenChangeFile(work.archivePath, OPEN_EXISTING);
    if (work.archive == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    SetLastError(NO_ERROR);
    DWORD low = FileCalls.GetFileSize(work.archive, &high);
    DWORD got = 0;
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        Failed(work, work.archivePath, GetLastError());
    } else if (!FileCalls.ReadFile(work.archive, &work.header, kXFileHeaderSize, &got, nullptr)) {
        Failed(work, work.archivePath, LastErrorOr(ERROR_READ_FAULT));
    } else if (got != static_cast<DWORD>(kXFileHeaderSize)) {
        Damaged(work, work.archivePath);  // shorter than a header
    } else {
        work.archiveSize = (static_cast<std::int64_t>(high) << 32) | low;
        return true;
    }
    CloseFile(work.archive);
    ReportFailure(work.failure);
    return false;
}

void ReportChange(const char* name) {
    char text[kTextSize];
    if (orvex::FormatText(text, sizeof text, kProgressFormat, name)) ReportProgress(text);
}

}  // namespace

void ReplaceArchiveEntry(char* argument) {
    static Rewrite work;
    work = Rewrite();
    if (!SplitArgument(argument, work)) return;
    if (ResolveName(work.logicalName) <= 0) return;
    if (!orvex::CopyText(work.archivePath, sizeof work.archivePath, ResolvedPath)) return;
    if (!FileExists(work.archivePath)) return;
    if (!OpenArchiveHeader(work)) return;
    if (IsMarked(work.header)) {
        CloseFile(work.archive);
        return;
    }
    ReportChange(work.logicalName);
    LogEvent("change: entry %s in %s from %s", work.logicalName, work.archivePath, work.source);

    XFileSlot* slot = FindEntry(work.header, work.logicalName);
    if (!slot) {
        CloseFile(work.archive);  // no such entry: the line does not apply
        return;
    }
    if (!EntryLiesInArchive(*slot, work.archiveSize)) {
        CloseFile(work.archive);
        ReportChangeFailure(work.archivePath, kDamagedReason);
        return;
    }
    if (work.source[0] == '\0') {
        CloseFile(work.archive);  // a line without a source: malformed, nothing to do
        return;
    }
    // The archive path comes from ResolvedPath (100 bytes): "~" always fits.
    orvex::CopyText(work.tempPath, sizeof work.tempPath, work.archivePath);
    orvex::AppendText(work.tempPath, sizeof work.tempPath, kTempSuffix);
    work.temp = OpenChangeFile(work.tempPath, CREATE_ALWAYS);
    if (work.temp == INVALID_HANDLE_VALUE) {
        CloseFile(work.archive);
        return;
    }
    TakeBulkBlocks(work);
    bool written = WriteTempArchive(work, *slot);
    ReportWorkProgress(0, 0);  // the copy is over, whichever way it ended
    ReleaseBulkBlocks(work);
    if (!written) {
        Abandon(work);
        ReportFailure(work.failure);
        return;
    }
    PutInPlace(work);
}
