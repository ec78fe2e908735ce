// Records of the message database: message.dat holds one MessageRecord per
// message number at offset number * 180, message.str one MessageLine per
// display line at offset index * 305. Both files have no header; numbers are
// little-endian and fields follow each other without padding.
// Portable: the compiler core, the tools and the tests share this header.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::int32_t kMessageRecordSize = 180;
constexpr std::int32_t kMessageLineSize = 305;
constexpr std::uint16_t kMessageTag = 0x1234;    // first two bytes of a used slot
constexpr std::int32_t kFallbackMessage = 4999;  // served when a message is absent
constexpr std::int32_t kNoNumber = -30000;       // ReadNumber: no token left
constexpr std::int32_t kMaxMessageWidth = 299;   // widest display line
constexpr int kPageMarkCount = 20;
constexpr int kMessageNameSize = 31;             // soundName, animName
constexpr int kMessageNameLength = 30;
constexpr int kLineTextSize = 301;

// MessageRecord, 180 bytes:
//
//   offset  width  field         meaning
//   0       2      tag           0x1234 in every written record
//   2       2      number        message number, equal to the slot index
//   4       2      value3        third header number
//   6       2      value2        second header number
//   8       2      value4        fourth header number
//   10      2      value5        fifth header number
//   12      4      width         display line width, 1 to 299
//   16      1      linesPerPage  lines per page, lowered to lineCount
//   17      1      reserved      0
//   18      4      endMark       eighth header number, used by the page check
//   22      31     soundName     .wav name, NUL-terminated, may be empty
//   53      31     animName      .avs name, NUL-terminated, may be empty
//   84      2      animValue2    second number after the .avs name, else -1
//   86      2      animValue1    first number after the .avs name, else -1
//   88      1      lineCount     display lines of the message (modulo 256)
//   89      4      firstLine     index in message.str of its first line
//   93      80     pageMarks     20 cumulative page-mark positions, 0 after the last
//   173     2      keepBreaks    1 when the header began with "##"
//   175     1      noStop        option "nostop"
//   176     1      align         0 none, 1 centre ("-c"), 2 justify ("-e")
//   177     1      ellipsis      a body line began with "..."
//   178     1      points        a body line began with "@points"
//   179     1      language      1 international, 0 Russian
#pragma pack(push, 1)
struct MessageRecord {
    std::uint16_t tag;
    std::uint16_t number;
    std::int16_t value3;
    std::int16_t value2;
    std::int16_t value4;
    std::int16_t value5;
    std::uint32_t width;
    std::uint8_t linesPerPage;
    std::uint8_t reserved;
    std::int32_t endMark;
    char soundName[kMessageNameSize];
    char animName[kMessageNameSize];
    std::int16_t animValue2;
    std::int16_t animValue1;
    std::uint8_t lineCount;
    std::int32_t firstLine;
    std::int32_t pageMarks[kPageMarkCount];
    std::uint16_t keepBreaks;
    std::uint8_t noStop;
    std::uint8_t align;
    std::uint8_t ellipsis;
    std::uint8_t points;
    std::uint8_t language;
};

// MessageLine, 305 bytes:
//
//   offset  width  field   meaning
//   0       2      number  message number of the message the line belongs to
//   2       2      length  characters in text
//   4       301    text    at most 299 characters, NUL-terminated, zero after
struct MessageLine {
    std::uint16_t number;
    std::uint16_t length;
    char text[kLineTextSize];
};
#pragma pack(pop)

static_assert(sizeof(MessageRecord) == kMessageRecordSize, "MessageRecord is 180 bytes");
static_assert(offsetof(MessageRecord, tag) == 0, "tag at 0");
static_assert(offsetof(MessageRecord, number) == 2, "number at 2");
static_assert(offsetof(MessageRecord, value3) == 4, "value3 at 4");
static_assert(offsetof(MessageRecord, value2) == 6, "value2 at 6");
static_assert(offsetof(MessageRecord, value4) == 8, "value4 at 8");
static_assert(offsetof(MessageRecord, value5) == 10, "value5 at 10");
static_assert(offsetof(MessageRecord, width) == 12, "width at 12");
static_assert(offsetof(MessageRecord, linesPerPage) == 16, "linesPerPage at 16");
static_assert(offsetof(MessageRecord, reserved) == 17, "reserved at 17");
static_assert(offsetof(MessageRecord, endMark) == 18, "endMark at 18");
static_assert(offsetof(MessageRecord, soundName) == 22, "soundName at 22");
static_assert(offsetof(MessageRecord, animName) == 53, "animName at 53");
static_assert(offsetof(MessageRecord, animValue2) == 84, "animValue2 at 84");
static_assert(offsetof(MessageRecord, animValue1) == 86, "animValue1 at 86");
static_assert(offsetof(MessageRecord, lineCount) == 88, "lineCount at 88");
static_assert(offsetof(MessageRecord, firstLine) == 89, "firstLine at 89");
static_assert(offsetof(MessageRecord, pageMarks) == 93, "pageMarks at 93");
static_assert(offsetof(MessageRecord, keepBreaks) == 173, "keepBreaks at 173");
static_assert(offsetof(MessageRecord, noStop) == 175, "noStop at 175");
static_assert(offsetof(MessageRecord, align) == 176, "align at 176");
static_assert(offsetof(MessageRecord, ellipsis) == 177, "ellipsis at 177");
static_assert(offsetof(MessageRecord, points) == 178, "points at 178");
static_assert(offsetof(MessageRecord, language) == 179, "language at 179");

static_assert(sizeof(MessageLine) == kMessageLineSize, "MessageLine is 305 bytes");
static_assert(offsetof(MessageLine, number) == 0, "number at 0");
static_assert(offsetof(MessageLine, length) == 2, "length at 2");
static_assert(offsetof(MessageLine, text) == 4, "text at 4");

// Offset of the fallback message's slot in message.dat (899820).
constexpr std::int32_t kFallbackOffset = kFallbackMessage * kMessageRecordSize;
