// What every host tool shares: exit codes, refusals on stderr, whole-file
// reads, and outputs written under a temporary name and renamed when
// complete. Portable C++17; builds natively and as a Windows console program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tool {

using Bytes = std::vector<std::uint8_t>;

constexpr int kOk = 0;
constexpr int kFailed = 1;    // a check found problems, or an output could not be written
constexpr int kRefused = 2;   // bad usage or input; nothing written

bool IsHelp(const std::string& arg);
bool IsVersion(const std::string& arg);

// Prints "PROGRAM VERSION" on stdout, the project's version.
int PrintVersion(const char* program);

// Prints "PROGRAM: TEXT" on stderr and returns code.
int Fail(const char* program, int code, const std::string& text);

// Reads the whole file; false with a reason.
bool ReadWholeFile(const std::filesystem::path& path, Bytes* data, std::string* problem);

// The first size bytes of a file (fewer when it is shorter) and its whole
// size, for formats whose header is all a command needs: the rest of a
// large file is never held in memory. False with a reason.
bool ReadFileStart(const std::filesystem::path& path, std::size_t size, Bytes* data,
                   std::uint64_t* fileSize, std::string* problem);

// The size of a file that can be opened for reading; false with a reason.
bool ReadableFileSize(const std::filesystem::path& path, std::uint64_t* size, std::string* problem);

// An output written under a temporary name beside path, piece by piece:
// Commit renames it to path once complete, so path is either complete or
// as it was. An output not committed removes its temporary file.
class AtomicOutput {
public:
    explicit AtomicOutput(const std::filesystem::path& path);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    bool Write(const void* data, std::size_t size, std::string* problem);
    // Writes size bytes at offset, within what is written or right at its
    // end; later writes go on from the end.
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* problem);
    // The output ends at length when it is closed: what lies beyond is cut.
    void CutAt(std::uint64_t length) { cut_ = length; }
    // The temporary file, to read the output back before Commit.
    const std::filesystem::path& TemporaryPath() const { return temp_; }
    // Appends size bytes of the file from, read in blocks from offset on;
    // false when it cannot deliver them all.
    bool CopyFrom(const std::filesystem::path& from, std::uint64_t offset, std::uint64_t size,
                  std::string* problem);
    // Ends the writing: false when any byte could not be written. Outputs
    // that belong together are all closed before the first is committed.
    bool Close(std::string* problem);
    // Closes (when not closed yet) and renames the file to path.
    bool Commit(std::string* problem);

private:
    std::filesystem::path path_;
    std::filesystem::path temp_;
    std::ofstream out_;
    bool closed_ = false;
    bool committed_ = false;
    std::uint64_t cut_ = UINT64_MAX;
};

// Writes data to a temporary name beside path and renames it to path, so
// path is either complete or as it was. False with a reason.
bool WriteFileAtomically(const std::filesystem::path& path, const Bytes& data,
                         std::string* problem);

// A name beside path for its temporary copy, unique to this process.
std::filesystem::path TemporaryBeside(const std::filesystem::path& path);

Bytes ToBytes(const std::string& text);

// One command of a tool. A command with ownOptions parses its options
// itself; otherwise every argument that begins with '-' and no digit is
// refused as an unknown option.
struct Command {
    const char* name;
    const char* help;
    int (*run)(const std::vector<std::string>& args);
    bool ownOptions = false;
};

// Runs the command named by argv[1] with the arguments after it. "--help"
// (or "-h") prints the tool's usage or the command's help, "--version" the
// project's version; "--" ends the options.
int Dispatch(const char* program, const char* usage, const std::vector<Command>& commands, int argc,
             char** argv);

}  // namespace tool
