/*
 * Compiles one source three times, into plain memory outputs, through BufferedOutput and through
 * ImageOutput, and fails if the results differ. The bytes of the first run are then checked: the
 * display lines are unpacked into a vector, the records are checked against that vector, and the
 * report text is parsed last. Each check returns an empty string or the first fault it meets, and
 * a later check runs only when the earlier ones passed. The outputs and the image block are static
 * and reused from call to call, so two calls must not overlap.
 */
#include "tests/messages/fuzz/message_source_check.h"

#include "tests/messages/fuzz/memory_output.h"
#include "messages/message_records.h"

#include <cstdio>
#include <cstring>

namespace {

// Through memcmp: a byte loop here would be traced by the fuzzer's
// coverage at every byte and slow each run down a hundredfold.
bool AllZero(const char* p, std::size_t n) {
    static const char kZeros[4096] = {};
    while (n > 0) {
        std::size_t chunk = n < sizeof kZeros ? n : sizeof kZeros;
        if (std::memcmp(p, kZeros, chunk) != 0) return false;
        p += chunk;
        n -= chunk;
    }
    return true;
}

// strnlen stops at the end of the field, so a name without a NUL is not read past it. Every byte
// behind the text must be zero, which catches the rest of a longer name left there.
bool NameOk(const char (&name)[kMessageNameSize]) {
    std::size_t n = strnlen(name, sizeof name);
    return n <= static_cast<std::size_t>(kMessageNameLength) && AllZero(name + n, sizeof name - n);
}

std::string Fail(const char* what, long where) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (at %ld)", what, where);
    return text;
}

std::string CheckLines(const std::vector<char>& str, std::vector<MessageLine>* lines) {
    if (str.size() % kMessageLineSize != 0) return Fail("message.str is not whole lines", 0);
    lines->resize(str.size() / kMessageLineSize);
    // data() of an empty vector may be null, and memcpy must not get a null pointer even for zero
    // bytes.
    if (!lines->empty()) std::memcpy(lines->data(), str.data(), str.size());
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const MessageLine& line = (*lines)[i];
        std::size_t n = strnlen(line.text, sizeof line.text);
        if (n > static_cast<std::size_t>(kMaxMessageWidth)) return Fail("line text too long", i);
        if (line.length != n) return Fail("line length disagrees with its text", i);
        if (!AllZero(line.text + n, sizeof line.text - n)) return Fail("bytes after a line's text", i);
        if (line.number == 0) return Fail("line of message 0", i);
    }
    return {};
}

std::string CheckRecord(const MessageRecord& r, std::size_t slot, const std::vector<MessageLine>& lines) {
    if (slot == 0) return Fail("record in slot 0", 0);
    if (r.number != slot) return Fail("record number differs from its slot", slot);
    // A complete header gives 1 to 299; an abandoned one leaves 0 or NoNumber,
    // and its lines are wrapped at 299.
    const std::uint32_t kMax = static_cast<std::uint32_t>(kMaxMessageWidth);
    bool widthSet = r.width >= 1 && r.width <= kMax;
    if (!widthSet && r.width != 0 && r.width != static_cast<std::uint32_t>(kNoNumber)) {
        return Fail("width out of range", slot);
    }
    const std::uint32_t wrapWidth = widthSet ? r.width : kMax;
    if (r.reserved != 0) return Fail("reserved byte set", slot);
    if (!NameOk(r.soundName) || !NameOk(r.animName)) return Fail("name not terminated", slot);
    if (r.keepBreaks > 1 || r.noStop > 1 || r.align > 2 || r.ellipsis > 1 || r.points > 1 ||
        r.language > 1) {
        return Fail("flag out of range", slot);
    }
    if (r.linesPerPage > r.lineCount) return Fail("linesPerPage above lineCount", slot);
    // The sign is tested before the cast: a firstLine of -1 with two lines would otherwise wrap
    // round to 1 and could pass.
    if (r.firstLine < 0 || static_cast<std::size_t>(r.firstLine) + r.lineCount > lines.size()) {
        return Fail("lines of a record outside message.str", slot);
    }
    // lineCount is kept modulo 256, so of a message with 300 lines only the first 44 are looked at
    // here.
    for (int k = 0; k < r.lineCount; ++k) {
        const MessageLine& line = lines[static_cast<std::size_t>(r.firstLine) + k];
        if (line.number != r.number) return Fail("record's line belongs to another message", slot);
        if (line.length > wrapWidth) return Fail("line wider than its message", slot);
    }
    return {};
}

std::string CheckRecords(const std::vector<char>& dat, const std::vector<MessageLine>& lines) {
    if (dat.size() % kMessageRecordSize != 0) return Fail("message.dat is not whole records", 0);
    std::size_t slots = dat.size() / kMessageRecordSize;
    // A stray header without its number puts a record at slot 35536: runs
    // of empty slots are passed over a hundred at a time.
    constexpr std::size_t kRun = 100;
    // A run is tested only at multiples of 100 and only when it lies wholly inside the file, or
    // memcmp would read past the data. Adding 99 and the loop's own step takes i from 0 to 100. A
    // run that holds a record is walked slot by slot.
    for (std::size_t i = 0; i < slots; ++i) {
        if (i % kRun == 0 && i + kRun <= slots &&
            AllZero(dat.data() + i * kMessageRecordSize, kRun * kMessageRecordSize)) {
            i += kRun - 1;
            continue;
        }
        MessageRecord r;
        std::memcpy(&r, dat.data() + i * kMessageRecordSize, sizeof r);
        if (r.tag != kMessageTag) {
            if (!AllZero(dat.data() + i * kMessageRecordSize, kMessageRecordSize)) {
                return Fail("empty slot not zero", i);
            }
            continue;
        }
        std::string why = CheckRecord(r, i, lines);
        if (!why.empty()) return why;
    }
    // Empty slots arise only as the gap in front of a record, so the last slot must be a used one.
    if (slots > 0) {
        MessageRecord last;
        std::memcpy(&last, dat.data() + (slots - 1) * kMessageRecordSize, sizeof last);
        if (last.tag != kMessageTag) return Fail("message.dat ends in an empty slot", slots - 1);
    }
    return {};
}

bool ReadDigits(const char*& p, bool allowBlank) {
    const char* start = p;
    while (*p >= '0' && *p <= '9') ++p;
    return allowBlank || p != start;
}

std::string CheckReport(const std::vector<char>& err) {
    std::string text(err.begin(), err.end());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) return Fail("report line without its line feed", pos);
        std::string line = text.substr(pos, end - pos);
        const char* p = line.c_str();
        if (*p++ != '#' || !ReadDigits(p, false)) return Fail("report line without its number", pos);
        // The number and its '#' fill six characters, padded on the right: "#5" is followed by
        // four blanks, "#12345" by none. The two blanks that open kMiddle come after that.
        if (p - line.c_str() < 6) {
            while (*p == ' ' && p - line.c_str() < 6) ++p;
            if (p - line.c_str() != 6) return Fail("report number not in its field", pos);
        }
        static const char kMiddle[] = "  The string is long. (String count=";
        if (std::strncmp(p, kMiddle, sizeof kMiddle - 1) != 0) return Fail("report text", pos);
        p += sizeof kMiddle - 1;
        if (!ReadDigits(p, false) || std::strcmp(p, ")") != 0) return Fail("report count", pos);
        pos = end + 1;
    }
    return {};
}

}  // namespace

std::string CheckMessageSource(const std::uint8_t* data, std::size_t size) {
    static MemoryOutput dat, str, err, bufferedDat, bufferedStr, bufferedErr;
    for (MemoryOutput* out : {&dat, &str, &err, &bufferedDat, &bufferedStr, &bufferedErr}) out->Reset();
    if (!CompileMessageSource(data, size, &dat, &str, &err)) return "a memory write failed";
    // The buffered outputs the installer uses must leave the same bytes.
    BufferedOutput datBuffer(&bufferedDat), strBuffer(&bufferedStr);
    // Both flushes must come before the comparison, since bytes still held in the buffers have not
    // reached bufferedDat and bufferedStr.
    if (!CompileMessageSource(data, size, &datBuffer, &strBuffer, &bufferedErr) || !datBuffer.Flush() ||
        !strBuffer.Flush()) {
        return "a buffered memory write failed";
    }
    if (bufferedDat.bytes != dat.bytes || bufferedStr.bytes != str.bytes || bufferedErr.bytes != err.bytes) {
        return "buffered outputs differ";
    }
    // And so must message.dat built in memory.
    static std::vector<char> image(kMaxMessageDatSize);
    static MemoryOutput imageDat, imageStr, imageErr;
    for (MemoryOutput* out : {&imageDat, &imageStr, &imageErr}) out->Reset();
    // The block still holds what the previous call built in it, so the comparison below also fails
    // if old bytes show through in a gap. Lines and report go to plain outputs as in the first
    // run, which leaves only message.dat to compare.
    ImageOutput datImage(image.data(), kMaxMessageDatSize);
    if (!CompileMessageSource(data, size, &datImage, &imageStr, &imageErr) || !datImage.WriteTo(&imageDat)) {
        return "a write of the image failed";
    }
    if (imageDat.bytes != dat.bytes) return "message.dat built in memory differs";
    std::vector<MessageLine> lines;
    std::string why = CheckLines(str.bytes, &lines);
    if (why.empty()) why = CheckRecords(dat.bytes, lines);
    if (why.empty()) why = CheckReport(err.bytes);
    return why;
}
