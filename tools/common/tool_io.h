// What every host tool shares: exit codes, refusals on stderr, whole-file
// reads, and outputs written under a temporary name and renamed when
// complete. Portable C++17; builds natively and as a Windows console program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tool {

using Bytes = std::vector<std::uint8_t>;

constexpr int kOk = 0;
constexpr int kFailed = 1;    // a check found problems, or an output could not be written
constexpr int kRefused = 2;   // bad usage or input; nothing written

bool IsHelp(const std::string& arg);

// Prints "PROGRAM: TEXT" on stderr and returns code.
int Fail(const char* program, int code, const std::string& text);

// Reads the whole file; false with a reason.
bool ReadWholeFile(const std::filesystem::path& path, Bytes* data, std::string* problem);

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
// (or "-h") prints the tool's usage or the command's help; "--" ends the
// options.
int Dispatch(const char* program, const char* usage, const std::vector<Command>& commands, int argc,
             char** argv);

}  // namespace tool
