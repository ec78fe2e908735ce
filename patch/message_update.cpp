// The message update: a script line of kind '1' checks the installed message
// database against an expected first display line, then rebuilds it from
// the message source the patch brought and marks it.
//
// The game's database is never half written, whatever stops the run. The
// new source is copied to a temporary file and compiled into temporary
// files beside the database; only when they are complete and marked does a
// commit record say so, and the new pair takes the place of the old one by
// renaming (the old pair kept aside as "~" files until the new one is in
// place). A later run that finds the traces of an update cut short (a crash,
// a power cut) first finishes what the record vouches for or puts the old
// state back, before it reads anything.
#include "patch/message_update.h"

#include "base/change_report.h"
#include "base/patch_mark.h"
#include "base/result_codes.h"
#include "base/run_log.h"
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
#include <initializer_list>

namespace {

constexpr std::size_t kArgumentSize = 256;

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

// Opens a file of the installed database for reading. While another program
// holds it (the game left running) the user may choose Retry: read as a
// missing file, a held database would pass for another version and the
// change would end unseen. False when the user gave the change up (told and
// counted). A file that cannot be opened for another reason leaves *stream
// null: the caller goes on as for a missing file.
bool OpenDatabaseFile(char* path, XStream** stream) {
    for (;;) {
        SetLastError(NO_ERROR);
        if (StreamOpen(path, kStreamModeRead, stream) >= 0) return true;
        DWORD error = GetLastError();
        if (!IsHeldFileError(error)) return true;
        if (!RetryHeldFile(path, error)) return false;
    }
}

enum class Check { kNo, kYes, kGivenUp };

Check IsMarked() {
    char path[kResolvedPathSize];
    if (!BuildMessagePath(path, sizeof path, "message.dat")) return Check::kNo;
    XStream* stream = nullptr;
    if (!OpenDatabaseFile(path, &stream)) return Check::kGivenUp;
    if (!stream) return Check::kNo;
    char mark[kPatchMarkLength] = {};
    std::int32_t got = StreamRead(stream, mark, kPatchMarkLength);
    StreamClose(stream);
    return got == kPatchMarkLength && std::memcmp(mark, kPatchMark, kPatchMarkLength) == 0 ? Check::kYes
                                                                                          : Check::kNo;
}

// The first display line of the message (or of the fallback message); empty
// when there is none or it cannot be read. False when the user gave the
// change up while message.str was held.
bool ReadFirstLine(std::int32_t number, MessageLine* line) {
    std::memset(line, 0, sizeof *line);
    MessageRecord record;
    if (!FindMessageRecord(&number, &record)) return true;
    if (record.firstLine < 0 || record.firstLine > INT32_MAX / kMessageLineSize) return true;
    char path[kResolvedPathSize];
    if (!BuildMessagePath(path, sizeof path, "message.str")) return true;
    XStream* stream = nullptr;
    if (!OpenDatabaseFile(path, &stream)) return false;
    if (!stream) return true;
    if (StreamSeek(stream, record.firstLine * kMessageLineSize, kSeekEntryStart) >= 0) {
        if (StreamRead(stream, line, kMessageLineSize) <= 0) std::memset(line, 0, sizeof *line);
    }
    StreamClose(stream);
    return true;
}

Check VersionMatches(const UpdateArguments& args) {
    MessageLine line;
    if (!ReadFirstLine(args.number, &line)) return Check::kGivenUp;
    std::size_t n = std::strlen(args.expected);
    return n < sizeof line.text && std::memcmp(line.text, args.expected, n) == 0 ? Check::kYes : Check::kNo;
}

void ReportChange(const char* source) {
    char name[kArgumentSize];
    orvex::CutText(name, sizeof name, source);
    if (char* dot = std::strchr(name, '.')) *dot = '\0';
    char text[kArgumentSize + 32];
    orvex::FormatText(text, sizeof text, "Change %s message files ...", name);  // display text: may be cut
    ReportProgress(text);
}

// The files of an update, each a name under HdDir.
constexpr char kDatName[] = "message.dat";
constexpr char kStrName[] = "message.str";
// The game's own message source: a completed update leaves none, as the
// compiled source is removed with any earlier file of its name.
constexpr char kSourceName[] = "message.txt";
constexpr char kNewSourceName[] = "message.txt.new";  // the patch's source, copied
constexpr char kNewDatName[] = "message.dat.new";
constexpr char kNewStrName[] = "message.str.new";
// Present once the new pair is complete and marked: a run that finds it
// puts the new pair in place instead of the old one back.
constexpr char kCommitName[] = "message.new";
constexpr char kKeptDatName[] = "message.dat~";
constexpr char kKeptStrName[] = "message.str~";
// The compiler's report, in the current directory (the game folder). A
// change list's compilation reports into a file of its own, kept also when
// empty, which takes the game's report's place with the new pair: the game's
// report changes only with its database.
constexpr char kReportName[] = "message.err";
constexpr char kNewReportName[] = "message.err.new";

// One file of the database pair: live, its compiled replacement, and the
// live one kept aside while they change places.
struct PairFile {
    char live[kResolvedPathSize];
    char fresh[kResolvedPathSize];
    char kept[kResolvedPathSize];
};

struct UpdateFiles {
    PairFile dat;
    PairFile str;
    char source[kResolvedPathSize];
    char newSource[kResolvedPathSize];
    char commit[kResolvedPathSize];
};

// HdDir + name as the stream layer resolves it; only a plain file can be
// renamed into place, so a name that resolves into an archive is refused.
bool PlainPath(const char* name, char (&path)[kResolvedPathSize]) {
    char resolved[kResolvedPathSize];
    if (!BuildMessagePath(resolved, sizeof resolved, name)) return false;
    if (ResolveName(resolved) > 0) return false;
    return orvex::CopyText(path, sizeof path, ResolvedPath);
}

bool FindUpdateFiles(UpdateFiles* f) {
    return PlainPath(kDatName, f->dat.live) && PlainPath(kNewDatName, f->dat.fresh) &&
           PlainPath(kKeptDatName, f->dat.kept) && PlainPath(kStrName, f->str.live) &&
           PlainPath(kNewStrName, f->str.fresh) && PlainPath(kKeptStrName, f->str.kept) &&
           PlainPath(kSourceName, f->source) && PlainPath(kNewSourceName, f->newSource) &&
           PlainPath(kCommitName, f->commit);
}

bool Exists(const char* path) { return FileExists(path) != 0; }

DWORD LastErrorOr(DWORD fallback) {
    DWORD error = GetLastError();
    return error != NO_ERROR ? error : fallback;
}

// Tells that the change failed (error box, counted) and gives false.
bool Failed(const char* path, DWORD error) {
    ReportSystemFailure(path, error);
    return false;
}

bool FailedDamaged(const char* path, const char* reason) {
    ReportChangeFailure(path, reason);
    return false;
}

// Copies the source into the temporary source through CopyBuffer. False,
// told, when the source cannot be opened, claims a negative size or
// delivers fewer bytes than its size (an archived entry with a damaged
// slot), or the target cannot be created or written; the partial copy is
// removed.
bool CopySource(char* source, const char* target) {
    char sourceName[kArgumentSize];
    orvex::CopyText(sourceName, sizeof sourceName, source);  // same size: fits; opening lower-cases it
    XStream* in = nullptr;
    SetLastError(NO_ERROR);
    if (StreamOpen(source, kStreamModeRead, &in) < 0) return Failed(sourceName, LastErrorOr(ERROR_FILE_NOT_FOUND));
    char targetName[kResolvedPathSize];
    orvex::CopyText(targetName, sizeof targetName, target);  // same size: fits
    XStream* out = nullptr;
    if (StreamCreate(targetName, kStreamModeOutput, &out, "", kExtractDone) < 0) {
        DWORD error = LastErrorOr(ERROR_CANNOT_MAKE);
        StreamClose(in);
        return Failed(target, error);
    }
    std::int32_t remaining = StreamSize(in);
    const std::int32_t size = remaining;
    bool damaged = remaining < 0;
    DWORD writeError = NO_ERROR;
    while (!damaged && writeError == NO_ERROR && remaining > 0) {
        ReportWorkProgress(size - remaining, size);
        std::int32_t want = remaining < kCopyBufferSize ? remaining : kCopyBufferSize;
        std::int32_t got = StreamRead(in, CopyBuffer, want);
        if (got <= 0) {
            damaged = true;  // the source ends before its size
            break;
        }
        SetLastError(NO_ERROR);
        std::int32_t put = StreamWrite(out, CopyBuffer, got);
        if (put != got) writeError = LastErrorOr(ERROR_DISK_FULL);
        remaining -= got;
    }
    ReportWorkProgress(0, 0);
    StreamClose(in);
    StreamClose(out);
    if (!damaged && writeError == NO_ERROR) return true;
    RemoveFile(target);
    return damaged ? FailedDamaged(sourceName, kDamagedReason) : Failed(target, writeError);
}

// Writes count bytes at the start of the file at path (none: only the
// flush) and makes the file durable.
bool WriteStartAndFlush(const char* path, const void* data, DWORD count) {
    HANDLE file = FileCalls.CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = (count == 0 || (FileCalls.WriteFile(file, data, count, &written, nullptr) && written == count)) &&
              FileCalls.FlushFileBuffers(file);
    return FileCalls.CloseHandle(file) && ok;
}

// The mark goes into the compiled message.dat, and both compiled files are
// made durable, so that the commit record never vouches for data still in
// flight.
bool MarkAndFlush(const UpdateFiles& f) {
    return WriteStartAndFlush(f.dat.fresh, kPatchMark, kPatchMarkLength) && WriteStartAndFlush(f.str.fresh, nullptr, 0);
}

bool WriteCommitRecord(const UpdateFiles& f) {
    HANDLE record = FileCalls.CreateFileA(f.commit, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (record == INVALID_HANDLE_VALUE) return false;
    return FileCalls.CloseHandle(record) != 0;
}

// The removals and renames of a recovery or a tidy step. Each goes on after
// one that failed where it can, so the first failure is kept: the box then
// names that file and the system's reason, not a file that a later step
// found missing.
class FileSteps {
public:
    bool Remove(const char* path) { return RemoveFile(path) || Note(path); }
    // A failed rename names the file it was to replace.
    bool Move(const char* from, const char* to) { return MoveOver(from, to) || Note(to); }
    // Tells the first failure (error box, counted) and gives false.
    bool Tell() const { return Failed(path_, error_); }
    // The first failure, untold: its file (null: none) and the error.
    const char* path() const { return path_; }
    DWORD error() const { return error_; }

private:
    bool Note(const char* path) {
        if (!path_) {
            path_ = path;
            error_ = LastErrorOr(ERROR_ACCESS_DENIED);
        }
        return false;
    }
    const char* path_ = nullptr;
    DWORD error_ = NO_ERROR;
};

// Removes the temporary and compiled files of an update that did not get
// its commit record.
bool RemoveNewFiles(const UpdateFiles& f, FileSteps& steps) {
    bool ok = steps.Remove(f.newSource);
    ok = steps.Remove(f.dat.fresh) && ok;
    ok = steps.Remove(kNewReportName) && ok;
    return steps.Remove(f.str.fresh) && ok;
}

// After the new pair is in place: the game's source, the temporary source
// and the kept-aside pair go, the commit record last, so that a run cut
// short here still finds it and finishes. False when a file cannot be
// removed: the record then stays, and the next run, finding no compiled
// file left to move, only tries these removals again (and names the file
// that still stays).
bool RemoveLeftovers(const UpdateFiles& f, FileSteps& steps) {
    bool ok = steps.Remove(f.newSource);
    ok = steps.Remove(f.source) && ok;
    ok = steps.Remove(f.dat.kept) && ok;
    ok = steps.Remove(f.str.kept) && ok;
    return ok && steps.Remove(f.commit);
}

// With the commit record present: every compiled file still waiting takes
// its live file's place, then the leftovers go.
bool FinishCommit(const UpdateFiles& f, FileSteps& steps) {
    for (const PairFile* file : {&f.str, &f.dat}) {
        if (Exists(file->fresh) && !steps.Move(file->fresh, file->live)) return false;
    }
    return RemoveLeftovers(f, steps);
}

// After the new pair: the staged report takes the game's report's place, or,
// empty (nothing reported), the game's report goes with it. Nothing when it
// was put in place before.
bool PlaceStagedReport(FileSteps& steps) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(kNewReportName, GetFileExInfoStandard, &data)) return true;
    if (data.nFileSizeLow == 0 && data.nFileSizeHigh == 0) {
        return steps.Remove(kReportName) && steps.Remove(kNewReportName);
    }
    return steps.Move(kNewReportName, kReportName);
}

// The new pair takes the old one's place: both live files aside, then both
// compiled ones in. When a step fails, the steps made are undone in reverse
// order and *failedPath and *error tell which file and why; the commit
// record and the compiled files stay for the caller. A run cut short during
// the undo finds every compiled file either in place or where it was
// written, and finishes the commit. An undo step that fails stops the undo
// there, as such a cut would, and *undone is false: only the commit record
// can then make the pair whole, so it must stay.
bool CommitNewPair(const UpdateFiles& f, const char** failedPath, DWORD* error, bool* undone) {
    struct Step {
        const char* from;
        const char* to;
    };
    const Step steps[] = {
        {f.dat.live, f.dat.kept}, {f.str.live, f.str.kept}, {f.str.fresh, f.str.live}, {f.dat.fresh, f.dat.live}};
    constexpr int kStepCount = sizeof steps / sizeof steps[0];
    constexpr int kAsideSteps = 2;
    bool made[kStepCount] = {};
    int failed = -1;
    for (int i = 0; i < kStepCount && failed < 0; ++i) {
        if (i < kAsideSteps && !Exists(steps[i].from)) continue;  // no old file to keep aside
        made[i] = FileCalls.MoveFileExA(steps[i].from, steps[i].to,
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (!made[i]) failed = i;
    }
    if (failed < 0) return true;
    *error = LastErrorOr(ERROR_ACCESS_DENIED);
    *failedPath = failed < kAsideSteps ? steps[failed].from : steps[failed].to;
    *undone = true;
    for (int i = failed - 1; i >= 0 && *undone; --i) {
        if (made[i]) *undone = MoveOver(steps[i].to, steps[i].from);
    }
    return false;
}

// The message.dat at path carries the mark.
bool DatMarked(const char* path) {
    HANDLE dat = FileCalls.CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dat == INVALID_HANDLE_VALUE) return false;
    char mark[kPatchMarkLength] = {};
    DWORD got = 0;
    bool read = FileCalls.ReadFile(dat, mark, kPatchMarkLength, &got, nullptr) && got == kPatchMarkLength;
    FileCalls.CloseHandle(dat);
    return read && std::memcmp(mark, kPatchMark, kPatchMarkLength) == 0;
}

// Traces of an update of the kind that compiled in place ("~" files without
// a commit record): its source lies as message.txt. A marked message.dat was
// completed and only its "~" files remained; otherwise the kept files come
// back and what the compilation created without one goes. The compilation
// creates message.dat first: a kept message.dat with no live one beside it
// was cut short before the compilation began, so a message.str without a
// kept copy is still the game's own and stays. The steps stop at the first
// that fails, in an order that keeps this reading true for the next run:
// the compiled files without a kept copy go first, then the compiled
// message.dat beside its kept copy, and the kept message.dat comes back
// last (a kept message.str that came back is then still the game's own).
bool RecoverInPlaceUpdate(const UpdateFiles& f, FileSteps& steps) {
    if (DatMarked(f.dat.live)) {
        bool ok = steps.Remove(f.dat.kept);
        ok = steps.Remove(f.str.kept) && ok;
        return steps.Remove(f.source) && ok;
    }
    bool compileBegan = !Exists(f.dat.kept) || Exists(f.dat.live);
    for (const PairFile* file : {&f.dat, &f.str}) {
        if (compileBegan && !Exists(file->kept) && !steps.Remove(file->live)) return false;
    }
    if (Exists(f.dat.kept) && !steps.Remove(f.dat.live)) return false;
    for (const PairFile* file : {&f.str, &f.dat}) {
        if (Exists(file->kept) && !steps.Move(file->kept, file->live)) return false;
    }
    return steps.Remove(f.source);
}

// Clears the traces of an update cut short, before anything is read: a
// commit record finishes it, anything else puts the old state back.
bool RecoverInterruptedUpdate(const UpdateFiles& f, FileSteps& steps) {
    if (Exists(f.commit)) return FinishCommit(f, steps);
    bool ok = RemoveNewFiles(f, steps);
    if (Exists(f.dat.kept) || Exists(f.str.kept)) ok = RecoverInPlaceUpdate(f, steps) && ok;
    return ok;
}

// The compiled files and the commit record of an update that did not
// complete go, the record first: a record that cannot be removed keeps the
// compiled pair it vouches for, and the next run puts that pair in place.
// The update's own failure is told already; these removals are not.
void DropNewDatabase(const UpdateFiles& f) {
    FileSteps untold;
    if (untold.Remove(f.commit)) RemoveNewFiles(f, untold);
}

// The files that a completed update removes; the first that stays is told.
bool TidyAfterCommit(const UpdateFiles& f) {
    FileSteps steps;
    return RemoveLeftovers(f, steps) || steps.Tell();
}

// Compiles the copied source into the new pair. False when that failed:
// *error tells why (NO_ERROR for a source with errors), *path which file
// (an output that could not be created, a report of an earlier compilation
// held open, say; else the database), and the new files are gone.
bool CompileNewPair(const UpdateFiles& f, bool stagedReport, char (&failedOutput)[kResolvedPathSize], const char** path,
                    DWORD* error) {
    SetLastError(NO_ERROR);
    const MessageFileNames names = {kNewSourceName, kNewDatName, kNewStrName,
                                    stagedReport ? kNewReportName : "Message.err", stagedReport};
    std::int32_t compiled = CompileMessageFiles(names, failedOutput, sizeof failedOutput);
    if (compiled == 0) return true;
    *error = GetLastError();
    // A write cut short leaves no error: the disk had no room for the rest.
    if (*error == NO_ERROR && compiled == kXfWriteFailed) *error = ERROR_DISK_FULL;
    DropNewDatabase(f);
    *path = failedOutput[0] != '\0' ? failedOutput : f.dat.live;
    return false;
}

// Copy, compile into the new files, mark, record, swap, tidy. False when
// the update failed (told); the database is then as it was, unless only a
// leftover could not be removed after the new database was in place, or
// the old pair could not be put back (the commit record then stays for the
// next run to finish).
bool RebuildDatabase(char* source, const UpdateFiles& f) {
    if (!CopySource(source, f.newSource)) return false;
    char failedOutput[kResolvedPathSize];
    const char* path = nullptr;
    DWORD compileError = NO_ERROR;
    if (!CompileNewPair(f, false, failedOutput, &path, &compileError)) {
        return compileError == NO_ERROR ? FailedDamaged(path, kCompileFailedReason) : Failed(path, compileError);
    }
    if (!MarkAndFlush(f) || !WriteCommitRecord(f)) {
        DWORD error = LastErrorOr(ERROR_WRITE_FAULT);
        DropNewDatabase(f);
        return Failed(f.dat.live, error);
    }
    const char* failedPath = nullptr;
    DWORD error = NO_ERROR;
    bool undone = true;
    while (!CommitNewPair(f, &failedPath, &error, &undone)) {
        // Half undone: the record and the compiled files stay, and the next
        // run finishes the commit before it reads anything.
        if (!undone) return Failed(failedPath, error);
        if (!IsHeldFileError(error) || !RetryHeldFile(failedPath, error)) {
            DropNewDatabase(f);
            return IsHeldFileError(error) ? false : Failed(failedPath, error);
        }
    }
    return TidyAfterCommit(f);
}

void SetFailure(ChangeFailure* failure, const char* path, DWORD error, const char* reason) {
    orvex::CutText(failure->path, sizeof failure->path, path);
    failure->error = error;
    failure->reason = reason;
}

// For the log: -1 when the file is missing.
long SizeForLog(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    return static_cast<long>(data.nFileSizeLow);
}

}  // namespace

void UpdateMessages(char* argument) {
    UpdateArguments args;
    if (!ParseArguments(argument, &args)) return;
    UpdateFiles files;
    if (!FindUpdateFiles(&files)) return;
    FileSteps recovery;
    if (!RecoverInterruptedUpdate(files, recovery)) {
        recovery.Tell();
        return;
    }
    if (IsMarked() != Check::kNo) return;  // marked: done before; given up: told
    if (VersionMatches(args) != Check::kYes) return;
    ReportChange(args.source);
    long oldDat = SizeForLog(files.dat.live);
    long oldStr = SizeForLog(files.str.live);
    LogEvent("change: message database %s from %s", files.dat.live, args.source);
    if (!RebuildDatabase(args.source, files)) return;
    CountChangeMade();
    LogEvent("change made: message database %s: %ld -> %ld bytes, message.str %ld -> %ld bytes", files.dat.live,
             oldDat, SizeForLog(files.dat.live), oldStr, SizeForLog(files.str.live));
}

bool LiveMessageFiles(char* dat, char* str, std::size_t size) {
    UpdateFiles files;
    return FindUpdateFiles(&files) && orvex::CopyText(dat, size, files.dat.live) &&
           orvex::CopyText(str, size, files.str.live);
}

bool StagedMessageSource(char* path, std::size_t size) {
    UpdateFiles files;
    return FindUpdateFiles(&files) && orvex::CopyText(path, size, files.newSource);
}

bool CompileStagedMessages(ChangeFailure* failure) {
    UpdateFiles files;
    if (!FindUpdateFiles(&files)) {
        SetFailure(failure, kDatName, ERROR_FILENAME_EXCED_RANGE, nullptr);
        return false;
    }
    char failedOutput[kResolvedPathSize];
    const char* path = nullptr;
    DWORD error = NO_ERROR;
    if (!CompileNewPair(files, true, failedOutput, &path, &error)) {
        SetFailure(failure, path, error, error == NO_ERROR ? kCompileFailedReason : nullptr);
        return false;
    }
    if (MarkAndFlush(files)) return true;
    SetFailure(failure, files.dat.fresh, LastErrorOr(ERROR_WRITE_FAULT), nullptr);
    DropNewDatabase(files);
    return false;
}

bool DiscardStagedMessages() {
    UpdateFiles files;
    FileSteps steps;
    if (!FindUpdateFiles(&files)) return true;
    // The swap moves message.str first. The update's record beside a whole
    // (marked) compiled message.dat whose message.str is gone means that the
    // swap had begun: only finishing it leaves a pair that belongs together.
    if (Exists(files.commit) && Exists(files.dat.fresh) && !Exists(files.str.fresh) && DatMarked(files.dat.fresh)) {
        return FinishCommit(files, steps);
    }
    return RemoveNewFiles(files, steps);
}

bool SwapStagedMessages(ChangeFailure* failure, bool* cancelled) {
    *cancelled = false;
    UpdateFiles files;
    if (!FindUpdateFiles(&files)) {
        SetFailure(failure, kDatName, ERROR_FILENAME_EXCED_RANGE, nullptr);
        return false;
    }
    // No record and no compiled file left: the pair was swapped before.
    bool swapped = !Exists(files.commit) && !Exists(files.dat.fresh) && !Exists(files.str.fresh);
    if (!swapped && !Exists(files.commit) && !WriteCommitRecord(files)) {
        SetFailure(failure, files.commit, LastErrorOr(ERROR_WRITE_FAULT), nullptr);
        return false;
    }
    for (;;) {
        FileSteps steps;
        if ((swapped || FinishCommit(files, steps)) && PlaceStagedReport(steps)) return true;
        if (!IsHeldFileError(steps.error())) {
            SetFailure(failure, steps.path(), steps.error(), nullptr);
            return false;
        }
        if (!RetryHeldFile(steps.path(), steps.error())) {
            *cancelled = true;
            return false;
        }
    }
}
