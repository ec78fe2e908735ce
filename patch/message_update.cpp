// The message update: a script line of kind '1' checks the installed message
// database against an expected first display line, then rebuilds it from
// the message source the patch brought and marks it.
//
// The game must never be left without a working database: message.dat and
// message.str are kept aside before the compilation and put back when the
// copy of the source or the compilation fails. Only a database that was
// compiled in full gets the mark.
#include "patch/message_update.h"

#include "base/patch_mark.h"
#include "base/status.h"
#include "base/text_util.h"
#include "messages/messages.h"
#include "patch/patch_script.h"
#include "paths/named_streams.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kArgumentSize = 256;
constexpr char kKeptSuffix[] = "~";

struct UpdateArguments {
    char source[kArgumentSize];    // file with the new message source
    std::int32_t number;           // message whose first line is compared
    char expected[kArgumentSize];  // beginning of that line, trimmed
};

// "source #number expected text". False for an empty source name, no "#",
// a number of 0 or a text too long for the buffers.
bool ParseArguments(const char* text, UpdateArguments* args) {
    if (text[0] == '\0' || orvex::IsBlank(text[0])) return false;
    std::size_t nameLength = 0;
    while (text[nameLength] != '\0' && !orvex::IsBlank(text[nameLength])) ++nameLength;
    if (nameLength >= sizeof args->source) return false;
    std::memcpy(args->source, text, nameLength);
    args->source[nameLength] = '\0';

    const char* hash = std::strchr(text, '#');
    if (!hash) return false;
    const char* digits = hash + 1;
    while (orvex::IsBlank(*digits)) ++digits;
    bool negative = *digits == '-';
    if (*digits == '+' || *digits == '-') ++digits;
    std::uint32_t value = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) value = value * 10u + static_cast<std::uint32_t>(*digits - '0');
    args->number = static_cast<std::int32_t>(negative ? 0u - value : value);
    if (args->number == 0) return false;

    const char* rest = hash;
    while (*rest != '\0' && !orvex::IsBlank(*rest)) ++rest;
    if (!orvex::CopyText(args->expected, sizeof args->expected, rest)) return false;
    orvex::TrimText(args->expected);
    return true;
}

bool IsMarked() {
    char path[kResolvedPathSize];
    if (!BuildMessagePath(path, sizeof path, "message.dat")) return false;
    XStream* stream = nullptr;
    if (StreamOpen(path, kStreamModeRead, &stream) < 0) return false;
    char mark[kPatchMarkLength] = {};
    std::int32_t got = StreamRead(stream, mark, kPatchMarkLength);
    StreamClose(stream);
    return got == kPatchMarkLength && std::memcmp(mark, kPatchMark, kPatchMarkLength) == 0;
}

// The first display line of the message (or of the fallback message); empty
// when there is none or it cannot be read.
void ReadFirstLine(std::int32_t number, MessageLine* line) {
    std::memset(line, 0, sizeof *line);
    MessageRecord record;
    if (!FindMessageRecord(&number, &record)) return;
    if (record.firstLine < 0 || record.firstLine > INT32_MAX / kMessageLineSize) return;
    char path[kResolvedPathSize];
    if (!BuildMessagePath(path, sizeof path, "message.str")) return;
    XStream* stream = nullptr;
    if (StreamOpen(path, kStreamModeRead, &stream) < 0) return;
    if (StreamSeek(stream, record.firstLine * kMessageLineSize, kSeekEntryStart) >= 0) {
        if (StreamRead(stream, line, kMessageLineSize) <= 0) std::memset(line, 0, sizeof *line);
    }
    StreamClose(stream);
}

bool VersionMatches(const UpdateArguments& args) {
    MessageLine line;
    ReadFirstLine(args.number, &line);
    std::size_t n = std::strlen(args.expected);
    return n < sizeof line.text && std::memcmp(line.text, args.expected, n) == 0;
}

void ReportChange(const char* source) {
    char name[kArgumentSize];
    orvex::CutText(name, sizeof name, source);
    if (char* dot = std::strchr(name, '.')) *dot = '\0';
    char text[kArgumentSize + 32];
    std::snprintf(text, sizeof text, "Change %s message files ...", name);  // display text: may be cut
    ReportProgress(text);
}

// Copies the source into HdDir + "Message.txt" through CopyBuffer. False
// when the source cannot be opened or the target created (nothing left
// behind), or when a read or write fails or delivers nothing (the partial
// copy is removed).
bool CopySource(char* source, const char* target) {
    XStream* in = nullptr;
    if (StreamOpen(source, kStreamModeRead, &in) < 0) return false;
    char targetName[kResolvedPathSize];
    orvex::CopyText(targetName, sizeof targetName, target);  // same size: fits
    XStream* out = nullptr;
    if (StreamCreate(targetName, kStreamModeOutput, &out, "", kExtractDone) < 0) {
        StreamClose(in);
        return false;
    }
    bool ok = true;
    for (std::int32_t remaining = StreamSize(in); remaining > 0 && ok;) {
        std::int32_t want = remaining < kCopyBufferSize ? remaining : kCopyBufferSize;
        std::int32_t got = StreamRead(in, CopyBuffer, want);
        std::int32_t put = got > 0 ? StreamWrite(out, CopyBuffer, got) : -1;
        ok = got > 0 && put == got;
        remaining -= ok ? put : 0;
    }
    StreamClose(in);
    StreamClose(out);
    if (!ok) FileCalls.DeleteFileA(target);
    return ok;
}

// One database file kept aside under its name with "~" added while the
// database is rebuilt.
struct KeptFile {
    char path[kResolvedPathSize];
    char kept[kResolvedPathSize];
    bool existed;
    bool moved;
};

bool PrepareKeptFile(const char* name, KeptFile* file) {
    file->existed = false;
    file->moved = false;
    char resolved[kResolvedPathSize];
    if (!BuildMessagePath(resolved, sizeof resolved, name)) return false;
    // The compiler writes wherever the stream layer resolves the name; only
    // a plain file can be kept aside.
    if (ResolveName(resolved) > 0) return false;
    if (!orvex::CopyText(file->path, sizeof file->path, ResolvedPath)) return false;
    if (!orvex::CopyText(file->kept, sizeof file->kept, file->path) ||
        !orvex::AppendText(file->kept, sizeof file->kept, kKeptSuffix)) {
        return false;
    }
    file->existed = FileExists(file->path) != 0;
    return true;
}

bool KeepAside(KeptFile* file) {
    if (!file->existed) return true;
    file->moved = FileCalls.MoveFileExA(file->path, file->kept, MOVEFILE_REPLACE_EXISTING) != 0;
    return file->moved;
}

// Back as it was: the kept file replaces what the compiler wrote, and a
// file that did not exist before is removed.
void PutBack(const KeptFile& file) {
    if (file.moved) {
        FileCalls.MoveFileExA(file.kept, file.path, MOVEFILE_REPLACE_EXISTING);
    } else if (!file.existed) {
        FileCalls.DeleteFileA(file.path);
    }
}

void DropKept(const KeptFile& file) {
    if (file.moved) FileCalls.DeleteFileA(file.kept);
}

bool KeepDatabaseAside(KeptFile (&files)[2]) {
    if (!PrepareKeptFile("message.dat", &files[0]) || !PrepareKeptFile("message.str", &files[1])) {
        return false;
    }
    if (KeepAside(&files[0]) && KeepAside(&files[1])) return true;
    for (const KeptFile& file : files) {
        if (file.moved) FileCalls.MoveFileExA(file.kept, file.path, MOVEFILE_REPLACE_EXISTING);
    }
    return false;
}

void WriteMark() {
    char path[kResolvedPathSize];
    if (!BuildMessagePath(path, sizeof path, "message.dat")) return;
    XStream* stream = nullptr;
    if (StreamOpen(path, kStreamModeGrow, &stream) < 0) return;
    if (StreamSeek(stream, 0, kSeekEntryStart) >= 0) StreamWrite(stream, kPatchMark, kPatchMarkLength);
    StreamClose(stream);
}

}  // namespace

void UpdateMessages(char* argument) {
    UpdateArguments args;
    if (!ParseArguments(argument, &args)) return;
    if (IsMarked()) return;
    if (!VersionMatches(args)) return;
    ReportChange(args.source);

    char target[kResolvedPathSize];
    if (!BuildMessagePath(target, sizeof target, "Message.txt")) return;
    if (!CopySource(args.source, target)) return;

    KeptFile kept[2];
    if (!KeepDatabaseAside(kept)) {
        FileCalls.DeleteFileA(target);
        return;
    }
    std::int32_t compiled = CompileMessages();
    FileCalls.DeleteFileA(target);
    if (compiled != 0) {
        for (const KeptFile& file : kept) PutBack(file);
        return;
    }
    WriteMark();
    for (const KeptFile& file : kept) DropKept(file);
}
