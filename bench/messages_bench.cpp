// Compiles a generated message source of 20,000 messages (about 5 MB, mixed
// widths, options, names, page marks and keep-breaks messages) and compares
// the time with a floor measured in the same run: reading the same source
// and writing files of the sizes of message.dat, message.str and
// message.err with one large write each.
#include "base/status.h"
#include "base/text_util.h"
#include "messages/messages.h"
#include "paths/path_config.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 20000;
constexpr int kRounds = 5;

std::uint32_t rng = 12345;
std::uint32_t Next(std::uint32_t n) {
    rng = rng * 1103515245u + 12345u;
    return (rng >> 8) % n;
}

std::string Word() {
    std::string w;
    for (std::uint32_t i = 0, n = 2 + Next(9); i < n; ++i) w += static_cast<char>('a' + Next(26));
    return w;
}

std::string GenerateSource() {
    static const char* const kOptions[] = {"", "-c", "-e", "nostop", "nostop -e", ""};
    std::string s = "// generated benchmark source\n";
    for (int i = 1; i <= kMessages; ++i) {
        int number = (i * 7919) % kMessages + 1;  // every number once, out of order
        bool keep = Next(8) == 0;
        int width = 20 + static_cast<int>(Next(100));
        s += keep ? "##" : "#";
        s += std::to_string(number) + " 1 2 3 4 " + std::to_string(width) + " " +
             std::to_string(2 + Next(6)) + " " + std::to_string(Next(60)) + " " + kOptions[Next(6)];
        if (Next(3) == 0) s += " voice" + std::to_string(number) + ".wav";
        if (Next(4) == 0) s += " p" + std::to_string(1 + Next(5)) + " p" + std::to_string(1 + Next(5));
        s += "\n";
        for (std::uint32_t line = 0, lines = 2 + Next(4); line < lines; ++line) {
            std::string text;
            while (text.size() < 40 + Next(30)) text += Word() + " ";
            if (Next(10) == 0) text += "\\c";
            s += text + "\n";
        }
    }
    return s + "#65000 0 0 0 0 10 1 0\n";
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(f.QuadPart);
}

LARGE_INTEGER Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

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

    std::string source = GenerateSource();
    std::FILE* out = std::fopen((folder + "message.txt").c_str(), "wb");
    if (!out || std::fwrite(source.data(), 1, source.size(), out) != source.size()) return 1;
    std::fclose(out);

    double compile = 1e9, floor = 1e9;
    std::int64_t sizes[3] = {};
    for (int round = 0; round < kRounds; ++round) {
        LARGE_INTEGER t0 = Now();
        std::int32_t r = CompileMessages();
        LARGE_INTEGER t1 = Now();
        if (r != 0) {
            std::printf("messages_bench: CompileMessages returned %d\n", r);
            return 1;
        }
        sizes[0] = FileSize(folder + "message.dat");
        sizes[1] = FileSize(folder + "message.str");
        sizes[2] = FileSize(folder + "message.err");
        if (!Floor(folder, sizes)) {
            std::printf("messages_bench: the floor could not be measured\n");
            return 1;
        }
        LARGE_INTEGER t2 = Now();
        if (Seconds(t0, t1) < compile) compile = Seconds(t0, t1);
        if (Seconds(t1, t2) < floor) floor = Seconds(t1, t2);
    }
    std::printf("message compiler: %d messages, source %.1f MB -> message.dat %.1f MB, message.str %.1f MB, "
                "message.err %lld bytes\n",
                kMessages, source.size() / 1e6, sizes[0] / 1e6, sizes[1] / 1e6,
                static_cast<long long>(sizes[2]));
    RemoveOutputs(folder);
    std::printf("message compiler: %.0f messages per second; compile %.3f s, floor %.3f s, "
                "ratio %.1f x the floor (best of %d)\n",
                kMessages / compile, compile, floor, compile / floor, kRounds);
    return 0;
}
