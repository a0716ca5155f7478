// The CP-290's commands as bytes: the command byte of each, the frame's fixed parts, the
// checksum rule, and the payloads the host sends. Pure: no context, no I/O.
//
// A frame: sixteen bytes 0xFF, the command byte, its payload (commands 1, 2 and 3 end theirs with
// a checksum), then the device's reply: six bytes 0xFF and a status byte, and for commands 1, 4
// and 5 more bytes. The self-test (7) answers one byte, then the six 0xFF and its result.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace halvo {

enum class Command : std::uint8_t {
    SET_BASE_HOUSECODE = 0,
    DIRECT = 1,
    SET_CLOCK = 2,
    DOWNLOAD_EVENT = 3,
    REQUEST_STATUS = 4,
    UPLOAD_EVENTS = 5,
    SELF_TEST = 7,
};
inline constexpr std::uint8_t COMMAND_BYTE(Command command) {
    return static_cast<std::uint8_t>(command);
}

inline constexpr std::uint8_t SYNC_BYTE = 0xFF;
inline constexpr int SYNC_BYTES = 16;   // before every command
inline constexpr int ACK_BYTES = 6;     // 0xFF bytes opening every reply, before its status byte
inline constexpr int REPORT_BYTES = 12; // a power-line report: six 0xFF, then six bytes
inline constexpr int STATUS_REPLY_BYTES = 5; // after command 4's status: minute, hour, day, base,
                                             // checksum

// The payload bytes that follow each command byte, checksum included; -1 for a byte that is no
// command the host sends.
inline constexpr int PAYLOAD_BYTES(std::uint8_t command_byte) {
    switch (command_byte) {
    case COMMAND_BYTE(Command::SET_BASE_HOUSECODE): return 1;
    case COMMAND_BYTE(Command::DIRECT): return 5;
    case COMMAND_BYTE(Command::SET_CLOCK): return 4;
    case COMMAND_BYTE(Command::DOWNLOAD_EVENT): return 11;
    case COMMAND_BYTE(Command::REQUEST_STATUS):
    case COMMAND_BYTE(Command::UPLOAD_EVENTS):
    case COMMAND_BYTE(Command::SELF_TEST): return 0;
    default: return -1;
    }
}

// The low eight bits of the bytes' sum: every checksum the device and the host exchange.
inline constexpr std::uint8_t CHECKSUM_OF(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint8_t>(sum & 0xFF);
}
inline constexpr std::uint8_t CHECKSUM_OF(std::initializer_list<std::uint8_t> bytes) {
    return CHECKSUM_OF(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
}

// Command 1's payload: the level-and-function byte, the housecode code, the upper units first
// (the reverse of an event record), then the checksum of the four.
inline constexpr std::array<std::uint8_t, 5> DIRECT_PAYLOAD(std::uint8_t level_function,
                                                            std::uint8_t housecode_code,
                                                            std::uint8_t units_9_16,
                                                            std::uint8_t units_1_8) {
    return {level_function, housecode_code, units_9_16, units_1_8,
            CHECKSUM_OF({level_function, housecode_code, units_9_16, units_1_8})};
}

// Command 2's payload: minute, hour, one day bit, checksum.
inline constexpr std::array<std::uint8_t, 4> CLOCK_PAYLOAD(std::uint8_t minute, std::uint8_t hour,
                                                           std::uint8_t day_bit) {
    return {minute, hour, day_bit, CHECKSUM_OF({minute, hour, day_bit})};
}

} // namespace halvo
