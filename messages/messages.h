// The message database in the game's hard-disk folder HdDir: message.dat
// (one MessageRecord per message number), message.str (the display lines)
// and the compiler's report message.err; the compiler that builds them from
// message.txt. The formats are in message_records.h, the compiler's text
// logic in message_compiler_core.h.
#pragma once

#include "messages/message_records.h"

#include <cstddef>
#include <cstdint>

// HdDir followed by name, into path[size]. False, leaving path empty, when
// it does not fit: such a path is refused, never cut.
bool BuildMessagePath(char* path, std::size_t size, const char* name);

// Looks message *number up in HdDir + "message.dat". Returns 1 with the
// record copied to *record, or, when that message is absent, with the
// fallback message 4999 and *number set to 4999; 0 when neither is there or
// the file cannot be opened, leaving *number and *record unchanged. A slot
// cut short by the end of the file is accepted when its tag and number
// match; the bytes that were not read are zero in the copy.
std::int32_t FindMessageRecord(std::int32_t* number, MessageRecord* record);

// Rebuilds message.dat and message.str in HdDir from HdDir + "message.txt"
// and reports messages too long for their pages in "Message.err" (current
// directory; deleted again when nothing was reported). Returns 0 when the
// source was compiled to its end; -7 when it cannot be opened; the negative
// result of the StreamCreate that failed; -8 when reading the source failed
// and -9 when a write to message.dat or message.str failed, in which two
// cases the database is incomplete.
std::int32_t CompileMessages();

// The files of one compilation, each a name under HdDir, and the report's
// name in the current directory: the game's own "Message.err", deleted when
// the compiler reports nothing, or with keepEmptyReport a report staged to
// be put in place later, kept also when empty, so that its owner can tell
// "nothing reported" from "not compiled".
struct MessageFileNames {
    const char* source;
    const char* dat;
    const char* str;
    const char* report = "Message.err";
    bool keepEmptyReport = false;
};

// CompileMessages with other files: reads HdDir + names.source and writes
// HdDir + names.dat and HdDir + names.str (the message update compiles into
// temporary files and puts them in place when they are complete).
// CompileMessages() is CompileMessageFiles({"message.txt", "message.dat",
// "message.str", "Message.err"}). When an output cannot be created (the result of that
// StreamCreate), failedOutput[failedOutputSize], when given, receives its
// full path in lower case, so that the caller can name the file that failed
// (the report of an earlier compilation held open, say); it is empty
// otherwise.
std::int32_t CompileMessageFiles(const MessageFileNames& names, char* failedOutput = nullptr,
                                 std::size_t failedOutputSize = 0);
