// Runs a host tool as a user runs it, in a fresh folder of its own, and
// collects its exit code and output.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tooltest {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Spit(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A folder of the test's own, removed afterwards; tools run inside it.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orvex-tool-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome Tool(const std::string& program, const std::vector<std::string>& args) {
        std::string command = Quote(program);
        for (const auto& a : args) command += " " + Quote(a);
        fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
        command = "cd " + Quote(dir_.string()) + " && " + prelude_ + command + " >" + Quote(out.string()) + " 2>" +
                  Quote(err.string()) + " </dev/null";
        int status = std::system(command.c_str());
        Outcome run;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = Slurp(out);
        run.err = Slurp(err);
        fs::remove(out);
        fs::remove(err);
        return run;
    }

    std::string Put(const std::string& name, const std::string& data) {
        Spit(dir_ / name, data);
        return (dir_ / name).string();
    }
    std::string Get(const std::string& name) { return Slurp(dir_ / name); }
    bool Has(const std::string& name) { return fs::exists(dir_ / name); }

    // Every file below the folder, relative names, sorted.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir_).generic_string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    // Shell commands run before each tool, such as a limit on its memory.
    std::string prelude_;
};

}  // namespace tooltest
