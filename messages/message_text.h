// Text helpers of the message compiler: blanks, numbers and the alignment of
// one display line. Portable (no Win32), so that the compiler's text logic
// also builds natively, under sanitizers and the fuzzer.
#pragma once

#include <cstdint>

// Advances the cursor over carriage returns, line feeds, tabs and spaces.
void SkipBlanks(char** cursor);
void SkipBlanks(const char** cursor);

// Reads the next token of non-blanks: blanks first are skipped, the blank
// that ends the token is overwritten with a NUL and the cursor moves past it
// (or stays at the end of the text). The value is that of the token's
// optional sign and leading decimal digits, 0 when there are none; digits
// beyond the range of 32 bits wrap around modulo 2^32. Returns kNoNumber
// (-30000) with the cursor at the end when no token is left.
std::int32_t ReadNumber(char** cursor);

// ReadNumber that tells a missing token (false) from a token whose value
// happens to be -30000 (true).
bool ReadNumberToken(char** cursor, std::int32_t* value);

// Alignment modes of align and mark.
constexpr std::int16_t kAlignNone = 0;
constexpr std::int16_t kAlignCentre = 1;
constexpr std::int16_t kAlignJustify = 2;

// Re-lays one line within width characters. The mode is mark when it is not
// 0, else align, where a justify align is dropped for the last line of a
// message (notLast 0). Centre and justify work on the first 250 characters
// of the line, trimmed. width is taken within 0..299; text must have room
// for the longer of its own length and width, plus the NUL.
void AlignLine(char* text, std::int16_t width, std::int16_t align, std::int16_t mark,
               std::int16_t notLast);
