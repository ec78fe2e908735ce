#include "tools/common/tool_io.h"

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

int Fail(const char* program, int code, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    return code;
}

bool ReadWholeFile(const fs::path& path, Bytes* data, std::string* problem) {
    std::error_code ec;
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
    temp += ".tmp-" + std::to_string(TOOL_GETPID());
    return temp;
}

bool WriteFileAtomically(const fs::path& path, const Bytes& data, std::string* problem) {
    fs::path temp = TemporaryBeside(path);
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(data.data()),
                      static_cast<std::streamsize>(data.size()));
            out.close();
        }
        if (!out) {
            fs::remove(temp, ec);
            *problem = path.string() + ": cannot be written";
            return false;
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        *problem = path.string() + ": cannot be written";
        return false;
    }
    return true;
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
    for (const Command& command : commands) {
        if (name != command.name) continue;
        std::vector<std::string> args;
        bool optionsDone = false;
        for (int i = 2; i < argc; ++i) {
            std::string arg = argv[i];
            bool option = !optionsDone && arg.size() > 1 && arg[0] == '-';
            if (option && arg == "--") {
                optionsDone = true;
                if (command.ownOptions) args.push_back(arg);
            } else if (option && IsHelp(arg)) {
                std::fputs(command.help, stdout);
                return kOk;
            } else if (option && !command.ownOptions && !(arg[1] >= '0' && arg[1] <= '9')) {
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
