/*
 * Counts a table's occupied slots and decodes an upload straight into the caller's table, slot_
 * and field_ keeping the place between bytes.
 */
#include "protocol/event.h"

namespace halvo {

int COUNT_DEFINED(const EventTable& table) {
    int defined = 0;
    for (const TIMER_EVENT& slot : table)
        if (!IS_VACANT(slot)) ++defined;
    return defined;
}

void UploadReader::take(std::uint8_t byte) {
    if (done_) return;
    // All 128 places are in, so even 0xFF is the checksum here.
    if (slot_ == EVENT_SLOTS) {
        received_ = byte;
        done_ = true;
        return;
    }
    TIMER_EVENT& slot = table_[static_cast<std::size_t>(slot_)];
    raw_[static_cast<std::size_t>(field_)] = byte;
    if (field_ == 0) {
        slot.MODE = byte;
        // field_ stays 0, so the next byte is the following slot's mode.
        if (byte == VACANT) {
            ++slot_;
            return;
        }
    }
    // The device's checksum counts the bytes of occupied places only.
    sum_ += byte;
    switch (field_) {
    case 1: slot.DAYS = byte; break;
    case 2: slot.HOUR = byte; break;
    case 3: slot.MINUTE = byte; break;
    case 4: slot.UNITS_1_8 = byte; break;
    case 5: slot.UNITS_9_16 = byte; break;
    case 6: slot.HOUSECODE_CODE = byte; break;
    // Only the table gets the converted value; sum_ needs the byte as sent.
    case 7: slot.LEVEL_FUNCTION = HOST_LEVEL_FUNCTION(byte); break;
    default: break;
    }
    if (++field_ == EVENT_BYTES) {
        field_ = 0;
        ++defined_;
        ++slot_;
    }
}

} // namespace halvo
