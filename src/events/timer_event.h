// The timer event record and the 128-slot table that mirrors the CP-290's event memory.
#pragma once

#include <array>
#include <cstdint>

namespace halvo {

inline constexpr int EVENT_SLOTS = 128;
inline constexpr std::uint16_t VACANT = 0xFF; // MODE of a slot that holds no event

// Mode codes of a defined event.
inline constexpr std::uint16_t MODE_NORMAL = 8;
inline constexpr std::uint16_t MODE_SECURITY = 9;
inline constexpr std::uint16_t MODE_TODAY = 4;
inline constexpr std::uint16_t MODE_TOMORROW = 2;

// Function codes in the low nibble of LEVEL_FUNCTION.
inline constexpr std::uint8_t FUNCTION_ON = 2;
inline constexpr std::uint8_t FUNCTION_OFF = 3;
inline constexpr std::uint8_t FUNCTION_DIM = 5;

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
};

using EventTable = std::array<TIMER_EVENT, EVENT_SLOTS>;

} // namespace halvo
