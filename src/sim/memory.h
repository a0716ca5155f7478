// What the simulated CP-290 remembers: its status, base housecode, clock, the 128 timer-event
// places and the state of the modules it has switched. This is what survives a restart of the
// simulator, kept in a state file as plain text (one fact a line, so that a person can read it
// and a damaged file is refused with the line that is wrong).
//
// Pure data and text; the file itself is written by the host (platform/posix/sim_host.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvo::sim {

using Millis = std::int64_t;

inline constexpr int EVENT_PLACES = 128;
inline constexpr int HOUSECODES = 16;
inline constexpr int UNITS = 16;
inline constexpr Millis SECOND_MS = 1'000;
inline constexpr Millis MINUTE_MS = 60 * SECOND_MS;
inline constexpr Millis HOUR_MS = 60 * MINUTE_MS;
inline constexpr Millis DAY_MS = 24 * HOUR_MS;
inline constexpr Millis WEEK_MS = 7 * DAY_MS;

// Event modes as the device stores them.
inline constexpr std::uint8_t MODE_NORMAL = 8;
inline constexpr std::uint8_t MODE_SECURITY = 9;
inline constexpr std::uint8_t MODE_TODAY = 4;
inline constexpr std::uint8_t MODE_TOMORROW = 2;

// Function codes in the low nibble of a level-and-function byte.
inline constexpr std::uint8_t FUNCTION_ON = 2;
inline constexpr std::uint8_t FUNCTION_OFF = 3;
inline constexpr std::uint8_t FUNCTION_DIM_REPORTED = 4; // how the device reports dimming
inline constexpr std::uint8_t FUNCTION_DIM = 5;

// One timer-event place, its eight bytes in the order the device sends and receives them.
struct EventRecord {
    std::uint8_t mode = 0; // 0 (or 0xFF): the place is vacant
    std::uint8_t days = 0; // bit 0 Monday ... bit 6 Sunday
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t units_1_8 = 0;  // unit u is bit 8 - u
    std::uint8_t units_9_16 = 0; // unit u is bit 16 - u
    std::uint8_t housecode = 0;  // code byte
    std::uint8_t level_function = 0;

    bool vacant() const { return mode == 0 || mode == 0xFF; }
    std::array<std::uint8_t, 8> bytes() const;
    static EventRecord from_bytes(const std::uint8_t* bytes);
    bool operator==(const EventRecord&) const = default;
};

// A lamp or appliance module as the power-line commands have left it.
struct Module {
    bool on = false;
    std::uint8_t level = 0; // dim level of the last dim command, 0 brightest, 15 dimmest
    bool operator==(const Module&) const = default;
};

struct DeviceMemory {
    bool has_data = false;              // false: status 0, fresh from the box or memory lost
    std::uint8_t base_housecode = 0x60; // code byte; A when fresh
    Millis clock_ms = 0;                // the device's clock: time since Monday 00:00, < WEEK_MS
    std::array<EventRecord, EVENT_PLACES> events{};
    std::array<Module, HOUSECODES * UNITS> modules{}; // [letter index * 16 + unit - 1]
    bool operator==(const DeviceMemory&) const = default;
};

// The state file's text. `saved_at` (seconds since the Unix epoch) lets a restarted simulator
// move its clock on by the time it was away, as the device's battery-kept clock does.
std::string serialize_memory(const DeviceMemory& memory, std::int64_t saved_at);
// Reads the text back. False with the reason (and the line number) in `error`; `memory` is
// left untouched then.
bool deserialize_memory(std::string_view text, DeviceMemory& memory, std::int64_t& saved_at,
                        std::string& error);

// The housecode letter ('A' to 'P') of a code byte's high nibble; every nibble has one.
char housecode_letter(std::uint8_t code);
// The code byte of a letter 'A' to 'P'; -1 for anything else.
int housecode_code(char letter);
// Index 0 to 15 of a code byte's letter (A = 0).
int housecode_index(std::uint8_t code);
// "Mon" to "Sun" for day 0 to 6.
const char* day_name(int day);

} // namespace halvo::sim
