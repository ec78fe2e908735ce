// The lookup of one message in message.dat with its fallback message,
// independent of how the file is read: the installer reads through its
// streams, the host tools from memory. Portable.
#pragma once

#include "messages/message_records.h"

#include <cstdint>
#include <cstring>

// Whether the bytes read from slot number of message.dat (read of them)
// hold that message: at least one byte, the tag, and the number of the slot.
inline bool SlotHoldsMessage(const MessageRecord& slot, std::int32_t read, std::int32_t number) {
    return read > 0 && slot.tag == kMessageTag && static_cast<std::int32_t>(slot.number) == number;
}

// readSlot(number, &slot) fills slot (zero where nothing was read) from slot
// number of message.dat and returns the bytes read, 0 or less for none.
// Returns 1 with *record filled, and *number set to 4999 when the fallback
// message stood in; 0 leaving both unchanged.
template <class ReadSlot>
std::int32_t LookUpMessage(std::int32_t* number, MessageRecord* record, ReadSlot readSlot) {
    if (*number < 1) return 0;
    MessageRecord slot;
    if (SlotHoldsMessage(slot, readSlot(*number, &slot), *number)) {
        std::memcpy(record, &slot, sizeof slot);
        return 1;
    }
    if (!SlotHoldsMessage(slot, readSlot(kFallbackMessage, &slot), kFallbackMessage)) return 0;
    *number = kFallbackMessage;
    std::memcpy(record, &slot, sizeof slot);
    return 1;
}
