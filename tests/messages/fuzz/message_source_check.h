// Compiles a message source held in memory and checks what the compiler
// wrote against the database formats: every used slot of message.dat at the
// slot of its number with its lines in message.str, every other slot zero,
// every display line NUL-terminated within its width and zero behind its
// text, every report line of message.err in its format. Shared by the
// fuzzer and the regression test over the corpus of inputs that once failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Returns an empty text when everything holds, else what does not.
std::string CheckMessageSource(const std::uint8_t* data, std::size_t size);
