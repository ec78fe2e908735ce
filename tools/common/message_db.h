// The message database as the host tools see it: compiled in memory with
// the installer's compiler core, and read back message by message with the
// installer's lookup. Portable.
#pragma once

#include "messages/message_records.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace msgdb {

using Bytes = std::vector<std::uint8_t>;

struct Database {
    Bytes dat;        // message.dat
    Bytes str;        // message.str
    std::string err;  // message.err; empty when the compiler reported nothing
};

// What the installer's compiler writes for this message.txt.
Database Compile(const Bytes& source);

// The record of message *number, or of the fallback 4999 (then *number is
// 4999), as the installer's lookup finds it; false when neither is there.
bool LookUp(const Database& db, std::int32_t* number, MessageRecord* record);

// The display lines of a record; false with a reason when message.str
// does not hold all of them.
bool DisplayLines(const Database& db, const MessageRecord& record, std::vector<std::string>* lines,
                  std::string* problem);

// One message as the game shows it.
struct Message {
    MessageRecord record;  // firstLine set to 0: where the lines lie is no part of the message
    std::vector<std::string> lines;
};

// Every message of the database (slots 1 and up that hold their own
// message), by number; slot 0, which carries the patched marker, is never
// read. A record whose lines lie outside message.str has none.
std::map<std::int32_t, Message> Messages(const Database& db);

bool SameMessage(const Message& a, const Message& b);

}  // namespace msgdb
