#include "link/housecode.h"

#include <array>

namespace halvo {

namespace {

constexpr std::array<std::uint8_t, 16> CODES = {0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0,
                                                0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};

} // namespace

std::uint8_t HOUSECODE_CODE_OF(HOUSECODE letter) {
    return CODES.at(letter);
}

void ENCODE_HOUSECODE(Context& ctx) {
    ctx.LINK_VALUES.HOUSECODE_CODE = HOUSECODE_CODE_OF(ctx.HOUSECODE_LETTER);
}

void DECODE_HOUSECODE(Context& ctx) {
    for (std::size_t i = 0; i < CODES.size(); ++i) {
        if (CODES[i] == ctx.LINK_VALUES.HOUSECODE_CODE) {
            ctx.HOUSECODE_LETTER = static_cast<HOUSECODE>(i);
            return;
        }
    }
}

} // namespace halvo
