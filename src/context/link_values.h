// The byte fields from which every command to the CP-290 is built and into which every reply
// is read. A field keeps its value until the next command or dialogue writes it.
#pragma once

#include <cstdint>

namespace halvo {

struct LinkValues {
    std::uint8_t MODE;           // event mode byte; 0xFF a vacant place
    std::uint8_t ADDRESS_LOW;    // event address n * 8, low byte
    std::uint8_t ADDRESS_HIGH;   // event address, high byte
    std::uint8_t DAYS;           // day bitmap (one bit for the clock)
    std::uint8_t HOUR;           // 0 to 23
    std::uint8_t MINUTE;         // 0 to 59
    std::uint8_t UNITS_1_8;      // unit u is bit 8 - u
    std::uint8_t UNITS_9_16;     // unit u is bit 16 - u
    std::uint8_t HOUSECODE_CODE; // housecode code byte
    std::uint8_t LEVEL_FUNCTION; // level * 16 + function code
    std::uint8_t CHECKSUM;       // sent, or the last one received (never compared)
};

} // namespace halvo
