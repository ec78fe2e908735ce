// The installer's side of the block: its own file as the source, the
// staging of the payload files under temporary names, their renaming into
// place, and the removal of everything staged when the run cannot go on.
#include "payload/install_block.h"

#include "base/change_report.h"
#include "base/disk_space.h"
#include "base/run_log.h"
#include "base/status.h"
#include "base/text_util.h"
#include "payload/own_file.h"
#include "payload/payload.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kPathSize = payload::kMaxFullPath;  // the longest path and its NUL
// Decoded bytes are gathered into writes of this size.
constexpr std::size_t kWriteSize = 1u << 20;
// A temporary name is the target's with "~" and, when that is taken, a
// number up to this one.
constexpr unsigned kLastTempNumber = 254;
constexpr std::size_t kTempSuffixRoom = 4;  // "~254"
constexpr const char kStageProgressText[] = "Unpack patch files ...";

OwnFile Program{INVALID_HANDLE_VALUE, {}};
payload::Block OpenedBlock;
bool BlockOpened = false;

// What the staging has made, kept until the files are placed or discarded.
struct Staging {
    char folder[kPathSize];
    std::uint8_t* tempNumbers;   // per item: the temporary name's number + 1, 0 when none was made
    std::uint32_t itemCount;
    std::uint32_t* takenKeys;    // keys of every target and of the folders on the way, sorted
    std::size_t takenCount;
    char* madeFolders;           // folders made, NUL-terminated one after the other
    std::size_t madeUsed;
    std::size_t madeSize;
};
Staging Staged;

void* Allocate(std::size_t size) { return HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1); }
void Release(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

bool IsPayloadFile(const payload::BlockItemInfo& item) { return item.role == payload::kRolePayloadFile; }

// A path's key for the check that a temporary name is no target: letters
// folded as the file system folds them (ASCII; a rarer clash is still
// caught by the create that refuses an existing file).
std::uint32_t PathKey(const char* path, std::size_t length) {
    std::uint32_t key = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<std::uint8_t>(path[i]);
        if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
        key = (key ^ c) * 16777619u;
    }
    return key;
}

int CompareKeys(const void* a, const void* b) {
    std::uint32_t x = *static_cast<const std::uint32_t*>(a), y = *static_cast<const std::uint32_t*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

bool KeyTaken(std::uint32_t key) {
    return std::bsearch(&key, Staged.takenKeys, Staged.takenCount, sizeof key, CompareKeys) != nullptr;
}

// folder + name into path, with room left for the temporary suffix.
bool TargetPath(char (&path)[kPathSize], const char* name) {
    return payload::BlockPathFits(std::strlen(Staged.folder), std::strlen(name), kTempSuffixRoom) &&
           orvex::CopyText(path, kPathSize, Staged.folder) && orvex::AppendText(path, kPathSize, name);
}

// The temporary name of number n (0: "~", else "~<n>") after target.
void TempPath(char (&temp)[kPathSize], const char (&target)[kPathSize], unsigned n) {
    orvex::CopyText(temp, kPathSize, target);  // fits: the target left room for the suffix
    std::size_t at = std::strlen(temp);
    temp[at++] = '~';
    if (n != 0) orvex::FormatText(temp + at, kPathSize - at, "%u", n);
    else temp[at] = '\0';
}

// Every name is checked, and the keys of the targets and their folders
// gathered, before anything is written. kStaged when all hold; a name the
// block's rules refuse is damage; a path too long for the run is a failed
// change, told.
StageResult CheckNames(std::uint32_t* fileCount, std::uint64_t* totalBytes) {
    std::size_t keyCount = 0;
    payload::BlockItemInfo item;
    for (std::uint32_t i = 0; i < Staged.itemCount; ++i) {
        if (!payload::BlockItem(OpenedBlock, i, &item)) return StageResult::kDamaged;
        if (!IsPayloadFile(item)) continue;
        std::size_t length = std::strlen(item.name);
        if (payload::BlockNameProblem(item.role, item.name, length) != nullptr) return StageResult::kDamaged;
        char path[kPathSize];
        if (!TargetPath(path, item.name)) {
            orvex::CutText(path, sizeof path, Staged.folder);
            std::size_t have = std::strlen(path);
            orvex::CutText(path + have, sizeof path - have, item.name);
            ReportSystemFailure(path, ERROR_FILENAME_EXCED_RANGE);
            return StageResult::kFailed;
        }
        for (std::size_t c = 0; c <= length; ++c) keyCount += c == length || item.name[c] == '\\';
        ++*fileCount;
        *totalBytes += item.size;
    }
    Staged.takenKeys = static_cast<std::uint32_t*>(Allocate(keyCount * sizeof(std::uint32_t)));
    if (Staged.takenKeys == nullptr) {
        ReportSystemFailure(Staged.folder, ERROR_NOT_ENOUGH_MEMORY);
        return StageResult::kFailed;
    }
    for (std::uint32_t i = 0; i < Staged.itemCount; ++i) {
        if (!payload::BlockItem(OpenedBlock, i, &item) || !IsPayloadFile(item)) continue;
        std::size_t length = std::strlen(item.name);
        for (std::size_t c = 0; c <= length; ++c) {
            if (c == length || item.name[c] == '\\') Staged.takenKeys[Staged.takenCount++] = PathKey(item.name, c);
        }
    }
    std::qsort(Staged.takenKeys, Staged.takenCount, sizeof(std::uint32_t), CompareKeys);
    return StageResult::kStaged;
}

// Notes a folder the staging made, so that a discard removes it.
bool RememberFolder(const char* path) {
    std::size_t size = std::strlen(path) + 1;
    if (Staged.madeUsed + size > Staged.madeSize) {
        std::size_t grown = Staged.madeSize * 2 + kPathSize * 16;
        void* bigger = Staged.madeFolders == nullptr
                           ? Allocate(grown)
                           : HeapReAlloc(GetProcessHeap(), 0, Staged.madeFolders, grown);
        if (bigger == nullptr) return false;
        Staged.madeFolders = static_cast<char*>(bigger);
        Staged.madeSize = grown;
    }
    std::memcpy(Staged.madeFolders + Staged.madeUsed, path, size);
    Staged.madeUsed += size;
    return true;
}

// Makes each folder on the way to target that does not exist yet. A name
// that exists but is no folder is a failed change, told.
bool MakeFolders(const char (&target)[kPathSize]) {
    char path[kPathSize];
    std::size_t start = std::strlen(Staged.folder);
    for (std::size_t i = start; target[i] != '\0'; ++i) {
        if (target[i] != '\\') continue;
        std::memcpy(path, target, i);
        path[i] = '\0';
        if (CreateDirectoryA(path, nullptr)) {
            if (RememberFolder(path)) continue;
            RemoveDirectoryA(path);
            ReportSystemFailure(path, ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        DWORD error = GetLastError();
        DWORD attributes = GetFileAttributesA(path);
        if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        ReportSystemFailure(path, error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
        return false;
    }
    return true;
}

// Creates the temporary file of item index: the first of the target's
// temporary names that is no target of the block, no folder on the way to
// one, and no file that exists. INVALID_HANDLE_VALUE when none can be made
// (told and counted).
HANDLE CreateTemp(std::uint32_t index, const char (&target)[kPathSize], char (&temp)[kPathSize]) {
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned n = 0; n <= kLastTempNumber; ++n) {
        TempPath(temp, target, n);
        const char* below = temp + std::strlen(Staged.folder);
        if (KeyTaken(PathKey(below, std::strlen(below)))) continue;
        HANDLE file = PayloadFiles.CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            Staged.tempNumbers[index] = static_cast<std::uint8_t>(n + 1);
            return file;
        }
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    ReportSystemFailure(temp, error != NO_ERROR ? error : ERROR_OPEN_FAILED);
    return INVALID_HANDLE_VALUE;
}

struct Progress {
    std::uint64_t done;
    std::uint64_t total;
};

// The pieces between the decoder and the files go round a ring of buffers.
// The SHA-256 of each is taken on a thread of its own while it is written
// and the next ones decoded, so that hashing costs the extraction next to
// no time: a piece that reads faster than it hashes (one stored as it is)
// leaves the decoder room to go on, and a file's last pieces are hashed
// while it is flushed and the next file's first pieces decoded. The
// counters run over the whole extraction; a piece's buffer is its number
// modulo the ring's size. Without the thread (it could not be started) a
// piece is hashed when it is posted.
constexpr std::size_t kPieceCount = 4;

// posted (the decoding thread's) and hashed (the hasher's) change under
// the lock; a piece's buffer, size and hash are set before it is posted.
// A slim lock and its condition variables cost no call to the system
// while neither thread has to wait for the other.
struct PieceRing {
    std::uint8_t* buffers;
    std::size_t sizes[kPieceCount];      // bytes in each buffer
    orvex::Sha256* hashes[kPieceCount];  // the hash each posted piece goes into
    std::size_t decoded;                 // pieces decoded into the ring
    std::size_t posted;                  // of them, given to the hasher
    std::size_t hashed;                  // of them, hashed
    HANDLE thread;
    SRWLOCK lock;
    CONDITION_VARIABLE postedSignal;     // a piece is posted, or the hasher is to end
    CONDITION_VARIABLE hashedSignal;     // a piece is hashed
    bool quit;
};
PieceRing Ring;
constexpr SIZE_T kHashStackSize = 64u << 10;

std::uint8_t* Buffer(std::size_t piece) { return Ring.buffers + piece % kPieceCount * kWriteSize; }

DWORD WINAPI HashPieces(void*) {
    AcquireSRWLockExclusive(&Ring.lock);
    for (;;) {
        while (Ring.hashed == Ring.posted && !Ring.quit) {
            SleepConditionVariableSRW(&Ring.postedSignal, &Ring.lock, INFINITE, 0);
        }
        if (Ring.hashed == Ring.posted) break;
        std::size_t slot = Ring.hashed % kPieceCount;
        ReleaseSRWLockExclusive(&Ring.lock);
        Ring.hashes[slot]->Update(Buffer(slot), Ring.sizes[slot]);
        AcquireSRWLockExclusive(&Ring.lock);
        ++Ring.hashed;
        WakeConditionVariable(&Ring.hashedSignal);
    }
    ReleaseSRWLockExclusive(&Ring.lock);
    return 0;
}

void StartHasher(std::uint8_t* buffers) {
    Ring = PieceRing{};  // the lock and its conditions start as zeros
    Ring.buffers = buffers;
    Ring.thread = CreateThread(nullptr, kHashStackSize, HashPieces, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                               nullptr);
}

// The pieces hashed so far.
std::size_t Hashed() {
    AcquireSRWLockExclusive(&Ring.lock);
    std::size_t hashed = Ring.hashed;
    ReleaseSRWLockExclusive(&Ring.lock);
    return hashed;
}

// Returns once count pieces are hashed.
void WaitForHashed(std::size_t count) {
    AcquireSRWLockExclusive(&Ring.lock);
    while (Ring.hashed < count) SleepConditionVariableSRW(&Ring.hashedSignal, &Ring.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&Ring.lock);
}

void WaitForHashes() { WaitForHashed(Ring.posted); }

// Returns once the buffer of the next piece to decode is free: the piece
// it held before is hashed.
void WaitForRoom() {
    if (Ring.decoded >= kPieceCount) WaitForHashed(Ring.decoded - kPieceCount + 1);
}

void PostHash(orvex::Sha256& hash, std::size_t piece) {
    if (Ring.thread == nullptr) {
        hash.Update(Buffer(piece), Ring.sizes[piece % kPieceCount]);
        ++Ring.posted;
        ++Ring.hashed;
        return;
    }
    Ring.hashes[piece % kPieceCount] = &hash;
    AcquireSRWLockExclusive(&Ring.lock);
    ++Ring.posted;
    ReleaseSRWLockExclusive(&Ring.lock);
    WakeConditionVariable(&Ring.postedSignal);
}

void StopHasher() {
    WaitForHashes();
    if (Ring.thread != nullptr) {
        AcquireSRWLockExclusive(&Ring.lock);
        Ring.quit = true;
        ReleaseSRWLockExclusive(&Ring.lock);
        WakeConditionVariable(&Ring.postedSignal);
        WaitForSingleObject(Ring.thread, INFINITE);
        CloseHandle(Ring.thread);
    }
    Ring = PieceRing{};
}

// Whatever way an item's copy ends, its hash is not in use when it goes.
struct HashDone {
    ~HashDone() { WaitForHashes(); }
};

// How far the reader has come with its item.
enum class Decoding { kMore, kEnded, kDamaged };

// The reader of every item (its decoder's memory is taken once), opened
// for the next item while the last pieces of the one before are hashed.
struct ItemSource {
    payload::ItemReader reader;
    Decoding state = Decoding::kDamaged;
};

void OpenItem(ItemSource& source, const payload::BlockItemInfo& item) {
    source.state = source.reader.Open(Program.source, item) ? Decoding::kMore : Decoding::kDamaged;
    source.reader.LeaveHashToCaller();
}

// Decodes the next piece into the ring (its buffer must be free). kEnded once
// the reader has given the whole content and its size holds.
Decoding DecodePiece(payload::ItemReader& reader) {
    std::uint8_t* buffer = Buffer(Ring.decoded);
    std::size_t filled = 0;
    std::int64_t n = 0;
    while (filled < kWriteSize && (n = reader.Read(buffer + filled, kWriteSize - filled)) > 0) {
        filled += static_cast<std::size_t>(n);
    }
    if (n < 0) return Decoding::kDamaged;
    if (filled > 0) Ring.sizes[Ring.decoded++ % kPieceCount] = filled;
    return n == 0 ? Decoding::kEnded : Decoding::kMore;
}

// Writes count bytes. NO_ERROR, or the error of the write that failed; a
// short write means that the disk had no room for the rest.
DWORD WriteAll(HANDLE file, const std::uint8_t* data, std::size_t count) {
    DWORD written = 0;
    if (!PayloadFiles.WriteFile(file, data, static_cast<DWORD>(count), &written, nullptr)) {
        DWORD error = GetLastError();
        return error != NO_ERROR ? error : ERROR_WRITE_FAULT;
    }
    return written == count ? NO_ERROR : ERROR_DISK_FULL;
}

// Writes the item (the source is open for it) into file, a write per piece
// as it is decoded, flushes it, and checks its size and SHA-256; meanwhile
// the source is opened for next (when there is one) and its first pieces
// decoded. kDamaged when the stored bytes do not hold; kFailed when a write
// or the flush failed (told and counted).
StageResult CopyItem(ItemSource& source, const payload::BlockItemInfo& item, const payload::BlockItemInfo* next,
                     HANDLE file, const char* temp, Progress& progress) {
    orvex::Sha256 hash;
    HashDone hashDone;
    if (!hash.Ok()) return StageResult::kDamaged;
    for (;;) {
        // Pieces decoded before this item's file was made go first.
        while (Ring.posted < Ring.decoded) {
            std::size_t size = Ring.sizes[Ring.posted % kPieceCount];
            const std::uint8_t* data = Buffer(Ring.posted);
            PostHash(hash, Ring.posted);
            DWORD error = WriteAll(file, data, size);
            if (error != NO_ERROR) {
                ReportSystemFailure(temp, error);
                return StageResult::kFailed;
            }
            progress.done += size;
            ReportWorkProgress(static_cast<std::int64_t>(progress.done), static_cast<std::int64_t>(progress.total));
        }
        if (source.state != Decoding::kMore) break;
        WaitForRoom();
        source.state = DecodePiece(source.reader);
    }
    if (source.state == Decoding::kDamaged) return StageResult::kDamaged;
    // On the disk before the rename, so that a cut-off run never leaves a
    // renamed file without its data.
    bool flushed = FlushFileBuffers(file);
    DWORD flushError = flushed ? NO_ERROR : GetLastError();
    if (next != nullptr) OpenItem(source, *next);
    for (std::size_t hashed; (hashed = Hashed()) < Ring.posted;) {
        if (next != nullptr && source.state == Decoding::kMore && Ring.decoded - hashed < kPieceCount) {
            source.state = DecodePiece(source.reader);
        } else {
            WaitForHashed(hashed + 1);
        }
    }
    orvex::Sha256Digest digest;
    if (!hash.Final(&digest) || digest != item.hash) return StageResult::kDamaged;
    if (!flushed) {
        ReportSystemFailure(temp, flushError);
        return StageResult::kFailed;
    }
    return StageResult::kStaged;
}

StageResult StageItem(ItemSource& source, std::uint32_t index, const payload::BlockItemInfo& item,
                      const payload::BlockItemInfo* next, Progress& progress) {
    char target[kPathSize], temp[kPathSize];
    TargetPath(target, item.name);  // fits: checked with every name
    if (!MakeFolders(target)) return StageResult::kFailed;
    HANDLE file = CreateTemp(index, target, temp);
    if (file == INVALID_HANDLE_VALUE) return StageResult::kFailed;
    StageResult result = CopyItem(source, item, next, file, temp, progress);
    if (!PayloadFiles.CloseHandle(file) && result == StageResult::kStaged) {
        ReportSystemFailure(temp, GetLastError());
        result = StageResult::kFailed;
    }
    if (result == StageResult::kStaged) {
        LogEvent("payload file %s: %" ORVEX_LOG_U64 " bytes staged, SHA-256 holds", target,
                 static_cast<unsigned long long>(item.size));
    } else if (result == StageResult::kDamaged) {
        LogEvent("payload file %s: damaged", target);
    }
    return result;
}

// The first payload file at index from or after it; Staged.itemCount when
// there is none.
std::uint32_t NextPayloadFile(std::uint32_t from, payload::BlockItemInfo* item) {
    while (from < Staged.itemCount && !(payload::BlockItem(OpenedBlock, from, item) && IsPayloadFile(*item))) ++from;
    return from;
}

StageResult StageAll(std::uint8_t* buffers, std::uint64_t totalBytes) {
    Progress progress{0, totalBytes};
    ItemSource source;
    payload::BlockItemInfo item, next;
    StageResult result = StageResult::kStaged;
    StartHasher(buffers);
    std::uint32_t i = NextPayloadFile(0, &item);
    if (i < Staged.itemCount) OpenItem(source, item);
    while (i < Staged.itemCount && result == StageResult::kStaged) {
        std::uint32_t after = NextPayloadFile(i + 1, &next);
        result = StageItem(source, i, item, after < Staged.itemCount ? &next : nullptr, progress);
        i = after;
        item = next;
    }
    StopHasher();
    return result;
}

bool NothingToRead(void*, std::uint64_t, void*, std::size_t) { return false; }

// The item's target and its temporary name; false for an item that was not
// staged.
bool StagedPaths(const payload::BlockItemInfo& item, std::uint32_t index, char (&target)[kPathSize],
                 char (&temp)[kPathSize]) {
    if (Staged.tempNumbers == nullptr || Staged.tempNumbers[index] == 0) return false;
    TargetPath(target, item.name);
    TempPath(temp, target, Staged.tempNumbers[index] - 1u);
    return true;
}

// A rename over a file that another program holds open is refused as
// "access denied", like one over a read-only file: an exclusive open tells
// the two apart.
bool HeldByAnother(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return IsHeldFileError(GetLastError());
}

// Renames temp over target; while another program holds the target the
// user may choose Retry. Told and counted when it fails.
bool PlaceFile(const char* temp, const char* target) {
    for (;;) {
        if (MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING)) return true;
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && HeldByAnother(target)) error = ERROR_SHARING_VIOLATION;
        if (!RetryHeldFile(target, error != NO_ERROR ? error : ERROR_WRITE_FAULT)) return false;
    }
}

void ReleaseStaging() {
    Release(Staged.tempNumbers);
    Release(Staged.takenKeys);
    Release(Staged.madeFolders);
    Staged = Staging{};
}

// A program file that cannot be read holds no block to read: an area that
// names one is then damaged, one that names none runs as it is.
payload::BlockRecordState OpenBlockIn(bool opened, const std::uint8_t* area, std::size_t areaSize) {
    if (!opened) Program.source = payload::BlockSource{&Program, NothingToRead, 0};
    payload::BlockRecordState state = payload::OpenBlock(Program.source, area, areaSize, &OpenedBlock);
    BlockOpened = state == payload::BlockRecordState::kFound;
    if (!BlockOpened) CloseOwnFile(&Program);
    return state;
}

}  // namespace

payload::BlockRecordState OpenInstallerBlock() {
    return OpenBlockIn(OpenOwnFile(&Program), reinterpret_cast<const std::uint8_t*>(PayloadArea.bytes),
                       payload::kAreaSize);
}

payload::BlockRecordState OpenProgramBlock(const wchar_t* path, const std::uint8_t* area, std::size_t areaSize) {
    CloseInstallerBlock();
    return OpenBlockIn(OpenProgramFile(path, &Program), area, areaSize);
}

void CloseInstallerBlock() {
    CloseOwnFile(&Program);
    BlockOpened = false;
}

const payload::BlockSource& InstallerBlockSource() { return Program.source; }

const payload::Block* InstallerBlock() { return BlockOpened ? &OpenedBlock : nullptr; }

bool BlockCarriesChangeList(const payload::Block& block) {
    payload::BlockItemInfo item;
    for (std::uint32_t i = 0; i < payload::BlockItemCount(block); ++i) {
        if (payload::BlockItem(block, i, &item) && item.role == payload::kRoleChangeList) return true;
    }
    return false;
}

std::uint64_t BlockSpaceNeeded(const payload::Block& block, std::uint32_t clusterSize) {
    std::uint64_t need = 0;
    payload::BlockItemInfo item;
    for (std::uint32_t i = 0; i < payload::BlockItemCount(block); ++i) {
        if (payload::BlockItem(block, i, &item) && IsPayloadFile(item)) need += ClusterRounded(item.size, clusterSize);
    }
    return need;
}

StageResult StageBlockFiles(const char* folder) {
    if (!BlockOpened || BlockCarriesChangeList(OpenedBlock)) return StageResult::kStaged;
    Staged = Staging{};
    orvex::CopyText(Staged.folder, kPathSize, folder);  // the game folder of the run: it fits
    Staged.itemCount = payload::BlockItemCount(OpenedBlock);
    Staged.tempNumbers = static_cast<std::uint8_t*>(Allocate(Staged.itemCount));
    auto* buffer = static_cast<std::uint8_t*>(Allocate(kPieceCount * kWriteSize));
    std::uint32_t fileCount = 0;
    std::uint64_t totalBytes = 0;
    StageResult result = StageResult::kFailed;
    if (Staged.tempNumbers == nullptr || buffer == nullptr) {
        ReportSystemFailure(folder, ERROR_NOT_ENOUGH_MEMORY);
    } else {
        std::memset(Staged.tempNumbers, 0, Staged.itemCount);
        result = CheckNames(&fileCount, &totalBytes);
        if (result == StageResult::kStaged && fileCount > 0) {
            ReportProgress(kStageProgressText);
            result = StageAll(buffer, totalBytes);
            ReportWorkProgress(0, 0);
        }
    }
    Release(buffer);
    if (result != StageResult::kStaged) DiscardStagedFiles();
    return result;
}

bool PlaceBlockFiles() {
    payload::BlockItemInfo item;
    char target[kPathSize], temp[kPathSize];
    for (std::uint32_t i = 0; i < Staged.itemCount; ++i) {
        if (!payload::BlockItem(OpenedBlock, i, &item) || !StagedPaths(item, i, target, temp)) continue;
        if (!PlaceFile(temp, target)) {
            DiscardStagedFiles();
            return false;
        }
        Staged.tempNumbers[i] = 0;
        LogEvent("payload file %s: in place", target);
        CountChangeMade();
    }
    ReleaseStaging();
    return true;
}

void DiscardStagedFiles() {
    payload::BlockItemInfo item;
    char target[kPathSize], temp[kPathSize];
    for (std::uint32_t i = 0; i < Staged.itemCount; ++i) {
        if (payload::BlockItem(OpenedBlock, i, &item) && StagedPaths(item, i, target, temp)) DeleteFileA(temp);
    }
    // Newest first: a folder made inside another goes before it.
    std::size_t end = Staged.madeUsed;
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && Staged.madeFolders[start - 1] != '\0') --start;
        RemoveDirectoryA(Staged.madeFolders + start);
        end = start;
    }
    ReleaseStaging();
}
