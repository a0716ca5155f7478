// The CP-290's housecode code bytes and the value encodings the commands share.
#pragma once

#include "console/names.h"
#include "shell/context.h"

#include <cstdint>

namespace halvo {

// The code byte of each housecode letter, A to P (its high nibble is the device's pattern).
std::uint8_t HOUSECODE_CODE_OF(HOUSECODE letter);
// HOUSECODE_LETTER into HOUSECODE_CODE of LINK_VALUES.
void ENCODE_HOUSECODE(Context& ctx);
// HOUSECODE_CODE of LINK_VALUES into HOUSECODE_LETTER; unchanged when the byte is in no row.
void DECODE_HOUSECODE(Context& ctx);

// The day bit of a day: MON 0x01 .. SUN 0x40.
inline constexpr std::uint8_t DAY_BIT(DAY day) {
    return static_cast<std::uint8_t>(1u << day);
}
// The two unit bytes of one unit 1..16: bit 8 - u of UNITS_1_8, or bit 16 - u of UNITS_9_16.
inline constexpr std::uint8_t UNIT_BIT_1_8(int unit) {
    return unit >= 1 && unit <= 8 ? static_cast<std::uint8_t>(1u << (8 - unit)) : 0;
}
inline constexpr std::uint8_t UNIT_BIT_9_16(int unit) {
    return unit >= 9 && unit <= 16 ? static_cast<std::uint8_t>(1u << (16 - unit)) : 0;
}
// Level 0 (brightest) to 15 and a function code into the level-and-function byte.
inline constexpr std::uint8_t LEVEL_FUNCTION_OF(int level, std::uint8_t function) {
    return static_cast<std::uint8_t>(level * 16 + function);
}

} // namespace halvo
