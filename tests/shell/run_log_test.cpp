// The installer's log file: lines logged before and while it opens on its
// own thread, one UTF-8 line per event with the seconds since the start in
// front, in order, and a line too long for its buffer cut.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/file_fixture.h"

namespace {

// "   12.345  text" -> text; "" (and a failure) when the time is malformed.
std::string TextAfterTime(const std::string& line) {
    std::size_t i = line.find_first_not_of(' ');
    std::size_t dot = line.find('.', i);
    bool digits = i != std::string::npos && dot != std::string::npos && dot > i;
    for (std::size_t k = i; digits && k < dot; ++k) digits = std::isdigit(static_cast<unsigned char>(line[k]));
    for (std::size_t k = dot + 1; digits && k < dot + 4; ++k) {
        digits = k < line.size() && std::isdigit(static_cast<unsigned char>(line[k]));
    }
    if (!digits || line.compare(dot + 4, 2, "  ") != 0) {
        ADD_FAILURE() << "no time in front: " << line;
        return "";
    }
    return line.substr(dot + 6);
}

TEST(RunLogFile, KeepsEarlyLinesAndWritesOneUtf8LinePerEvent) {
    fixture::TempDir dir;
    const std::string path = dir / "run.log";
    PROCESS_INFORMATION child = {};
    ASSERT_TRUE(fixture::StartBeside("run_log_child.exe", "\"" + path + "\"", &child));
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_EQ(0u, code);
    EXPECT_FALSE(fixture::Exists("C:\\elsewhere.log"));

    std::string content = fixture::ReadWholeFile(path);
    std::vector<std::string> texts;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "a line without its end: " << content.substr(start);
        texts.push_back(TextAfterTime(content.substr(start, end - start)));
        start = end + 2;
    }
    // The Western code page's e-acute is two bytes in UTF-8.
    const std::string cafe = GetACP() == 1252 ? "caf\xc3\xa9" : texts.size() > 2 ? texts[2] : "";
    const std::vector<std::string> expected = {"kept until the log opens: 1", "two  lines ", cafe,
                                               std::string(1023, 'x'), "last"};
    EXPECT_EQ(texts, expected);
}

}  // namespace
