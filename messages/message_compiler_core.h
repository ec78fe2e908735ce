// The message compiler's work on text, free of Win32: classification of the
// source lines, header parsing, collection of the message text, wrapping
// into display lines, and the placement of records and lines in the three
// outputs. CompileMessages (messages.h) runs it over the game's files; the
// native tests and the fuzzer run it over memory.
#pragma once

#include "messages/message_records.h"

#include <cstddef>
#include <cstdint>

// Longest piece of a source line read at once: a longer physical line is
// read as several lines.
constexpr int kSourceReadLength = 249;
constexpr int kSourceReadSize = kSourceReadLength + 1;
// Capacity of the message text, terminator included.
constexpr std::int32_t kMessageTextSize = 8000;
// Largest block written while message.dat is filled up with zeros.
constexpr std::int32_t kZeroFillBlock = 18000;

// One output file of the compiler.
class MessageOutput {
public:
    // Bytes written (0 or more), or a negative result of the file layer.
    virtual std::int32_t Write(const void* data, std::int32_t count) = 0;
    // Places the file position at offset bytes from the start; negative on failure.
    virtual std::int32_t Seek(std::int32_t offset) = 0;

protected:
    ~MessageOutput() = default;
};

// Collects the writes to another output in a fixed buffer and hands them on
// in large blocks: message.str is written strictly in order, and so is
// message.dat while the messages come in the order of their numbers. A seek
// to where the next byte would go anyway costs nothing. Once a write of the
// other output fails or falls short, every later write and Flush fail.
// The buffer is a block the caller provides, or (without one) a fixed one
// of its own.
class BufferedOutput : public MessageOutput {
public:
    static constexpr std::int32_t kCapacity = 32768;
    explicit BufferedOutput(MessageOutput* target) : target_(target) {}
    BufferedOutput(MessageOutput* target, char* block, std::int32_t capacity)
        : target_(target), block_(block ? block : buffer_), capacity_(block ? capacity : kCapacity) {}
    std::int32_t Write(const void* data, std::int32_t count) override;
    std::int32_t Seek(std::int32_t offset) override;
    // Writes what is held. False when this or an earlier write failed.
    bool Flush();

private:
    MessageOutput* target_;
    char* block_ = buffer_;
    std::int32_t capacity_ = kCapacity;
    std::int64_t base_ = 0;  // file position of block_[0]
    std::int32_t fill_ = 0;
    bool failed_ = false;
    char buffer_[kCapacity];
};

// The largest message.dat: a record for every 16-bit message number.
constexpr std::int32_t kMessageSlotCount = 65536;
constexpr std::int32_t kMaxMessageDatSize = kMessageSlotCount * kMessageRecordSize;

// Holds a whole output file in a block of memory the caller provides, and
// writes it to another output in one go: the records of message.dat come in
// any order of their numbers, and in memory each costs neither a seek nor a
// write of its own. Seeking past the end and writing there fills the gap
// with zeros, as a file does. A write that would run past the block fails,
// and so does every later one and WriteTo.
class ImageOutput : public MessageOutput {
public:
    ImageOutput(char* block, std::int32_t capacity) : block_(block), capacity_(capacity) {}
    std::int32_t Write(const void* data, std::int32_t count) override;
    std::int32_t Seek(std::int32_t offset) override;
    // Writes the bytes held to target from its current position. False when
    // this or an earlier write failed, or target wrote short.
    bool WriteTo(MessageOutput* target);

private:
    char* block_;
    std::int32_t capacity_;
    std::int32_t size_ = 0;
    std::int32_t pos_ = 0;
    bool failed_ = false;
};

class MessageCompiler {
public:
    // dat, str and err receive message.dat, message.str and message.err.
    MessageCompiler(MessageOutput* dat, MessageOutput* str, MessageOutput* err);

    // Processes one line as read from the source: at most 249 characters up
    // to its NUL (a line feed at its end included). Does nothing once a
    // write has failed.
    void ProcessLine(const char* line);
    // The same for the first length characters of a line, none of them a
    // NUL; length is at most 249.
    void ProcessLine(const char* line, std::size_t length);

    // False once a write to message.dat or message.str failed or wrote short;
    // the database is then incomplete and the rest of the source is ignored.
    bool Ok() const { return ok_; }

    // Display lines written to message.str so far.
    std::int32_t LinesWritten() const { return lineCounter_; }

private:
    void HeaderLine(char* line);
    bool ReadHeaderNumbers(char** cursor);
    void ReadOptions(char* rest);
    void ReadNames(char** cursor);
    void ReadPageMarks(char** cursor);
    void BodyLine(const char* source, std::size_t length);
    void WriteMessage();
    void WrapText();
    void EmitLine(std::size_t length, std::int16_t notLast);
    void CheckPages();
    void PlaceRecord();
    std::int16_t Width() const;
    std::int16_t WrapWidth() const;

    MessageOutput* dat_;
    MessageOutput* str_;
    MessageOutput* err_;
    bool ok_ = true;
    MessageRecord record_{};
    MessageLine line_{};
    std::size_t lineTouched_ = 0;  // line_.text is zero from here on
    char text_[kMessageTextSize] = {};
    std::int32_t textLength_ = 0;
    std::int32_t lineCounter_ = 0;
    std::int32_t datEnd_ = 0;
    std::uint8_t language_ = 1;
    std::int16_t endOfLineMark_ = 0;
    bool abandoned_ = false;  // the current header ended before its eighth number
};

// Splits a source held in memory into the pieces the installer's text-mode
// reads deliver: a carriage return before a line feed is dropped, a line
// ends after its line feed, a piece holds at most 249 characters, and a
// Ctrl-Z byte ends the file as it does for a text-mode read.
class SourceLineReader {
public:
    SourceLineReader(const void* data, std::size_t size);
    // Fills line[kSourceReadSize] with the next piece; false at the end.
    bool Next(char* line);

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Runs the compiler over a source held in memory, as CompileMessages does
// over message.txt. Returns the compiler's Ok().
bool CompileMessageSource(const void* data, std::size_t size, MessageOutput* dat,
                          MessageOutput* str, MessageOutput* err);
