/*
 * Converts the event table to a run of 16-bit elements and back. A vacant slot takes one element
 * and a defined one eight, so a slot's position in the file depends on those before it and reading
 * must go in order. DECODE_SLOT_RECORDS holds the record logic and draws elements from a callback;
 * DECODE_EVENT_FILE supplies one that reads from a byte span.
 */
#include "storage/event_format.h"

namespace halvo {

namespace {

// Low byte first whatever the host's byte order: 0x00FF is stored as FF 00.
void put_element(std::vector<std::uint8_t>& bytes, std::uint16_t element) {
    bytes.push_back(static_cast<std::uint8_t>(element & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(element >> 8));
}

} // namespace

std::vector<std::uint8_t> ENCODE_EVENT_FILE(const EventTable& table) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(EVENT_FILE_MAX_BYTES);
    for (const TIMER_EVENT& slot : table) {
        put_element(bytes, slot.MODE);
        if (slot.MODE == VACANT) continue;
        for (std::uint16_t field : {slot.DAYS, slot.HOUR, slot.MINUTE, slot.UNITS_1_8,
                                    slot.UNITS_9_16, slot.HOUSECODE_CODE, slot.LEVEL_FUNCTION})
            put_element(bytes, field);
    }
    return bytes;
}

// On false, the slots before the failing one have already been overwritten, so a caller that needs
// all or nothing must pass a copy.
bool DECODE_SLOT_RECORDS(const NextElement& next, EventTable& table) {
    for (TIMER_EVENT& slot : table) {
        std::uint16_t mode = 0;
        if (!next(mode)) return false;
        if (mode == VACANT_ELEMENT) {
            // Only the mode changes; the slot's other fields keep their old values.
            slot.MODE = VACANT;
            continue;
        }
        // The record goes into the slot only once it is whole, so a slot is never half a file
        // record and half what it held before.
        TIMER_EVENT event{mode, 0, 0, 0, 0, 0, 0, 0};
        for (std::uint16_t* field :
             {&event.DAYS, &event.HOUR, &event.MINUTE, &event.UNITS_1_8, &event.UNITS_9_16,
              &event.HOUSECODE_CODE, &event.LEVEL_FUNCTION})
            if (!next(*field)) return false;
        slot = event;
    }
    return true;
}

bool DECODE_EVENT_FILE(std::span<const std::uint8_t> bytes, EventTable& table, std::size_t* used) {
    std::size_t position = 0;
    const bool whole = DECODE_SLOT_RECORDS(
        [&](std::uint16_t& element) {
            // position never passes the size, so the subtraction cannot wrap. A lone last byte is
            // left unread.
            if (bytes.size() - position < 2) return false;
            element = static_cast<std::uint16_t>(bytes[position] | (bytes[position + 1] << 8));
            position += 2;
            return true;
        },
        table);
    // Set on failure too. Bytes after the last slot are not an error; the caller can find them by
    // comparing used with the size.
    if (used) *used = position;
    return whole;
}

} // namespace halvo
