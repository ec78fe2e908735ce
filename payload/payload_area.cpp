// The payload area as built: "Begin", '.' filler, "End" and the NUL, laid
// down at compile time so the whole area is initialised data in the program
// file (a zero-filled area would not be stored there for the packer to fill).
#include "payload/payload.h"

#include "payload/payload_key.h"

#include "base/run_log.h"

#include <cstring>

namespace {

constexpr PayloadAreaBytes UnfilledArea() {
    PayloadAreaBytes area{};
    for (std::size_t i = 0; i < payload::kBeginMarkerLength; ++i) {
        area.bytes[i] = payload::kBeginMarker[i];
    }
    // Two nested loops keep each loop below the compiler's constexpr
    // iteration limit.
    constexpr std::size_t kRow = 4096;
    for (std::size_t row = 0; row < payload::kFillerLength; row += kRow) {
        std::size_t end = row + kRow < payload::kFillerLength ? row + kRow : payload::kFillerLength;
        for (std::size_t i = row; i < end; ++i) area.bytes[payload::kFillerOffset + i] = payload::kFiller;
    }
    for (std::size_t i = 0; i < payload::kEndMarkerLength; ++i) {
        area.bytes[payload::kEndMarkerOffset + i] = payload::kEndMarker[i];
    }
    area.bytes[payload::kAreaSize - 1] = '\0';
    return area;
}

// Evaluated by the compiler (a constexpr variable must be), so the copy
// below is constant initialisation: no start-up code, no second image.
constexpr PayloadAreaBytes kUnfilledArea = UnfilledArea();

}  // namespace

PayloadAreaBytes PayloadArea = kUnfilledArea;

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
