// The payload area as built: "Begin", '.' filler, "End" and the NUL, laid
// down by the assembler so the whole area is initialised data in the program
// file (a zero-filled area would not be stored there for the packer to fill).
// A fill directive costs the same at every capacity the build accepts, where
// a constant evaluated by the compiler grows with the area and stops at the
// compiler's evaluation limit.
#include "payload/payload.h"

#include "payload/payload_key.h"

#include "base/run_log.h"

#include <cstring>

// Writable data: the extraction descrambles the entries where they lie.
// The symbol is PayloadArea's (i686 names take a leading underscore).
static_assert(payload::kBeginMarkerLength == 5 && payload::kEndMarkerLength == 3 && payload::kFiller == '.',
              "the directives below spell the markers and the filler");
static_assert(payload::kFillerLength == payload::kAreaSize - 9, "filler between \"Begin\" and \"End\" and the NUL");
__asm__(
    ".data\n"
    ".globl _PayloadArea\n"
    "_PayloadArea:\n"
    ".ascii \"Begin\"\n"
    ".fill " ORVEX_PAYLOAD_CAPACITY_TEXT " - 9, 1, 0x2e\n"
    ".ascii \"End\"\n"
    ".byte 0\n"
    ".text\n");

// The area's size as a text in the program file, for the tools that read a
// filled area back; nothing in the installer reads it.
extern const char PayloadCapacityMark[];
__attribute__((used)) const char PayloadCapacityMark[] = "OrvexPayloadCapacity=" ORVEX_PAYLOAD_CAPACITY_TEXT;

char PayloadKey[] = ORVEX_PAYLOAD_KEY_TEXT;
static_assert(sizeof(ORVEX_PAYLOAD_KEY_TEXT) == payload::kKeyLength + 1,
              "the payload key has 19 characters");

bool PayloadAreaUnfilled() {
    return std::memcmp(PayloadArea.bytes, payload::kBeginMarker, payload::kBeginMarkerLength) == 0;
}

bool PayloadIntact() {
    payload::IntegrityState state = payload::CheckIntegrity(reinterpret_cast<const std::uint8_t*>(PayloadArea.bytes));
    LogEvent("payload: %s", state == payload::IntegrityState::kHolds  ? "the integrity record holds (CRC-32)"
                            : state == payload::IntegrityState::kNone ? "no integrity record: written unchecked"
                                                                      : "the integrity record does not hold");
    return state != payload::IntegrityState::kBroken;
}
