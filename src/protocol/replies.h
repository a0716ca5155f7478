// The device's replies as values: the status reply of command 4 and the 12-byte report the
// device sends after a power-line command (a direct command, a timer event, a front-panel key).
// Pure: no context, no I/O.
#pragma once

#include "protocol/command_bytes.h"
#include "protocol/values.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace halvo {

// Command 4's reply after the status byte: the clock, the base housecode and their checksum.
struct StatusReply {
    std::uint8_t minute = 0;
    std::uint8_t hour = 0;
    std::uint8_t day_bits = 0; // one day bit
    std::uint8_t base_housecode_code = 0;
    std::uint8_t checksum = 0;

    static constexpr StatusReply of_bytes(std::span<const std::uint8_t, STATUS_REPLY_BYTES> b) {
        return {b[0], b[1], b[2], b[3], b[4]};
    }
    constexpr bool checksum_matches() const {
        return checksum == CHECKSUM_OF({minute, hour, day_bits, base_housecode_code});
    }
};

// A power-line report: six 0xFF, the status, the housecode code with the function code in its
// low nibble, units 9-16, units 1-8, the base housecode code, and the sum of those four. It
// carries no dim level.
struct Report {
    std::uint8_t status = 0;
    std::uint8_t housecode_code = 0; // high nibble only
    std::uint8_t function = 0;       // 2 on, 3 off, 4 dim
    UnitSet units;
    std::uint8_t base_housecode_code = 0;
    bool checksum_ok = false;
};

// Decodes the twelve bytes of a report. None when the six 0xFF are not there.
std::optional<Report> DECODE_REPORT(std::span<const std::uint8_t, REPORT_BYTES> bytes);
// The twelve bytes of a report, as the device sends one.
std::array<std::uint8_t, REPORT_BYTES> ENCODE_REPORT(std::uint8_t status,
                                                     std::uint8_t housecode_code,
                                                     std::uint8_t function, UnitSet units,
                                                     std::uint8_t base_housecode_code);

} // namespace halvo
