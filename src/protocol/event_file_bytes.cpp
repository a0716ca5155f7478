/*
 * Turns the event table into file bytes and back. The encoder walks the slots in order; the
 * decoder has a single slot loop that draws elements from a callback, which the in-memory version
 * feeds from a span while counting the bytes taken. The fault check runs that decoder and turns
 * its result and count into words.
 */
#include "protocol/event_file_bytes.h"

namespace halvo {

void PUT_ELEMENT(std::vector<std::uint8_t>& bytes, std::uint16_t element) {
    bytes.push_back(static_cast<std::uint8_t>(element & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(element >> 8));
}

std::vector<std::uint8_t> ENCODE_EVENT_FILE(const EventTable& table) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(EVENT_FILE_MAX_BYTES);
    for (const TIMER_EVENT& slot : table) {
        if (IS_VACANT(slot)) {
            PUT_ELEMENT(bytes, slot.MODE);
            continue;
        }
        for (std::uint16_t field : slot.fields()) PUT_ELEMENT(bytes, field);
    }
    return bytes;
}

bool DECODE_SLOT_RECORDS(const NextElement& next, EventTable& table) {
    for (TIMER_EVENT& slot : table) {
        std::array<std::uint16_t, ELEMENTS_PER_EVENT> fields{};
        if (!next(fields[0])) return false;
        if (fields[0] == VACANT_ELEMENT) {
            // The other fields keep their earlier values; MODE alone marks the slot vacant.
            slot.MODE = VACANT;
            continue;
        }
        // The record goes into the slot only once it is whole, so a slot is never half a file
        // record and half what it held before.
        for (std::size_t i = 1; i < fields.size(); ++i)
            if (!next(fields[i])) return false;
        slot = TIMER_EVENT::of_fields(fields);
    }
    return true;
}

bool DECODE_EVENT_FILE(std::span<const std::uint8_t> bytes, EventTable& table, std::size_t* used) {
    std::size_t position = 0;
    const bool whole = DECODE_SLOT_RECORDS(
        [&](std::uint16_t& element) {
            // The position never passes the size, so the unsigned subtraction cannot wrap. A lone
            // last byte is refused and not counted.
            if (bytes.size() - position < ELEMENT_BYTES) return false;
            element = ELEMENT_OF(bytes[position], bytes[position + 1]);
            position += ELEMENT_BYTES;
            return true;
        },
        table);
    // Set on failure too, and then includes the elements of a record that broke off.
    if (used) *used = position;
    return whole;
}

std::string EVENT_FILE_FAULT(std::span<const std::uint8_t> bytes, EventTable& table,
                             bool extra_allowed) {
    std::size_t used = 0;
    if (!DECODE_EVENT_FILE(bytes, table, &used))
        return "not an event file: it ends after " + std::to_string(bytes.size()) +
               " bytes, inside its 128 slot records";
    // With 128 vacant slots the records take 256 bytes, so a 268-byte file is refused for the 12
    // that follow.
    if (used != bytes.size() && !extra_allowed)
        return "not an event file: " + std::to_string(bytes.size() - used) +
               " bytes follow its 128 slot records";
    return {};
}

} // namespace halvo
