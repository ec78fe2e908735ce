#include "messages/message_compiler_core.h"

#include "base/result_codes.h"
#include "base/text_util.h"
#include "messages/message_text.h"

#include <cstdio>
#include <cstring>

namespace {

// Classes of characters, looked up once per character in the loops over
// every line: blanks, and what ends a word of the wrapping in normal mode
// (every blank and the backslash) and in keep-breaks mode (only line ends
// and the backslash). The terminator ends a word in both.
constexpr std::uint8_t kBlankClass = 1;
constexpr std::uint8_t kEndsWord = 2;
constexpr std::uint8_t kEndsKeptWord = 4;

struct CharClasses {
    std::uint8_t of[256];
};

constexpr CharClasses MakeCharClasses() {
    CharClasses c{};
    c.of[static_cast<unsigned char>('\0')] = kEndsWord | kEndsKeptWord;
    c.of[static_cast<unsigned char>('\\')] = kEndsWord | kEndsKeptWord;
    c.of[static_cast<unsigned char>('\n')] = kBlankClass | kEndsWord | kEndsKeptWord;
    c.of[static_cast<unsigned char>('\r')] = kBlankClass | kEndsWord | kEndsKeptWord;
    c.of[static_cast<unsigned char>(' ')] = kBlankClass | kEndsWord;
    c.of[static_cast<unsigned char>('\t')] = kBlankClass | kEndsWord;
    return c;
}

constexpr CharClasses kCharClasses = MakeCharClasses();

inline bool Is(char c, std::uint8_t cls) {
    return (kCharClasses.of[static_cast<unsigned char>(c)] & cls) != 0;
}

inline bool IsBlank(char c) { return Is(c, kBlankClass); }

// A line after its end-of-line mark was applied: up to 299 aligned
// characters, a backslash and the NUL.
constexpr std::size_t kLineBufferSize = kMaxMessageWidth + 3;

constexpr std::uint8_t kDefaultLinesPerPage = 1;
constexpr std::int16_t kNoAnimValue = -1;

// The zeros that fill gaps in message.dat. Never written to: it is not
// const so that it lies in the zero-filled data the program file does not
// carry, instead of taking 18000 bytes of its constants.
char ZeroFill[kZeroFillBlock];

bool StartsWithFolded(const char* text, const char* lowerPrefix) {
    for (; *lowerPrefix; ++text, ++lowerPrefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *lowerPrefix) return false;
    }
    return true;
}

bool StartsWith(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        if (*text != *prefix) return false;
    }
    return true;
}

// The text helpers below do what strstr, strrchr, strchr and strlen would;
// they walk texts whose length is known, and keep the runtime's string
// calls out of the loop over every line of the source.

// The first occurrence of word in text, or null.
char* FindWord(char* text, const char* word) {
    for (; *text != '\0'; ++text) {
        std::size_t i = 0;
        while (word[i] != '\0' && text[i] == word[i]) ++i;
        if (word[i] == '\0') return text;
    }
    return nullptr;
}

// Position of the first "//" in text[0, length), or length.
std::size_t FindComment(const char* text, std::size_t length) {
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if (text[i] == '/' && text[i + 1] == '/') return i;
    }
    return length;
}

// The last backslash in text[0, length), or null.
char* FindLastBackslash(char* text, std::size_t length) {
    while (length > 0) {
        if (text[--length] == '\\') return text + length;
    }
    return nullptr;
}

// Length of text[0, length) up to its first line feed or carriage return.
std::size_t LengthBeforeLineEnd(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n' || text[i] == '\r') return i;
    }
    return length;
}

// Trims text of the given length in place, as orvex::TrimText does.
std::size_t TrimKnown(char* text, std::size_t length) {
    while (length > 0 && IsBlank(text[length - 1])) --length;
    std::size_t lead = 0;
    while (lead < length && IsBlank(text[lead])) ++lead;
    if (lead > 0) std::memmove(text, text + lead, length - lead);
    text[length - lead] = '\0';
    return length - lead;
}

// Replaces the first occurrence of word by blanks. Returns whether there was one.
bool BlankOut(char* text, const char* word) {
    char* at = FindWord(text, word);
    if (!at) return false;
    std::memset(at, ' ', std::strlen(word));
    return true;
}

std::int16_t Low16(std::int32_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// The header's width rule: 0, and 300 or more taken as unsigned (every
// negative number included), become 299.
std::uint32_t HeaderWidth(std::int32_t v) {
    std::uint32_t w = static_cast<std::uint32_t>(v);
    return (w == 0 || w > static_cast<std::uint32_t>(kMaxMessageWidth)) ? kMaxMessageWidth : w;
}

bool EndsWith(const char* begin, std::size_t length, const char* suffix) {
    std::size_t n = std::strlen(suffix);
    return length >= n && std::memcmp(begin + length - n, suffix, n) == 0;
}

void CopyName(char (&field)[kMessageNameSize], const char* token, std::size_t length) {
    if (length > static_cast<std::size_t>(kMessageNameLength)) length = kMessageNameLength;
    std::memset(field, 0, sizeof field);
    std::memcpy(field, token, length);
}

// Counts the word at the cursor and copies as much of it as room allows to
// "to": every way the wrapping takes a word takes at most that much.
std::size_t TakeWord(const char* at, bool keepBreaks, char* to, std::size_t room) {
    const std::uint8_t ends = keepBreaks ? kEndsKeptWord : kEndsWord;
    std::size_t n = 0;
    for (char c = at[0]; !Is(c, ends); c = at[++n]) {
        if (n < room) to[n] = c;
    }
    return n;
}

std::size_t CountBlanks(const char* at) {
    std::size_t n = 0;
    while (IsBlank(at[n])) ++n;
    return n;
}

}  // namespace

MessageCompiler::MessageCompiler(MessageOutput* dat, MessageOutput* str, MessageOutput* err)
    : dat_(dat), str_(str), err_(err) {}

std::int16_t MessageCompiler::Width() const {
    std::uint32_t w = record_.width;
    return static_cast<std::int16_t>(w <= static_cast<std::uint32_t>(kMaxMessageWidth) ? w : 0);
}

// A complete header gives a width of 1 to 299; the record of an abandoned
// header may have 0 or NoNumber instead, and its lines are wrapped at 299.
// Wrapping at 0 could not advance, so it never happens.
std::int16_t MessageCompiler::WrapWidth() const {
    std::int16_t w = Width();
    return w > 0 ? w : static_cast<std::int16_t>(kMaxMessageWidth);
}

void MessageCompiler::ProcessLine(const char* input) {
    ProcessLine(input, strnlen(input, kSourceReadLength));
}

void MessageCompiler::ProcessLine(const char* input, std::size_t length) {
    if (!ok_) return;
    char line[kLineBufferSize];
    std::size_t n = length;
    std::memcpy(line, input, n);
    line[n] = '\0';

    n = FindComment(line, n);
    line[n] = '\0';

    // The last backslash decides the end-of-line mark: "\c" centres, "\e"
    // justifies, and the line then ends in a forced break.
    endOfLineMark_ = kAlignNone;
    if (char* mark = FindLastBackslash(line, n)) {
        if (mark[1] == 'c') endOfLineMark_ = kAlignCentre;
        if (mark[1] == 'e') endOfLineMark_ = kAlignJustify;
        if (endOfLineMark_ != kAlignNone) {
            *mark = '\0';
            AlignLine(line, Width(), endOfLineMark_, endOfLineMark_, 1);
            n = std::strlen(line);
            line[n++] = '\\';
            line[n] = '\0';
        }
    }

    if (StartsWithFolded(line, "#rus")) {
        language_ = 0;
        return;
    }
    if (StartsWithFolded(line, "#inter")) {
        language_ = 1;
        return;
    }

    // A message that keeps its line breaks takes its body lines as they
    // stand, up to their line end; only such a message needs the copy.
    char keepCopy[kLineBufferSize];
    std::size_t keepLength = 0;
    if (record_.keepBreaks) {
        keepLength = LengthBeforeLineEnd(line, n);
        std::memcpy(keepCopy, line, keepLength);
        keepCopy[keepLength] = '\0';
    }
    n = TrimKnown(line, n);
    if (n == 0) return;

    if (StartsWith(line, "...")) {
        record_.ellipsis = 1;
        std::memset(line, ' ', 3);
        n = TrimKnown(line, n);
    }
    if (StartsWith(line, "@points")) record_.points = 1;

    if (line[0] == '#') HeaderLine(line);
    else if (record_.keepBreaks) BodyLine(keepCopy, keepLength);
    else BodyLine(line, n);
}

void MessageCompiler::HeaderLine(char* line) {
    if (record_.number != 0) WriteMessage();
    if (!ok_) return;
    std::memset(&record_, 0, sizeof record_);
    std::memset(text_, 0, static_cast<std::size_t>(textLength_) + 1);
    textLength_ = 0;

    orvex::LowerText(line);
    char* cursor = line + 1;
    if (line[1] == '#') {
        record_.keepBreaks = 1;
        ++cursor;
    }
    // A header that ends before its eighth number is abandoned there: the
    // language, the names, the options, the page marks and firstLine stay
    // as cleared. Its message still collects the body lines that follow.
    abandoned_ = !ReadHeaderNumbers(&cursor);
    if (abandoned_) return;

    record_.language = language_;
    record_.animValue1 = kNoAnimValue;
    record_.animValue2 = kNoAnimValue;
    ReadOptions(cursor);
    ReadNames(&cursor);
    ReadPageMarks(&cursor);
    record_.firstLine = lineCounter_;
}

// Reads the eight numbers, storing each at once. The number missing from a
// header that ends early is stored as NoNumber, unconverted (a missing
// message number gives 35536, a missing width 4294937296), except for the
// lines per page, which stay 0.
bool MessageCompiler::ReadHeaderNumbers(char** cursor) {
    std::int32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        bool found = ReadNumberToken(cursor, &v);
        if (!found) v = kNoNumber;
        switch (i) {
            case 0: record_.number = static_cast<std::uint16_t>(v); break;
            case 1: record_.value2 = Low16(v); break;
            case 2: record_.value3 = Low16(v); break;
            case 3: record_.value4 = Low16(v); break;
            case 4: record_.value5 = Low16(v); break;
            case 5: record_.width = found ? HeaderWidth(v) : static_cast<std::uint32_t>(v); break;
            case 6:
                if (found) {
                    record_.linesPerPage = static_cast<std::uint8_t>(v);
                    if (record_.linesPerPage == 0) record_.linesPerPage = kDefaultLinesPerPage;
                }
                break;
            case 7: record_.endMark = v; break;
        }
        if (!found) return false;
    }
    return true;
}

void MessageCompiler::ReadOptions(char* rest) {
    record_.noStop = BlankOut(rest, "nostop") ? 1 : 0;
    record_.align = kAlignNone;
    if (BlankOut(rest, "-c")) record_.align = kAlignCentre;
    if (BlankOut(rest, "-e")) record_.align = kAlignJustify;
}

// Up to two names; the first token that is neither a .wav nor an .avs name
// ends the list and stays unread.
void MessageCompiler::ReadNames(char** cursor) {
    for (int i = 0; i < 2; ++i) {
        SkipBlanks(cursor);
        char* token = *cursor;
        std::size_t length = 0;
        while (token[length] != '\0' && !IsBlank(token[length])) ++length;
        bool sound = EndsWith(token, length, ".wav");
        bool anim = EndsWith(token, length, ".avs");
        if (!sound && !anim) return;
        CopyName(sound ? record_.soundName : record_.animName, token, length);
        *cursor = token + length;
        if (**cursor != '\0') ++*cursor;
        if (anim) {
            // The second number is read only when the first is not NoNumber,
            // whether the line ended or the token itself reads -30000.
            std::int32_t first = ReadNumber(cursor);
            record_.animValue1 = Low16(first);
            if (first != kNoNumber) record_.animValue2 = Low16(ReadNumber(cursor));
        }
    }
}

void MessageCompiler::ReadPageMarks(char** cursor) {
    for (int k = 0; k < kPageMarkCount; ++k) {
        SkipBlanks(cursor);
        if (**cursor != 'p') return;
        ++*cursor;
        // NoNumber ends the marks, also when a token reads -30000.
        std::int32_t mark = ReadNumber(cursor);
        if (mark == kNoNumber) return;
        std::uint32_t sum = static_cast<std::uint32_t>(mark);
        if (k > 0) sum += static_cast<std::uint32_t>(record_.pageMarks[k - 1]);
        record_.pageMarks[k] = static_cast<std::int32_t>(sum);
    }
}

void MessageCompiler::BodyLine(const char* source, std::size_t length) {
    bool addBreak = record_.keepBreaks && (length == 0 || source[length - 1] != '\\');
    std::size_t total = length + (addBreak ? 1 : 0);
    // Room for the line, a joining space and the terminator, or the line is dropped.
    if (static_cast<std::size_t>(textLength_) + total + 2 > static_cast<std::size_t>(kMessageTextSize)) {
        return;
    }
    char* end = text_ + textLength_;
    std::memcpy(end, source, length);
    end += length;
    if (addBreak) *end++ = '\\';
    if (end == text_ || (end[-1] != ' ' && end[-1] != '\\')) *end++ = ' ';
    *end = '\0';
    textLength_ = static_cast<std::int32_t>(end - text_);
}

void MessageCompiler::WriteMessage() {
    const std::int32_t first = lineCounter_;
    WrapText();
    if (!ok_) return;
    // An abandoned header never set firstLine; the lines it got are here.
    if (abandoned_ && lineCounter_ != first) record_.firstLine = first;
    record_.tag = kMessageTag;
    if (record_.lineCount < record_.linesPerPage) record_.linesPerPage = record_.lineCount;
    if (record_.lineCount > record_.linesPerPage) CheckPages();
    PlaceRecord();
    record_.lineCount = 0;
}

// Breaks the message text into display lines of the message's width. A
// word longer than the width is cut at the width and goes on in the next
// line; every step moves the cursor or fills the line, so the walk ends.
void MessageCompiler::WrapText() {
    const bool keep = record_.keepBreaks != 0;
    const std::size_t width = static_cast<std::size_t>(WrapWidth());
    char* out = line_.text;
    const char* cursor = text_;
    std::size_t p = 0;
    while (*cursor != '\0' && ok_) {
        std::size_t n = TakeWord(cursor, keep, out + p, width - p);
        if (n == 0) {
            std::size_t s = CountBlanks(cursor);
            if (s != 0) {
                cursor += s;
                std::size_t add = s < width - p ? s : width - p;
                std::memset(out + p, ' ', add);
                p += add;
            }
            n = TakeWord(cursor, keep, out + p, width - p);
        }
        // The word's first min(n, width - p) characters stand at out + p.
        if (p + n < width && cursor[n] != '\\') {
            out[p + n] = ' ';
            p += n + 1;
            cursor += n;
            if (*cursor != '\0') ++cursor;
            continue;
        }
        if (p == 0) {
            p = n < width ? n : width;
            std::size_t step = n + 1 < width ? n + 1 : width;
            // The step passes the forced break after a short word; it never
            // passes the end of the text.
            if (step > n && cursor[n] == '\0') step = n;
            cursor += step;
        } else if (p + n <= width) {
            p += n;
            if (p < width) out[p++] = ' ';
            cursor += n;
            if (*cursor != '\0') ++cursor;
        }
        EmitLine(p, 1);
        p = 0;
    }
    if (p != 0 && ok_) EmitLine(p, 0);
}

// Every field of the line is set here, and every byte of its text behind
// the characters is zero, as if the line had been cleared. The wrapping and
// the alignment write no further than the width and its terminator, so
// only the bytes up to there, or up to the end of the longer line before,
// need clearing.
void MessageCompiler::EmitLine(std::size_t length, std::int16_t notLast) {
    char* text = line_.text;
    const std::int16_t width = WrapWidth();
    text[length] = '\0';
    std::size_t n = record_.keepBreaks ? length : TrimKnown(text, length);
    line_.number = record_.number;
    if (record_.align != kAlignNone || endOfLineMark_ != kAlignNone) {
        AlignLine(text, width, record_.align, endOfLineMark_, notLast);
        n = std::strlen(text);
    }
    std::size_t touched = static_cast<std::size_t>(width) + 1;
    if (touched < lineTouched_) touched = lineTouched_;
    if (touched > n) std::memset(text + n, 0, touched - n);
    lineTouched_ = n;
    line_.length = static_cast<std::uint16_t>(n);
    std::int32_t written = str_->Write(&line_, kMessageLineSize);
    if (written != kMessageLineSize) {
        ok_ = false;
        return;
    }
    ++record_.lineCount;
    ++lineCounter_;
}

void MessageCompiler::CheckPages() {
    int k = 0;
    while (k < kPageMarkCount && record_.pageMarks[k] > 0) ++k;
    std::int64_t pages = 1;
    if (k > 0) {
        pages = k;
        if (static_cast<std::int64_t>(record_.pageMarks[k - 1]) <
            static_cast<std::int64_t>(record_.endMark) - 20) {
            ++pages;
        }
    }
    if (record_.linesPerPage * pages >= record_.lineCount) return;
    char report[96];
    if (!orvex::FormatText(report, sizeof report, "#%-5u  The string is long. (String count=%d)\n",
                           static_cast<unsigned>(record_.number), record_.lineCount)) {
        return;
    }
    // The report is advisory: a failed write loses a report line, not data.
    err_->Write(report, static_cast<std::int32_t>(std::strlen(report)));
}

// The record goes to the slot of its number; a slot beyond the end of
// message.dat is reached by filling the gap with zeros. A failing write ends
// the fill, and the record is then not written behind the unfilled gap.
void MessageCompiler::PlaceRecord() {
    std::int32_t offset = static_cast<std::int32_t>(record_.number) * kMessageRecordSize;
    if (offset > datEnd_) {
        if (dat_->Seek(datEnd_) < 0) {
            ok_ = false;
            return;
        }
        while (datEnd_ < offset) {
            std::int32_t want = offset - datEnd_ < kZeroFillBlock ? offset - datEnd_ : kZeroFillBlock;
            std::int32_t written = dat_->Write(ZeroFill, want);
            if (written <= 0 || written > want) {
                ok_ = false;
                return;
            }
            datEnd_ += written;
        }
    }
    if (offset >= datEnd_) datEnd_ = offset + kMessageRecordSize;
    if (dat_->Seek(offset) < 0 || dat_->Write(&record_, kMessageRecordSize) != kMessageRecordSize) {
        ok_ = false;
    }
}

bool BufferedOutput::Flush() {
    if (failed_) return false;
    if (fill_ == 0) return true;
    if (target_->Write(block_, fill_) != fill_) {
        failed_ = true;
        return false;
    }
    base_ += fill_;
    fill_ = 0;
    return true;
}

std::int32_t BufferedOutput::Write(const void* data, std::int32_t count) {
    if (failed_) return kXfWriteFailed;
    if (count <= 0) return 0;
    if (fill_ + count > capacity_ && !Flush()) return kXfWriteFailed;
    if (count >= capacity_) {
        std::int32_t written = target_->Write(data, count);
        if (written != count) {
            failed_ = true;
            return kXfWriteFailed;
        }
        base_ += count;
        return count;
    }
    std::memcpy(block_ + fill_, data, static_cast<std::size_t>(count));
    fill_ += count;
    return count;
}

std::int32_t BufferedOutput::Seek(std::int32_t offset) {
    if (failed_) return kXfWriteFailed;
    if (offset == base_ + fill_) return offset;
    if (!Flush()) return kXfWriteFailed;
    std::int32_t r = target_->Seek(offset);
    if (r < 0) {
        failed_ = true;
        return r;
    }
    base_ = offset;
    return r;
}

std::int32_t ImageOutput::Write(const void* data, std::int32_t count) {
    if (failed_) return kXfWriteFailed;
    if (count <= 0) return 0;
    if (count > capacity_ - pos_) {
        failed_ = true;
        return kXfWriteFailed;
    }
    if (pos_ > size_) std::memset(block_ + size_, 0, static_cast<std::size_t>(pos_ - size_));
    std::memcpy(block_ + pos_, data, static_cast<std::size_t>(count));
    pos_ += count;
    if (pos_ > size_) size_ = pos_;
    return count;
}

std::int32_t ImageOutput::Seek(std::int32_t offset) {
    if (failed_) return kXfWriteFailed;
    if (offset < 0 || offset > capacity_) return kXfNotOpen;
    pos_ = offset;
    return offset;
}

bool ImageOutput::WriteTo(MessageOutput* target) {
    if (failed_) return false;
    return size_ == 0 || target->Write(block_, size_) == size_;
}

SourceLineReader::SourceLineReader(const void* data, std::size_t size)
    : data_(static_cast<const unsigned char*>(data)), size_(size) {
    // A text-mode read ends the file at the first Ctrl-Z.
    const void* eof = size_ != 0 ? std::memchr(data_, 0x1a, size_) : nullptr;
    if (eof) {
        size_ = static_cast<std::size_t>(static_cast<const unsigned char*>(eof) - data_);
    }
}

bool SourceLineReader::Next(char* line) {
    if (pos_ >= size_) return false;
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(kSourceReadLength) && pos_ < size_) {
        unsigned char c = data_[pos_];
        if (c == '\r' && pos_ + 1 < size_ && data_[pos_ + 1] == '\n') {
            ++pos_;
            continue;
        }
        line[n++] = static_cast<char>(c);
        ++pos_;
        if (c == '\n') break;
    }
    line[n] = '\0';
    return true;
}

bool CompileMessageSource(const void* data, std::size_t size, MessageOutput* dat,
                          MessageOutput* str, MessageOutput* err) {
    MessageCompiler compiler(dat, str, err);
    SourceLineReader reader(data, size);
    char line[kSourceReadSize];
    while (compiler.Ok() && reader.Next(line)) compiler.ProcessLine(line);
    return compiler.Ok();
}
