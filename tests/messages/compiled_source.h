// Test helper: a message source compiled in memory, with readers for its
// records and display lines.
#pragma once

#include "tests/messages/fuzz/memory_output.h"
#include "messages/message_compiler_core.h"
#include "messages/message_records.h"

#include <cstring>
#include <string>
#include <vector>

struct CompiledSource {
    explicit CompiledSource(const std::string& source) {
        ok = CompileMessageSource(source.data(), source.size(), &dat, &str, &err);
    }

    std::size_t Slots() const { return dat.bytes.size() / kMessageRecordSize; }
    std::size_t LineCount() const { return str.bytes.size() / kMessageLineSize; }

    // The record in the slot of number; tag 0 when the slot is absent.
    MessageRecord Record(std::size_t number) const {
        MessageRecord r{};
        if ((number + 1) * kMessageRecordSize <= dat.bytes.size()) {
            std::memcpy(&r, dat.bytes.data() + number * kMessageRecordSize, sizeof r);
        }
        return r;
    }

    MessageLine Line(std::size_t index) const {
        MessageLine line{};
        std::memcpy(&line, str.bytes.data() + index * kMessageLineSize, sizeof line);
        return line;
    }

    // The display lines of the message's record, in order.
    std::vector<std::string> Lines(std::size_t number) const {
        std::vector<std::string> out;
        MessageRecord r = Record(number);
        for (int k = 0; k < r.lineCount; ++k) out.push_back(Line(r.firstLine + k).text);
        return out;
    }

    std::string Report() const { return std::string(err.bytes.begin(), err.bytes.end()); }

    MemoryOutput dat, str, err;
    bool ok = false;
};

// "#<number> 0 0 0 0 <width> <lines per page> <end mark>" and the rest.
inline std::string Header(int number, int width, int linesPerPage = 9, const std::string& rest = "",
                          int endMark = 0) {
    return "#" + std::to_string(number) + " 0 0 0 0 " + std::to_string(width) + " " +
           std::to_string(linesPerPage) + " " + std::to_string(endMark) +
           (rest.empty() ? "" : " " + rest) + "\n";
}

// A header that only ends the message before it.
inline std::string Closing() { return Header(9999, 10); }
