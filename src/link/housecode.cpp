/*
 * Converts between letter and code byte inside the context, so callers set one side before
 * calling.
 */
#include "link/housecode.h"

namespace halvo {

void ENCODE_HOUSECODE(Context& ctx) {
    ctx.LINK_VALUES.HOUSECODE_CODE = HOUSECODE_CODE_OF(ctx.HOUSECODE_LETTER);
}

void DECODE_HOUSECODE(Context& ctx) {
    if (const auto letter = HOUSECODE_OF_CODE(ctx.LINK_VALUES.HOUSECODE_CODE))
        ctx.HOUSECODE_LETTER = *letter;
}

} // namespace halvo
