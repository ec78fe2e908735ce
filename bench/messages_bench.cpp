// Compiles generated message sources of 2,000, 20,000 and 60,000 messages
// (about 0.5, 5 and 14 MB: mixed widths, options, names, page marks and
// keep-breaks messages) and compares each time with a floor measured in the
// same run: reading the same source and writing files of the sizes of
// message.dat, message.str and message.err with one large write each. The
// ratio stays the same from size to size when the cost grows linearly.
// Each source is compiled once more without the compiler's work memory,
// which must leave the same bytes.
#include "base/status.h"
#include "base/text_util.h"
#include "bench/clock.h"
#include "bench/generated_messages.h"
#include "messages/messages.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kMessageCounts[] = {2000, 20000, 60000};
constexpr int kRounds = 5;
// Each measurement covers at least this many messages (see Measure).
constexpr int kMessagesPerMeasurement = 20000;

std::int64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool WriteWhole(const std::string& path, const std::vector<char>& bytes, std::size_t size) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = size == 0 || WriteFile(h, bytes.data(), static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(h);
    return ok && written == size;
}

// Reads the source as the compiler does not have to (one large read) and
// writes the three outputs of the same sizes with one write each.
bool Floor(const std::string& folder, const std::int64_t (&sizes)[3]) {
    HANDLE h = CreateFileA((folder + "message.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(h, nullptr);
    std::vector<char> bytes(size > sizes[1] ? size : static_cast<std::size_t>(sizes[1]));
    DWORD got = 0;
    BOOL ok = ReadFile(h, bytes.data(), size, &got, nullptr);
    CloseHandle(h);
    if (!ok || got != size) return false;
    return WriteWhole(folder + "floor.dat", bytes, static_cast<std::size_t>(sizes[0])) &&
           WriteWhole(folder + "floor.str", bytes, static_cast<std::size_t>(sizes[1])) &&
           WriteWhole(folder + "floor.err", bytes, static_cast<std::size_t>(sizes[2]));
}

// The database folder: the current one when its path fits HdDir, else a
// folder of its own under the temporary folder.
bool ChooseFolder(std::string* folder) {
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof current, current);
    *folder = std::string(current) + "\\";
    if (folder->size() < sizeof HdDir) return true;
    char temp[MAX_PATH];
    if (!GetTempPathA(sizeof temp, temp)) return false;
    *folder = std::string(temp) + "orvex-messages-bench\\";
    CreateDirectoryA(folder->c_str(), nullptr);
    return folder->size() < sizeof HdDir;
}

void RemoveOutputs(const std::string& folder) {
    for (const char* name : {"message.txt", "message.dat", "message.str", "message.err", "floor.dat",
                             "floor.str", "floor.err"}) {
        DeleteFileA((folder + name).c_str());
    }
}

std::string ReadWhole(const std::string& path) {
    std::string bytes;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return bytes;
    char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) bytes.append(block, n);
    std::fclose(in);
    return bytes;
}

std::string Outputs(const std::string& folder) {
    return ReadWhole(folder + "message.dat") + "|" + ReadWhole(folder + "message.str") + "|" +
           ReadWhole(folder + "message.err");
}

// Refuses the compiler's work memory.
HGLOBAL WINAPI NoLargeBlocks(UINT flags, SIZE_T size) {
    return size >= 65536 ? nullptr : GlobalAlloc(flags, size);
}

struct Figures {
    double compile = 1e9;
    double floor = 1e9;
    std::int64_t sizes[3] = {};
};

// kRounds rounds of the compilation and of the floor, the best of each. A
// round times `repeats` compilations back to back, then as many floors, and
// takes the mean: at 2,000 messages a single compilation lasts a few
// milliseconds, where the scheduler's jitter would decide the ratio.
bool Measure(const std::string& folder, int repeats, Figures* figures) {
    for (int round = 0; round < kRounds; ++round) {
        double t0 = bench::Now();
        for (int i = 0; i < repeats; ++i) {
            std::int32_t r = CompileMessages();
            if (r != 0) {
                std::printf("messages_bench: CompileMessages returned %d\n", r);
                return false;
            }
        }
        double t1 = bench::Now();
        for (int i = 0; i < 3; ++i) {
            static const char* const kNames[] = {"message.dat", "message.str", "message.err"};
            figures->sizes[i] = FileSize(folder + kNames[i]);
        }
        double t2 = bench::Now();
        for (int i = 0; i < repeats; ++i) {
            if (!Floor(folder, figures->sizes)) {
                std::printf("messages_bench: the floor could not be measured\n");
                return false;
            }
        }
        double t3 = bench::Now();
        double compile = (t1 - t0) / repeats;
        double floor = (t3 - t2) / repeats;
        if (compile < figures->compile) figures->compile = compile;
        if (floor < figures->floor) figures->floor = floor;
    }
    return true;
}

// The outputs of a compilation without the work memory equal those with it.
bool SameWithoutMemory(const std::string& folder) {
    std::string withMemory = Outputs(folder);
    FileCalls.GlobalAlloc = NoLargeBlocks;
    std::int32_t r = CompileMessages();
    RestoreFileCalls();
    return r == 0 && Outputs(folder) == withMemory;
}

}  // namespace

int main() {
    std::string folder;
    ResetPathConfig();
    if (!ChooseFolder(&folder) || !orvex::CopyText(HdDir, sizeof HdDir, folder.c_str())) {
        std::printf("messages_bench: no folder short enough for HdDir\n");
        return 1;
    }
    orvex::LowerText(HdDir);
    SetCurrentDirectoryA(folder.c_str());  // message.err goes to the current directory

    std::printf("message compiler against its floor (best of %d each; each a mean over at least %d messages):\n",
                kRounds, kMessagesPerMeasurement);
    std::printf("  %8s %9s %9s %9s %9s %9s %7s %12s\n", "messages", "source MB", "dat MB", "str MB",
                "compile s", "floor s", "ratio", "messages/s");
    int status = 0;
    for (int messages : kMessageCounts) {
        std::string source = bench::GenerateMessageSource(messages);
        std::FILE* out = std::fopen((folder + "message.txt").c_str(), "wb");
        bool written = out && std::fwrite(source.data(), 1, source.size(), out) == source.size();
        if (out) std::fclose(out);
        Figures figures;
        int repeats = (kMessagesPerMeasurement + messages - 1) / messages;
        if (!written || !Measure(folder, repeats, &figures)) {
            status = 1;
            break;
        }
        bool same = SameWithoutMemory(folder);
        std::printf("  %8d %9.1f %9.1f %9.1f %9.3f %9.3f %7.2f %12.0f%s\n", messages,
                    source.size() / 1e6, figures.sizes[0] / 1e6, figures.sizes[1] / 1e6,
                    figures.compile, figures.floor, figures.compile / figures.floor,
                    messages / figures.compile, same ? "" : "  DIFFERENT BYTES WITHOUT THE WORK MEMORY");
        if (!same) status = 1;
    }
    RemoveOutputs(folder);
    std::printf("message compiler: goal 2.00 or less at every size\n");
    return status;
}
