// The timer event record as the CP-290 stores it, its address and checksum, the download form
// (command 3), and the reading of an upload (command 5). Pure: no context, no I/O.
#pragma once

#include "protocol/command_bytes.h"
#include "protocol/values.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace halvo {

inline constexpr int EVENT_SLOTS = 128;
inline constexpr std::uint16_t VACANT = 0xFF; // MODE of a slot that holds no event
inline constexpr int EVENT_BYTES = 8;         // an occupied place, in the upload and download

// Mode codes of a defined event.
inline constexpr std::uint16_t MODE_NORMAL = 8;
inline constexpr std::uint16_t MODE_SECURITY = 9; // the device varies the minute in the hour
inline constexpr std::uint16_t MODE_TODAY = 4;    // runs once, on its one day
inline constexpr std::uint16_t MODE_TOMORROW = 2; // runs once, on its one day
inline constexpr std::uint16_t MODE_CLEARED = 0;  // what a clear stores: vacant to the device

// One event, in the order of the device's event bytes and of the event file's elements. Each
// field holds a byte value 0 to 255 in 16 bits (restored files may hold anything).
struct TIMER_EVENT {
    std::uint16_t MODE;           // 0xFF vacant; 8 NORMAL, 9 SECURITY, 4 TODAY, 2 TOMORROW
    std::uint16_t DAYS;           // day bits, bit 0 Monday .. bit 6 Sunday
    std::uint16_t HOUR;           // 0 to 23
    std::uint16_t MINUTE;         // 0 to 59
    std::uint16_t UNITS_1_8;      // unit u is bit 8 - u
    std::uint16_t UNITS_9_16;     // unit u is bit 16 - u
    std::uint16_t HOUSECODE_CODE; // housecode code byte (A = 0x60)
    std::uint16_t LEVEL_FUNCTION; // level * 16 + function code

    // Field by field, stale fields of a vacant slot included.
    friend constexpr bool operator==(const TIMER_EVENT&, const TIMER_EVENT&) = default;

    // The eight fields in record order.
    constexpr std::array<std::uint16_t, EVENT_BYTES> fields() const {
        return {MODE, DAYS, HOUR, MINUTE, UNITS_1_8, UNITS_9_16, HOUSECODE_CODE, LEVEL_FUNCTION};
    }
    static constexpr TIMER_EVENT of_fields(const std::array<std::uint16_t, EVENT_BYTES>& f) {
        return {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
    }
    // The eight bytes the device holds: each field's low byte.
    constexpr std::array<std::uint8_t, EVENT_BYTES> bytes() const {
        std::array<std::uint8_t, EVENT_BYTES> out{};
        const auto f = fields();
        for (int i = 0; i < EVENT_BYTES; ++i) out[i] = static_cast<std::uint8_t>(f[i] & 0xFF);
        return out;
    }
};

using EventTable = std::array<TIMER_EVENT, EVENT_SLOTS>;

inline constexpr bool IS_VACANT(const TIMER_EVENT& event) {
    return event.MODE == VACANT;
}
// What the device would run: two vacant slots are the same whatever stale fields they keep; a
// defined slot is the same only field by field.
inline constexpr bool SAME_EVENT(const TIMER_EVENT& a, const TIMER_EVENT& b) {
    return IS_VACANT(a) || IS_VACANT(b) ? IS_VACANT(a) && IS_VACANT(b) : a == b;
}
// A table with every slot vacant and every other field 0.
inline constexpr EventTable VACANT_TABLE() {
    EventTable table{};
    for (TIMER_EVENT& slot : table) slot = {VACANT, 0, 0, 0, 0, 0, 0, 0};
    return table;
}
int COUNT_DEFINED(const EventTable& table);

struct EventAddress {
    std::uint8_t LOW;  // (n mod 32) * 8
    std::uint8_t HIGH; // n div 32
};
// The device addresses event n (0..127) as n * 8, low byte first.
inline constexpr EventAddress EVENT_ADDRESS(int event_number) {
    return {static_cast<std::uint8_t>((event_number % 32) * 8),
            static_cast<std::uint8_t>(event_number / 32)};
}
// The event an address names; none for an address that is no event's.
inline constexpr std::optional<int> EVENT_NUMBER_OF(EventAddress address) {
    if (address.LOW % 8 != 0 || address.HIGH >= EVENT_SLOTS / 32) return std::nullopt;
    return address.HIGH * 32 + address.LOW / 8;
}
// The sum of the record's eight bytes, modulo 256; the address is not part of it.
inline constexpr std::uint8_t EVENT_CHECKSUM(const TIMER_EVENT& event) {
    const auto b = event.bytes();
    return CHECKSUM_OF(std::span<const std::uint8_t>(b.data(), b.size()));
}

// Command 3's payload: address low and high, the eight bytes, their checksum.
inline constexpr int DOWNLOAD_PAYLOAD_BYTES = 11;
inline constexpr std::array<std::uint8_t, DOWNLOAD_PAYLOAD_BYTES>
DOWNLOAD_PAYLOAD(int event_number, const TIMER_EVENT& event) {
    const EventAddress address = EVENT_ADDRESS(event_number);
    const auto b = event.bytes();
    return {address.LOW, address.HIGH,         b[0], b[1], b[2], b[3], b[4], b[5], b[6],
            b[7],        EVENT_CHECKSUM(event)};
}
// Command 3 as a clear: the address, then mode 0, every other field 0 and checksum 0.
inline constexpr std::array<std::uint8_t, DOWNLOAD_PAYLOAD_BYTES> CLEAR_PAYLOAD(int event_number) {
    const EventAddress address = EVENT_ADDRESS(event_number);
    return {address.LOW, address.HIGH, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Reads the bytes of an upload (after the acknowledge and status) one at a time into a table:
// a place is one 0xFF (vacant, its other fields kept as they were) or eight bytes (dimming as
// function 4 stored as 5), 128 places, then the device's checksum of the occupied places' bytes
// as sent.
class UploadReader {
  public:
    explicit UploadReader(EventTable& table) : table_(table) {}

    // Takes the next byte. Only while !done().
    void take(std::uint8_t byte);
    bool done() const { return done_; }
    // The slot being read and how many of its bytes are in (0 between places).
    int slot() const { return slot_; }
    int slot_bytes() const { return field_; }
    // Once done: the checksum the device sent, and whether it equals the sum of what came.
    std::uint8_t received_checksum() const { return received_; }
    bool checksum_matches() const { return done_ && received_ == static_cast<std::uint8_t>(sum_); }
    // Occupied places read so far.
    int defined() const { return defined_; }
    // The last place's bytes exactly as they came (the level-and-function byte not normalised).
    const std::array<std::uint8_t, EVENT_BYTES>& last_bytes() const { return raw_; }

  private:
    EventTable& table_;
    std::array<std::uint8_t, EVENT_BYTES> raw_{};
    int slot_ = 0;
    int field_ = 0;
    int defined_ = 0;
    unsigned sum_ = 0;
    std::uint8_t received_ = 0;
    bool done_ = false;
};

// The most bytes an upload's reply takes after its status byte: every place occupied, and the
// checksum.
inline constexpr int UPLOAD_MAX_BYTES = EVENT_SLOTS * EVENT_BYTES + 1;
// The bytes after the status byte for `defined` occupied places.
inline constexpr int UPLOAD_BYTES(int defined) {
    return EVENT_SLOTS + (EVENT_BYTES - 1) * defined + 1;
}

} // namespace halvo
