// Benchmark of the installer's extraction of a block of patch files: 1 GiB
// of game-like content (level text, pictures, sounds, data already
// compressed; bench/game_data.h) in 128 files, extracted as the installer
// does it (the block's record and index checked, each file staged under a
// temporary name, checked against its SHA-256 and flushed, then renamed
// into place), against the floor: the same zstd decoder decoding the same
// stored bytes, read the same way, into files of the same names with the
// same flushes, and nothing else. Best of three rounds, each of the two
// going first in turn, the file system settled before each (bench/settle.h).
//
// The extraction also runs once in a process of its own, which reports the
// memory it took beyond what the program held before: the peak of its
// working set less the working set before the block was opened.
//
// ORVEX_BENCH_LARGE=1 adds a block of 4.5 GiB (one file of 4.1 GiB among
// them), extracted once and checked, to show 64-bit sizes and offsets at
// work; it needs about 12 GiB free and several minutes.
//
// The block is written by the packer's writer (payload/block_writer.h) at
// its own level; the large one at level 3, which changes its size, not what
// the extraction does.
//
// Run in a scratch folder (scripts/bench); it needs about 4 GiB there.
#include "base/sha256.h"
#include "bench/clock.h"
#include "bench/game_data.h"
#include "bench/settle.h"
#include "payload/block_format.h"
#include "payload/block_writer.h"
#include "payload/install_block.h"
#include "payload/own_file.h"
#include "payload/payload_format.h"

#include <windows.h>
#include <psapi.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kRounds = 3;
constexpr int kLevel = payload::BlockWriterOptions{}.level;  // as the packer compresses
constexpr int kLargeLevel = 3;  // the large block is about its size, not its ratio
constexpr std::size_t kPiece = 1u << 20;    // content made and compressed in pieces
constexpr std::size_t kReadSize = 128u << 10;
constexpr std::size_t kWriteSize = 1u << 20;
const char kProgram[] = "program.bin";
const char kAreaFile[] = "area.bin";
const char kSettle[] = "settle.tmp";
const char kStagedGame[] = "game\\";
const char kFloorGame[] = "floor\\";

struct FileModel {
    std::string name;
    bench::GameKind kind;
    std::uint64_t size;
    std::uint32_t seed;
};

// 1 GiB: 128 files of 8 MiB, the four kinds in turn.
std::vector<FileModel> GigabyteSet() {
    std::vector<FileModel> files;
    const bench::GameKind kinds[] = {bench::GameKind::kText, bench::GameKind::kPicture, bench::GameKind::kSound,
                                     bench::GameKind::kCompressed};
    for (std::uint32_t i = 0; i < 128; ++i) {
        bench::GameKind kind = kinds[i % 4];
        char name[64];
        std::snprintf(name, sizeof name, "data\\%s\\file%03u.dat", bench::GameKindFolder(kind), i);
        files.push_back({name, kind, 8 * kMiB, i + 1});
    }
    return files;
}

// 4.5 GiB: one sound file of 4.1 GiB and the 1 GiB set cut to 0.4 GiB.
std::vector<FileModel> LargeSet() {
    std::vector<FileModel> files = GigabyteSet();
    files.resize(52);
    files.push_back({"data\\sounds\\ambience.raw", bench::GameKind::kSound, 4198 * kMiB, 999});
    return files;
}

// Makes the folders on the way to path.
void MakeFolders(const std::string& path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    }
}

void RemoveTree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(folder + name + "\\");
            else DeleteFileA((folder + name).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

bool WriteAt(void* context, std::uint64_t offset, const void* data, std::size_t size) {
    HANDLE file = *static_cast<HANDLE*>(context);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

bool CutAt(void* context, std::uint64_t length) {
    HANDLE file = *static_cast<HANDLE*>(context);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

const char kContent[] = "content\\";

// Makes each file of the set below the content folder, piece by piece.
bool WriteContent(const std::vector<FileModel>& files) {
    std::vector<std::uint8_t> piece(kPiece);
    for (const FileModel& f : files) {
        std::string path = kContent + f.name;
        MakeFolders(path);
        HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return false;
        bench::GameData data(f.kind, f.seed);
        bool ok = true;
        for (std::uint64_t left = f.size; ok && left > 0;) {
            DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(left, kPiece));
            DWORD written = 0;
            data.Fill(piece.data(), n);
            ok = WriteFile(out, piece.data(), n, &written, nullptr) && written == n;
            left -= n;
        }
        if (!CloseHandle(out) || !ok) return false;
    }
    return true;
}

// Writes the program file, an image of 4 KiB and the block after it as the
// packer writes it (each file compressed where that pays, else stored), and
// the area that names the block, in a file of its own. False when a step
// fails.
bool WriteProgram(const std::vector<FileModel>& files, int level) {
    if (!WriteContent(files)) return false;
    payload::BlockWriterOptions options;
    options.level = level;
    payload::BlockWriter writer(options);
    std::string problem;
    for (const FileModel& f : files) {
        if (!writer.AddFile(payload::kRolePayloadFile, f.name, kContent + f.name, payload::CodecChoice::kBest, &problem)) {
            std::fprintf(stderr, "block_extract_bench: %s\n", problem.c_str());
            return false;
        }
    }
    const std::uint64_t image = 4096;
    HANDLE out = CreateFileA(kProgram, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    std::vector<std::uint8_t> imageBytes(image, 'M');
    payload::BlockSink sink{&out, WriteAt, CutAt};
    payload::BlockRecord record;
    bool ok = WriteAt(&out, 0, imageBytes.data(), imageBytes.size()) && writer.Write(sink, image, &record, &problem);
    if (!problem.empty()) std::fprintf(stderr, "block_extract_bench: %s\n", problem.c_str());
    ok = CloseHandle(out) && ok;
    RemoveTree(kContent);

    // The area: no entries, the block's record at its place.
    std::vector<std::uint8_t> area(payload::kAreaSize, static_cast<std::uint8_t>(payload::kFiller));
    std::memcpy(&area[payload::kEndMarkerOffset], "End", 4);
    ok = ok && payload::PutBlockRecord(area.data(), area.size(), record);
    HANDLE areaFile = CreateFileA(kAreaFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (areaFile == INVALID_HANDLE_VALUE) return false;
    ok = WriteAt(&areaFile, 0, area.data(), area.size()) && ok;
    return CloseHandle(areaFile) && ok;
}

std::vector<std::uint8_t> ReadArea() {
    std::vector<std::uint8_t> area(payload::kAreaSize);
    HANDLE file = CreateFileA(kAreaFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD got = 0;
    if (file == INVALID_HANDLE_VALUE) return {};
    bool ok = ReadFile(file, area.data(), static_cast<DWORD>(area.size()), &got, nullptr) && got == area.size();
    CloseHandle(file);
    return ok ? area : std::vector<std::uint8_t>();
}

std::wstring ProgramPath() {
    wchar_t path[MAX_PATH];
    DWORD n = GetFullPathNameW(L"program.bin", MAX_PATH, path, nullptr);
    return n > 0 && n < MAX_PATH ? std::wstring(path) : std::wstring();
}

// The installer's extraction into folder.
bool Extract(const std::vector<std::uint8_t>& area, const char* folder) {
    CreateDirectoryA(folder, nullptr);
    bool ok = OpenProgramBlock(ProgramPath().c_str(), area.data(), area.size()) == payload::BlockRecordState::kFound &&
              StageBlockFiles(folder) == StageResult::kStaged && PlaceBlockFiles();
    CloseInstallerBlock();
    return ok;
}

struct Item {
    std::string name;
    std::uint8_t codec;
    std::uint64_t offset, length;
};

// The items as the reader finds them in the program file.
std::vector<Item> ReadIndex(const std::vector<std::uint8_t>& area) {
    std::vector<Item> items;
    OwnFile file;
    if (!OpenProgramFile(ProgramPath().c_str(), &file)) return items;
    payload::Block block;
    payload::BlockItemInfo item;
    if (payload::OpenBlock(file.source, area.data(), area.size(), &block) == payload::BlockRecordState::kFound) {
        for (std::uint32_t i = 0; payload::BlockItem(block, i, &item); ++i) {
            items.push_back({item.name, item.codec, item.storedOffset, item.storedLength});
        }
    }
    CloseOwnFile(&file);
    return items;
}

// The floor: each item's stored bytes read in the reader's pieces, decoded
// by the same decoder into a buffer of the installer's size, written to its
// file under its own name and flushed.
bool Floor(const std::vector<Item>& items, const char* folder) {
    CreateDirectoryA(folder, nullptr);
    HANDLE program = CreateFileA(kProgram, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (program == INVALID_HANDLE_VALUE) return false;
    std::vector<std::uint8_t> input(kReadSize), output(kWriteSize);
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, payload::kBlockWindowLog);
    bool ok = true;
    for (const Item& item : items) {
        std::string path = std::string(folder) + item.name;
        MakeFolders(path);
        HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return false;
        ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
        std::size_t filled = 0;
        for (std::uint64_t done = 0; ok && done < item.length;) {
            DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(kReadSize, item.length - done));
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(item.offset + done);
            at.OffsetHigh = static_cast<DWORD>((item.offset + done) >> 32);
            DWORD got = 0;
            ok = ReadFile(program, input.data(), n, &got, &at) && got == n;
            done += n;
            ZSTD_inBuffer in{input.data(), n, 0};
            while (ok && in.pos < in.size) {
                if (item.codec == payload::kCodecStored) {
                    std::size_t take = std::min(in.size - in.pos, output.size() - filled);
                    std::memcpy(output.data() + filled, input.data() + in.pos, take);
                    in.pos += take;
                    filled += take;
                } else {
                    ZSTD_outBuffer o{output.data(), output.size(), filled};
                    ok = !ZSTD_isError(ZSTD_decompressStream(dctx, &o, &in));
                    filled = o.pos;
                }
                if (filled == output.size()) {
                    DWORD written = 0;
                    ok = ok && WriteFile(out, output.data(), static_cast<DWORD>(filled), &written, nullptr);
                    filled = 0;
                }
            }
        }
        DWORD written = 0;
        ok = ok && (filled == 0 || WriteFile(out, output.data(), static_cast<DWORD>(filled), &written, nullptr));
        ok = FlushFileBuffers(out) && ok;
        ok = CloseHandle(out) && ok;
    }
    ZSTD_freeDCtx(dctx);
    CloseHandle(program);
    return ok;
}

// The extracted files hold what the set describes (checked outside the
// timing, against the same generator).
bool SameAsMade(const std::vector<FileModel>& files, const char* folder) {
    std::vector<std::uint8_t> made(kPiece), read(kPiece);
    for (const FileModel& f : files) {
        HANDLE file = CreateFileA((std::string(folder) + f.name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        bench::GameData data(f.kind, f.seed);
        bool same = true;
        for (std::uint64_t left = f.size; same && left > 0;) {
            DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(left, kPiece));
            DWORD got = 0;
            data.Fill(made.data(), n);
            same = ReadFile(file, read.data(), n, &got, nullptr) && got == n && std::memcmp(made.data(), read.data(), n) == 0;
            left -= n;
        }
        LARGE_INTEGER size;
        same = same && GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) == f.size;
        CloseHandle(file);
        if (!same) {
            std::fprintf(stderr, "block_extract_bench: %s%s differs\n", folder, f.name.c_str());
            return false;
        }
    }
    return true;
}

double Timed(bool (*step)(const void*), const void* arg, bool* ok) {
    if (!bench::Settle(kSettle)) *ok = false;
    double t0 = bench::Now();
    if (!step(arg)) *ok = false;
    return bench::Now() - t0;
}

struct Inputs {
    std::vector<std::uint8_t> area;
    std::vector<Item> items;
};

bool RunExtract(const void* arg) { return Extract(static_cast<const Inputs*>(arg)->area, kStagedGame); }
bool RunFloor(const void* arg) { return Floor(static_cast<const Inputs*>(arg)->items, kFloorGame); }

// The memory the process holds: its working set (Wine's private-bytes
// count includes the address space its heap reserved at start).
std::uint64_t HeldBytes(bool peak) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize;
}

// In a process of its own: the extraction once, and what it took. The
// program's own includes the system's hash provider, loaded before.
int MeasureMemory() {
    std::vector<std::uint8_t> area = ReadArea();
    orvex::Sha256Digest digest;
    orvex::Sha256Of("", 0, &digest);
    std::uint64_t before = HeldBytes(false);
    bool ok = !area.empty() && Extract(area, kStagedGame);
    std::uint64_t peak = HeldBytes(true);
    std::printf("%llu %llu\n", static_cast<unsigned long long>(before), static_cast<unsigned long long>(peak));
    return ok ? 0 : 1;
}

bool MemoryOfExtraction(double* mib) {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::string command = std::string("\"") + self + "\" --memory";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    bool started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(writeEnd);
    std::string out;
    char buffer[256];
    DWORD got = 0;
    while (started && ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    CloseHandle(readEnd);
    if (!started) return false;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    unsigned long long before = 0, peak = 0;
    if (code != 0 || std::sscanf(out.c_str(), "%llu %llu", &before, &peak) != 2) return false;
    *mib = static_cast<double>(peak - before) / kMiB;
    return true;
}

bool EnoughSpace(std::uint64_t bytes) {
    ULARGE_INTEGER free;
    return GetDiskFreeSpaceExA(".", &free, nullptr, nullptr) && free.QuadPart >= bytes;
}

int Gigabyte() {
    std::vector<FileModel> files = GigabyteSet();
    std::uint64_t content = 0;
    for (const FileModel& f : files) content += f.size;
    std::printf("block_extract_bench: writing a block of 1 GiB of game-like content (zstd level %d)\n", kLevel);
    const char* reuse = std::getenv("ORVEX_BENCH_REUSE");  // a block an earlier run left in this folder
    if (reuse != nullptr && std::strcmp(reuse, "1") == 0 && GetFileAttributesA(kProgram) != INVALID_FILE_ATTRIBUTES) {
    } else if (!WriteProgram(files, kLevel)) {
        std::fprintf(stderr, "block_extract_bench: cannot write the block\n");
        return 1;
    }
    std::vector<std::uint8_t> area = ReadArea();
    Inputs inputs{area, ReadIndex(area)};
    if (inputs.area.empty() || inputs.items.size() != files.size()) return 1;
    double extract = 1e9, floor = 1e9;
    bool ok = true;
    for (int round = 0; round < 2 * kRounds && ok; ++round) {
        bool floorFirst = (round / 2) % 2 == 0;
        bool doFloor = (round % 2 == 0) == floorFirst;
        if (doFloor) {
            floor = std::min(floor, Timed(RunFloor, &inputs, &ok));
            ok = ok && SameAsMade(files, kFloorGame);
            RemoveTree(kFloorGame);
        } else {
            extract = std::min(extract, Timed(RunExtract, &inputs, &ok));
            ok = ok && SameAsMade(files, kStagedGame);
            RemoveTree(kStagedGame);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "block_extract_bench: a round failed\n");
        return 1;
    }
    double memory = 0;
    bool measured = MemoryOfExtraction(&memory);
    RemoveTree(kStagedGame);
    std::printf("  %-34s %10s %10s %7s %10s\n", "payload", "floor s", "extract s", "ratio", "MB/s");
    std::printf("  %-34s %10.3f %10.3f %7.2f %10.0f\n", "1 GiB, 128 files", floor, extract, extract / floor,
                content / 1e6 / extract);
    if (measured) std::printf("  memory of the extraction beyond the program's own: %.1f MiB (bound 16 MiB)\n", memory);
    else std::printf("  memory of the extraction: not measured\n");
    std::printf("block_extract_bench: ratio %.2f (goal 1.15 or less)\n", extract / floor);
    return measured ? 0 : 1;
}

int Large() {
    std::vector<FileModel> files = LargeSet();
    if (!EnoughSpace(12 * 1024 * kMiB)) {
        std::printf("  4.5 GiB payload skipped: it needs 12 GiB free on this disk\n");
        return 0;
    }
    std::uint64_t content = 0;
    for (const FileModel& f : files) content += f.size;
    if (!WriteProgram(files, kLargeLevel)) return 1;
    std::vector<std::uint8_t> area = ReadArea();
    bool ok = true;
    double seconds = Timed([](const void* a) { return Extract(*static_cast<const std::vector<std::uint8_t>*>(a), kStagedGame); },
                           &area, &ok);
    ok = ok && SameAsMade(files, kStagedGame);
    RemoveTree(kStagedGame);
    std::printf("  %.2f GiB payload (largest file %.2f GiB): extracted and checked in %.1f s (%s)\n",
                content / double(1024 * kMiB), files.back().size / double(1024 * kMiB), seconds, ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--memory") == 0) return MeasureMemory();
    int status = Gigabyte();
    const char* large = std::getenv("ORVEX_BENCH_LARGE");
    if (status == 0 && large != nullptr && std::strcmp(large, "1") == 0) status = Large();
    else if (status == 0) std::printf("  the 4.5 GiB payload runs with ORVEX_BENCH_LARGE=1\n");
    const char* reuse = std::getenv("ORVEX_BENCH_REUSE");
    if (reuse == nullptr || std::strcmp(reuse, "1") != 0) {
        DeleteFileA(kProgram);
        DeleteFileA(kAreaFile);
    }
    DeleteFileA(kSettle);
    return status;
}
