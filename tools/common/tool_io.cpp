/*
 * Shared plumbing for command-line tools: reading input files, writing outputs that replace their
 * target in one step, and turning argv into a command call. Functions that touch files return
 * false and put a reason in *problem instead of throwing on a file error. An AtomicOutput collects
 * its bytes in a temporary file; Write, WriteAt and CopyFrom fill it, Close settles its length and
 * final state, and Commit renames it over the target. The stream's own error state carries a
 * failure from any of these steps to the later ones.
 */
#include "tools/common/tool_io.h"

#include "resources/version.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define TOOL_GETPID _getpid
#else
#include <unistd.h>
#define TOOL_GETPID getpid
#endif

namespace fs = std::filesystem;

namespace tool {

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

bool IsVersion(const std::string& arg) { return arg == "--version"; }

int PrintVersion(const char* program) {
    std::printf("%s %s\n", program, ORVEX_VERSION_TEXT);
    // Output may sit in the buffer until here, so a full disk or broken pipe can first show in the
    // flush.
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

int Fail(const char* program, int code, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    return code;
}

bool ReadWholeFile(const fs::path& path, Bytes* data, std::string* problem) {
    std::error_code ec;
    // Asked before opening, because some platforms let a folder be opened as a stream. A missing
    // path gives false here and fails at the open instead.
    if (fs::is_directory(path, ec)) {
        *problem = path.string() + ": is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *problem = path.string() + ": cannot be opened";
        return false;
    }
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *problem = path.string() + ": cannot be read";
        return false;
    }
    return true;
}

fs::path TemporaryBeside(const fs::path& path) {
    fs::path temp = path;
    // Appends to the file name, so "out/a.dat" becomes "out/a.dat.tmp-123" in the same folder and
    // the later rename stays on one file system. Two outputs for one path in one process would
    // share this name.
    temp += ".tmp-" + std::to_string(TOOL_GETPID());
    return temp;
}

bool ReadFileStart(const fs::path& path, std::size_t size, Bytes* data, std::uint64_t* fileSize,
                   std::string* problem) {
    if (!ReadableFileSize(path, fileSize, problem)) return false;
    std::ifstream in(path, std::ios::binary);
    // The smaller value is taken in 64 bits before narrowing, so a huge file size cannot wrap.
    // Asking for 512 bytes of a 100-byte file gives 100.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, *fileSize));
    data->resize(want);
    if (!in.read(reinterpret_cast<char*>(data->data()), static_cast<std::streamsize>(want))) {
        *problem = path.string() + ": cannot be read";
        return false;
    }
    return true;
}

bool ReadableFileSize(const fs::path& path, std::uint64_t* size, std::string* problem) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        *problem = path.string() + ": is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::uintmax_t bytes = fs::file_size(path, ec);
    if (!in || ec) {
        *problem = path.string() + ": cannot be opened";
        return false;
    }
    *size = bytes;
    return true;
}

AtomicOutput::AtomicOutput(const fs::path& path)
    : path_(path), temp_(TemporaryBeside(path)), out_(temp_, std::ios::binary | std::ios::trunc) {}

AtomicOutput::~AtomicOutput() {
    if (committed_) return;
    // Closed first, since Windows does not delete a file that is still open.
    out_.close();
    std::error_code ec;
    fs::remove(temp_, ec);
}

bool AtomicOutput::Write(const void* data, std::size_t size, std::string* problem) {
    if (out_ && !closed_) out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A failed stream stays failed, so one lost write also makes each later Write, Close and
    // Commit fail.
    if (out_) return true;
    *problem = path_.string() + ": cannot be written";
    return false;
}

bool AtomicOutput::WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::string* problem) {
    if (out_ && !closed_) {
        out_.seekp(static_cast<std::streamoff>(offset));
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Back to the end, so patching 4 bytes at offset 0 of a 100-byte output leaves the next
        // Write at 100.
        out_.seekp(0, std::ios::end);
    }
    if (out_) return true;
    *problem = path_.string() + ": cannot be written";
    return false;
}

bool AtomicOutput::CopyFrom(const fs::path& from, std::uint64_t offset, std::uint64_t size,
                            std::string* problem) {
    constexpr std::size_t kBlock = 1 << 20;
    std::ifstream in(from, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(offset))) {
        *problem = from.string() + ": cannot be read";
        return false;
    }
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlock)));
    while (size > 0) {
        // 2,500,000 bytes go as two blocks of 1,048,576 and one of 402,848. A size of 0 never
        // enters the loop.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, block.size()));
        if (!in.read(block.data(), static_cast<std::streamsize>(n))) {
            *problem = from.string() + ": cannot be read";
            return false;
        }
        if (!Write(block.data(), n, problem)) return false;
        size -= n;
    }
    return true;
}

bool AtomicOutput::Close(std::string* problem) {
    // Closing an ofstream twice sets its failbit, so without this guard a Commit after an explicit
    // Close would fail.
    if (!closed_) {
        out_.close();
        std::error_code ec;
        // Runs after the close, when buffered bytes have reached the file. It only shortens: with
        // 100 bytes written, a cut at 80 leaves 80 and a cut at 120 leaves 100.
        if (out_ && cut_ != UINT64_MAX && fs::file_size(temp_, ec) > cut_) fs::resize_file(temp_, cut_, ec);
        // Kept in the stream state so that a repeated Close, or Commit, reports the failed cut
        // too.
        if (ec) out_.setstate(std::ios::failbit);
    }
    closed_ = true;
    if (out_) return true;
    *problem = path_.string() + ": cannot be written";
    return false;
}

bool AtomicOutput::Commit(std::string* problem) {
    if (!Close(problem)) return false;
    std::error_code ec;
    // Replaces an existing target. If it fails, committed_ stays false and the destructor removes
    // the temporary file.
    fs::rename(temp_, path_, ec);
    if (ec) {
        *problem = path_.string() + ": cannot be written";
        return false;
    }
    committed_ = true;
    return true;
}

bool WriteFileAtomically(const fs::path& path, const Bytes& data, std::string* problem) {
    AtomicOutput out(path);
    return out.Write(data.data(), data.size(), problem) && out.Commit(problem);
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

int Dispatch(const char* program, const char* usage, const std::vector<Command>& commands, int argc,
             char** argv) {
    std::string tip = std::string(" (see ") + program + " --help)";
    if (argc < 2) return Fail(program, kRefused, "no command" + tip);
    std::string name = argv[1];
    if (IsHelp(name)) {
        std::fputs(usage, stdout);
        return kOk;
    }
    if (IsVersion(name)) return PrintVersion(program);
    for (const Command& command : commands) {
        if (name != command.name) continue;
        std::vector<std::string> args;
        bool optionsDone = false;
        for (int i = 2; i < argc; ++i) {
            std::string arg = argv[i];
            // A lone "-" counts as a plain argument, and the length test makes arg[1] valid below.
            bool option = !optionsDone && arg.size() > 1 && arg[0] == '-';
            if (option && arg == "--") {
                optionsDone = true;
                // A command that parses its own options needs the marker to know where they end.
                if (command.ownOptions) args.push_back(arg);
            } else if (option && IsHelp(arg)) {
                std::fputs(command.help, stdout);
                return kOk;
            } else if (option && !command.ownOptions && !(arg[1] >= '0' && arg[1] <= '9')) {
                // Arguments are judged left to right: "-x --help" is refused at "-x", while "-5"
                // passes as a number.
                return Fail(program, kRefused, "unknown option " + arg);
            } else {
                args.push_back(arg);
            }
        }
        return command.run(args);
    }
    return Fail(program, kRefused, "unknown command " + name + tip);
}

}  // namespace tool
