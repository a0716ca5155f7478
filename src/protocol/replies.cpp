/*
 * Converts a power-line report between its twelve bytes and separate values. Both directions must
 * keep the same byte order, in which units 9-16 come before units 1-8.
 */
#include "protocol/replies.h"

namespace halvo {

std::optional<Report> DECODE_REPORT(std::span<const std::uint8_t, REPORT_BYTES> bytes) {
    for (int i = 0; i < ACK_BYTES; ++i)
        if (bytes[static_cast<std::size_t>(i)] != SYNC_BYTE) return std::nullopt;
    Report report;
    report.status = bytes[6];
    // One byte carries two values: 0x62 splits into housecode code 0x60 and function 2, on.
    report.housecode_code = bytes[7] & 0xF0;
    report.function = bytes[7] & 0x0F;
    report.units = UnitSet::of_bytes(bytes[9], bytes[8]);
    report.base_housecode_code = bytes[10];
    // A wrong checksum does not reject the report; the flag leaves that decision to the caller.
    // The status byte is outside the sum.
    report.checksum_ok = bytes[11] == CHECKSUM_OF({bytes[7], bytes[8], bytes[9], bytes[10]});
    return report;
}

std::array<std::uint8_t, REPORT_BYTES> ENCODE_REPORT(std::uint8_t status,
                                                     std::uint8_t housecode_code,
                                                     std::uint8_t function, UnitSet units,
                                                     std::uint8_t base_housecode_code) {
    const std::uint8_t first =
        static_cast<std::uint8_t>((housecode_code & 0xF0) | (function & 0x0F));
    const std::uint8_t u916 = units.units_9_16();
    const std::uint8_t u18 = units.units_1_8();
    return {0xFF,
            0xFF,
            0xFF,
            0xFF,
            0xFF,
            0xFF,
            status,
            first,
            u916,
            u18,
            base_housecode_code,
            CHECKSUM_OF({first, u916, u18, base_housecode_code})};
}

} // namespace halvo
