// orvex-msg: compiles message sources into the message database, shows
// messages as the game would, and checks sources.
//
// Exit codes: 0 success, 1 the compiler reported problems (check) or an
// output could not be written or no message was found (show), 2 bad usage
// or input (nothing written), a damaged database included.
#include "tools/common/message_db.h"
#include "tools/common/tool_io.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using tool::Bytes;

namespace {

constexpr char kProgram[] = "orvex-msg";

const char kUsage[] =
    "usage: orvex-msg compile SOURCE DIR\n"
    "       orvex-msg show DIR NUMBER\n"
    "       orvex-msg check SOURCE\n"
    "       orvex-msg --version\n"
    "Run orvex-msg COMMAND --help for one command.\n";

const char kCompileHelp[] =
    "usage: orvex-msg compile SOURCE DIR\n"
    "Compiles the message source SOURCE (the language of message.txt) into\n"
    "DIR/message.dat and DIR/message.str, byte for byte as the installer's\n"
    "compiler writes them, and DIR/message.err when the compiler reports a\n"
    "message too long for its pages (an old message.err is removed when it\n"
    "reports nothing). Each file is written under a temporary name and\n"
    "renamed when complete; message.dat and message.str are both written\n"
    "before either is renamed, so DIR keeps the old pair when one fails.\n";

const char kShowHelp[] =
    "usage: orvex-msg show DIR NUMBER\n"
    "Looks message NUMBER up in DIR/message.dat as the game does (message\n"
    "4999 stands in for an absent one) and prints its record and its display\n"
    "lines from DIR/message.str, each between '|' marks. Exit 1 when neither\n"
    "the message nor message 4999 is there; exit 2 when message.dat or\n"
    "message.str is missing, or message.str ends before the message's lines.\n";

const char kCheckHelp[] =
    "usage: orvex-msg check SOURCE\n"
    "Compiles SOURCE in memory and prints the compiler's report (the lines it\n"
    "would write to message.err) and a summary. Exit 1 when the report has\n"
    "any line.\n";

// On failure the problem is reported here and the exit code goes into *code, so the caller only
// has to return it. On success *code is not written, and the callers declare it without a value,
// so it may be read only after a false result.
bool ReadSource(const std::string& path, Bytes* source, int* code) {
    std::string problem;
    if (tool::ReadWholeFile(path, source, &problem)) return true;
    *code = tool::Fail(kProgram, tool::kRefused, problem);
    return false;
}

// Counts newline characters, so an empty report gives 0 and text after the last newline is not
// counted. Check bases its exit code on this number.
std::size_t ReportLines(const std::string& report) {
    std::size_t n = 0;
    for (char c : report) n += c == '\n';
    return n;
}

std::size_t MessageCount(const msgdb::Database& db) { return msgdb::Messages(db).size(); }

int Compile(const std::vector<std::string>& args) {
    if (args.size() != 2) return tool::Fail(kProgram, tool::kRefused, "compile needs SOURCE and DIR (see --help)");
    Bytes source;
    int code;
    if (!ReadSource(args[0], &source, &code)) return code;
    fs::path dir(args[1]);
    std::error_code ec;
    // With an error_code the test does not throw: a missing path gives false and is refused here,
    // before anything is compiled or written.
    if (!fs::is_directory(dir, ec)) return tool::Fail(kProgram, tool::kRefused, args[1] + ": is not a folder");

    msgdb::Database db = msgdb::Compile(source);
    std::string problem;
    // Both files are written whole before either takes its place, so the
    // pair in DIR is the new one or the old one.
    tool::AtomicOutput dat(dir / "message.dat"), str(dir / "message.str");
    // The chain stops at the first step that fails and problem then holds that step's message.
    // Both writes and both closes stand before the first Commit, so a failed write or close leaves
    // the old files in place; keep that order when adding a step.
    if (!dat.Write(db.dat.data(), db.dat.size(), &problem) || !str.Write(db.str.data(), db.str.size(), &problem) ||
        !dat.Close(&problem) || !str.Close(&problem) || !dat.Commit(&problem) || !str.Commit(&problem)) {
        return tool::Fail(kProgram, tool::kFailed, problem);
    }
    if (db.err.empty()) {
        // fs::remove does not count a missing file as an error, so ec is set only when a
        // message.err is there and cannot be deleted. A leftover one would read as a report on the
        // database just written.
        fs::remove(dir / "message.err", ec);
        if (ec) return tool::Fail(kProgram, tool::kFailed, (dir / "message.err").string() + ": cannot be removed");
    } else if (!tool::WriteFileAtomically(dir / "message.err", tool::ToBytes(db.err), &problem)) {
        return tool::Fail(kProgram, tool::kFailed, problem);
    }
    // message.str is a run of lines of kMessageLineSize bytes each, so its size divided by that is
    // the number of display lines.
    std::printf("%zu messages, %zu display lines, %zu report lines\n", MessageCount(db),
                db.str.size() / kMessageLineSize, ReportLines(db.err));
    return tool::kOk;
}

const char* AlignName(std::uint8_t align) {
    switch (align) {
        case 0: return "none";
        case 1: return "centre";
        case 2: return "justify";
    }
    // Values above 2 still get a word, so a record with an odd align byte can be printed and
    // looked at.
    return "other";
}

void PrintRecord(const MessageRecord& r) {
    std::printf("numbers: %d %d %d %d, width %u, lines per page %u, end mark %d\n", r.value2, r.value3,
                r.value4, r.value5, static_cast<unsigned>(r.width), r.linesPerPage, r.endMark);
    std::printf("lines: %u from line %d; align %s; keep breaks %u; nostop %u; ellipsis %u; points %u; "
                "language %u\n",
                r.lineCount, r.firstLine, AlignName(r.align), r.keepBreaks, r.noStop, r.ellipsis, r.points,
                r.language);
    // The precision limits how far printf reads: a name that fills all kMessageNameLength
    // characters needs no terminating zero, and a shorter one ends at its zero.
    std::printf("sound \"%.*s\"; animation \"%.*s\" %d %d\n", kMessageNameLength,
                r.soundName, kMessageNameLength, r.animName, r.animValue1, r.animValue2);
    std::printf("page marks:");
    // The marks end at the first value that is zero or negative, or after kPageMarkCount when the
    // table is full. Marks 4, 9, 0 print as "4 9".
    for (int i = 0; i < kPageMarkCount && r.pageMarks[i] > 0; ++i) std::printf(" %d", r.pageMarks[i]);
    std::printf("\n");
}

bool ParseNumber(const std::string& text, std::int32_t* number) {
    // An empty text is refused first because strtoll would return 0 with end at the terminator,
    // which looks like a valid number. Ten characters are enough for 2147483647 and too few to
    // overflow a long long.
    if (text.empty() || text.size() > 10) return false;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // Text left over after the digits refuses the number: "12a" stops at the "a". "2147483648"
    // passes the length test but is refused by the range.
    if (*end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    *number = static_cast<std::int32_t>(value);
    return true;
}

int Show(const std::vector<std::string>& args) {
    if (args.size() != 2) return tool::Fail(kProgram, tool::kRefused, "show needs DIR and NUMBER (see --help)");
    std::int32_t number;
    if (!ParseNumber(args[1], &number)) {
        return tool::Fail(kProgram, tool::kRefused, "\"" + args[1] + "\" is not a message number");
    }
    fs::path dir(args[0]);
    msgdb::Database db;
    std::string problem;
    if (!tool::ReadWholeFile(dir / "message.dat", &db.dat, &problem)) return tool::Fail(kProgram, tool::kRefused, problem);
    // message.dat without its message.str is a damaged database, as is one
    // whose lines lie past message.str's end: input, not an absent message.
    if (!tool::ReadWholeFile(dir / "message.str", &db.str, &problem)) return tool::Fail(kProgram, tool::kRefused, problem);
    // LookUp takes the wanted number through found and may change it to the fallback's, so number
    // keeps what the user asked for and the two can be compared below.
    std::int32_t found = number;
    MessageRecord record;
    if (!msgdb::LookUp(db, &found, &record)) {
        std::fprintf(stderr, "%s: no message %d and no fallback message %d\n", kProgram, number, kFallbackMessage);
        return tool::kFailed;
    }
    if (found != number) {
        std::printf("message %d is absent; message %d stands in\n", number, found);
    }
    std::printf("message %d\n", found);
    PrintRecord(record);
    std::vector<std::string> lines;
    // When the lines run past the end of message.str, the result is false, but the lines that were
    // gathered are still printed before the problem is reported.
    bool whole = msgdb::DisplayLines(db, record, &lines, &problem);
    for (const std::string& line : lines) std::printf("|%s|\n", line.c_str());
    // Flushed before Fail reports, so the printed lines come ahead of the problem when both
    // streams go to one place.
    std::fflush(stdout);
    if (!whole) return tool::Fail(kProgram, tool::kRefused, problem);
    return tool::kOk;
}

int Check(const std::vector<std::string>& args) {
    if (args.size() != 1) return tool::Fail(kProgram, tool::kRefused, "check needs one SOURCE (see --help)");
    Bytes source;
    int code;
    if (!ReadSource(args[0], &source, &code)) return code;
    msgdb::Database db = msgdb::Compile(source);
    // The report goes to stdout as the result of the command; the problems in it are not a failure
    // to run, so they give kFailed and not kRefused.
    std::fputs(db.err.c_str(), stdout);
    std::size_t reports = ReportLines(db.err);
    std::printf("%s: %zu messages, %zu display lines, %zu report lines\n", args[0].c_str(), MessageCount(db),
                db.str.size() / kMessageLineSize, reports);
    std::fflush(stdout);
    return reports == 0 ? tool::kOk : tool::kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    // Each row ties a command word to its help text and its handler. The handlers get only the
    // arguments that follow the command, which is why Compile and Show expect two and Check one.
    return tool::Dispatch(kProgram, kUsage, {{"compile", kCompileHelp, Compile}, {"show", kShowHelp, Show}, {"check", kCheckHelp, Check}}, argc, argv);
}
