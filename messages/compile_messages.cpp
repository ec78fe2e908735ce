// The message compiler over the game's files: message.txt in, message.dat,
// message.str and Message.err out through the entry streams.
#include "messages/messages.h"

#include "base/status.h"
#include "base/text_util.h"
#include "messages/message_compiler_core.h"
#include "paths/named_streams.h"
#include "paths/path_config.h"
#include "xfile/file_io.h"

#include <cstdio>
#include <cstring>

namespace {

// Memory for a whole message.dat and for the blocks of message.str.
constexpr std::int32_t kLineBlockSize = 1 << 20;
constexpr SIZE_T kWorkMemorySize = kMaxMessageDatSize + kLineBlockSize;
// The source is read in blocks of this size.
constexpr std::size_t kSourceBlockSize = 65536;
// A text-mode read ends the file at this character (Ctrl-Z).
constexpr char kEndOfText = 0x1a;

class StreamOutput : public MessageOutput {
public:
    explicit StreamOutput(XStream* stream) : stream_(stream) {}
    std::int32_t Write(const void* data, std::int32_t count) override {
        return StreamWrite(stream_, data, count);
    }
    std::int32_t Seek(std::int32_t offset) override { return StreamSeek(stream_, offset, kSeekEntryStart); }

private:
    XStream* stream_;
};

// Where a compilation tells which output it could not create.
struct FailedOutput {
    char* path;
    std::size_t size;
};

// The full path of name (as resolved: in lower case) into failed, keeping
// the error of the call that failed for the caller. An empty text when it
// does not fit.
void NameFailedOutput(const char* name, const FailedOutput& failed) {
    if (!failed.path || failed.size == 0) return;
    DWORD error = GetLastError();
    DWORD n = GetFullPathNameA(name, static_cast<DWORD>(failed.size), failed.path, nullptr);
    if (n == 0 || n >= failed.size) failed.path[0] = '\0';
    orvex::LowerText(failed.path);
    SetLastError(error);
}

// Creates an output file, replacing one that exists. name is resolved like
// any game file; every output here resolves to a plain file.
std::int32_t CreateOutput(const char* name, bool underHdDir, XStream** out, const FailedOutput& failed) {
    *out = nullptr;
    char path[kResolvedPathSize];
    bool fits = underHdDir ? BuildMessagePath(path, sizeof path, name)
                           : orvex::CopyText(path, sizeof path, name);
    if (!fits) return kXfCreateFailed;
    std::int32_t r = StreamCreate(path, kStreamModeOutput, out, "", kExtractDone);
    if (r < 0) NameFailedOutput(ResolvedPath, failed);
    return r;
}

// The source's size in bytes, for the progress of the compilation; 0 when
// it cannot be told (no progress is shown then).
long SourceSize(std::FILE* source) {
    if (std::fseek(source, 0, SEEK_END) != 0) return 0;
    long size = std::ftell(source);
    std::rewind(source);
    return size > 0 ? size : 0;
}

// Reads the source in large blocks and hands the compiler the pieces that
// text-mode line reads of at most 249 characters deliver: a carriage return
// before a line feed is dropped, a piece ends after its line feed or at 249
// characters, a Ctrl-Z ends the file, and a NUL ends what a piece holds.
// Doing the text mode's work here spares the runtime's per-line calls.
bool CompileSource(std::FILE* source, MessageCompiler* compiler) {
    // A piece takes at most 249 characters and one dropped carriage return,
    // and looks one byte beyond: so much is at hand before each piece
    // unless the file ends sooner.
    constexpr std::size_t kPieceReach = kSourceReadLength + 2;
    static char block[kSourceBlockSize];
    std::size_t have = 0;
    std::size_t pos = 0;
    bool atEnd = false;
    std::int64_t size = SourceSize(source);
    std::int64_t read = 0;
    while (compiler->Ok()) {
        if (!atEnd && have - pos < kPieceReach) {
            std::memmove(block, block + pos, have - pos);
            have -= pos;
            pos = 0;
            std::size_t got = std::fread(block + have, 1, sizeof block - have, source);
            if (got == 0 && std::ferror(source)) break;
            atEnd = got == 0;
            have += got;
            read += static_cast<std::int64_t>(got);
            ReportWorkProgress(read, size);
            continue;
        }
        char piece[kSourceReadSize];
        std::size_t n = 0;
        std::size_t content = kSourceReadSize;  // up to the first NUL
        while (n < static_cast<std::size_t>(kSourceReadLength) && pos < have) {
            char c = block[pos];
            if (c == '\r' && pos + 1 < have && block[pos + 1] == '\n') {
                ++pos;
                continue;
            }
            if (c == kEndOfText) {
                have = pos;
                atEnd = true;
                break;
            }
            ++pos;
            if (c == '\0' && content > n) content = n;
            piece[n++] = c;
            if (c == '\n') break;
        }
        if (n == 0) break;
        compiler->ProcessLine(piece, content < n ? content : n);
    }
    ReportWorkProgress(0, 0);
    return std::ferror(source) == 0;
}

// Runs the compiler over the source into the three streams; false when a
// write of message.dat or message.str failed. With the memory for it,
// message.dat is built in memory and written once, and message.str goes out
// in large blocks; without it, each record goes to its slot in the file and
// the lines through a small buffer. The bytes written are the same either
// way.
bool CompileInto(std::FILE* source, XStream* dat, XStream* str, XStream* err, bool* readOk) {
    StreamOutput datStream(dat), strStream(str), errStream(err);
    BufferedOutput errOutput(&errStream);
    char* memory = static_cast<char*>(FileCalls.GlobalAlloc(GMEM_FIXED, kWorkMemorySize));
    ImageOutput datImage(memory, memory ? kMaxMessageDatSize : 0);
    BufferedOutput datSlots(&datStream);
    BufferedOutput strOutput(&strStream, memory ? memory + kMaxMessageDatSize : nullptr,
                             memory ? kLineBlockSize : 0);
    MessageOutput* datOutput = memory ? static_cast<MessageOutput*>(&datImage) : &datSlots;
    MessageCompiler compiler(datOutput, &strOutput, &errOutput);
    *readOk = CompileSource(source, &compiler);
    bool written = compiler.Ok() && (memory ? datImage.WriteTo(&datStream) : datSlots.Flush()) &&
                   strOutput.Flush();
    if (memory) GlobalFree(memory);
    // The report is advisory: a failed write loses report lines, not data.
    errOutput.Flush();
    return written;
}

}  // namespace

std::int32_t CompileMessages() {
    return CompileMessageFiles({"message.txt", "message.dat", "message.str", "Message.err"});
}

std::int32_t CompileMessageFiles(const MessageFileNames& names, char* failedOutput, std::size_t failedOutputSize) {
    const FailedOutput failed = {failedOutput, failedOutputSize};
    if (failedOutput && failedOutputSize > 0) failedOutput[0] = '\0';
    char sourcePath[kResolvedPathSize];
    if (!BuildMessagePath(sourcePath, sizeof sourcePath, names.source)) return kXfOpenFailed;
    // Read as text: CompileSource does what the text mode would.
    std::FILE* source = std::fopen(sourcePath, "rb");
    if (!source) return kXfOpenFailed;

    // Opened in this order; each failure closes what was opened before.
    XStream* dat = nullptr;
    XStream* str = nullptr;
    XStream* err = nullptr;
    std::int32_t r = CreateOutput(names.dat, true, &dat, failed);
    if (r >= 0) {
        r = CreateOutput(names.str, true, &str, failed);
        if (r >= 0) {
            r = CreateOutput(names.report, false, &err, failed);
            if (r < 0) StreamClose(str);
        }
        if (r < 0) StreamClose(dat);
    }
    if (r < 0) {
        std::fclose(source);
        return r;
    }

    bool readOk = false;
    bool written = CompileInto(source, dat, str, err, &readOk);

    std::fclose(source);
    StreamClose(dat);
    StreamClose(str);
    std::int32_t reported = StreamSize(err);
    StreamClose(err);
    if (reported == 0 && !names.keepEmptyReport) FileCalls.DeleteFileA("message.err");

    if (!written) return kXfWriteFailed;
    return readOk ? kXfOk : kXfReadFailed;
}
