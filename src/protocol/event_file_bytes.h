// The `.X10` event file's bytes, apart from any file: the event table as a headerless run of
// 16-bit elements, low byte first, slots 0 to 127 in order. A vacant slot is the one element
// 0x00FF; a defined slot is its eight fields. Nothing else is stored: no header, count or
// trailer. Pure, so the menu program, the tools, the tests and the fuzzers share one reading.
#pragma once

#include "protocol/event.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace halvo {

// The first element of a vacant slot's record, compared as a whole 16-bit value.
inline constexpr std::uint16_t VACANT_ELEMENT = 0x00FF;
inline constexpr int ELEMENTS_PER_EVENT = EVENT_BYTES;
inline constexpr std::size_t ELEMENT_BYTES = 2;
// The shortest and the longest file the table can give.
inline constexpr std::size_t EVENT_FILE_MIN_BYTES = ELEMENT_BYTES * EVENT_SLOTS;
inline constexpr std::size_t EVENT_FILE_MAX_BYTES =
    ELEMENT_BYTES * ELEMENTS_PER_EVENT * EVENT_SLOTS;

// Element <-> its two bytes, low byte first.
inline constexpr std::uint16_t ELEMENT_OF(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint16_t>(low | high << 8);
}
void PUT_ELEMENT(std::vector<std::uint8_t>& bytes, std::uint16_t element);

// The file's bytes for `table`: each field written as the whole 16-bit value it holds; a vacant
// slot's stale fields are not written.
std::vector<std::uint8_t> ENCODE_EVENT_FILE(const EventTable& table);

// Hands over the file's next element. False when no whole element is left: the file ended
// (also inside an element) or could not be read; the caller's source knows which.
using NextElement = std::function<bool(std::uint16_t& element)>;

// Reads the 128 slot records from `next` into `table`, taking the values as they stand: a
// record whose first element is not 0x00FF is a defined event, whatever it holds. A vacant slot
// gets its MODE alone. Takes no element beyond the 128th record. Returns true only when every
// record was whole; `table` then holds the file, and otherwise holds the records read so far.
bool DECODE_SLOT_RECORDS(const NextElement& next, EventTable& table);

// DECODE_SLOT_RECORDS over bytes in memory. `used`, when given, receives the bytes the records
// took (bytes beyond them are not looked at).
bool DECODE_EVENT_FILE(std::span<const std::uint8_t> bytes, EventTable& table,
                       std::size_t* used = nullptr);

// The one rule for a file that is to be an event table and nothing else: DECODE_EVENT_FILE, and
// no byte after the 128th record (unless `extra_allowed`). Empty when `table` now holds the
// file; else why not, to follow the file's name: "not an event file: 12 bytes follow its 128
// slot records".
std::string EVENT_FILE_FAULT(std::span<const std::uint8_t> bytes, EventTable& table,
                             bool extra_allowed = false);

} // namespace halvo
