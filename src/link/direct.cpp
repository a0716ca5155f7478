#include "link/direct.h"

#include "console/h19_sequences.h"
#include "console/prompts.h"
#include "console/text_io.h"
#include "link/aux.h"
#include "link/housecode.h"
#include "protocol/command_bytes.h"
#include "protocol/event.h"

namespace halvo {

namespace {

// This prompt numbers off first, unlike the event definition's.
std::uint8_t function_code(std::int16_t answer) {
    switch (answer) {
    case 1: return FUNCTION_OFF;
    case 2: return FUNCTION_ON;
    default: return FUNCTION_DIM;
    }
}

} // namespace

void DIRECT_COMMAND(Context& ctx) {
    LinkValues& link = ctx.LINK_VALUES;
    SHOW_DIALOGUE_TITLE(ctx, "*** DIRECT Command ***");
    NEW_LINE(ctx);
    const std::uint8_t function =
        function_code(GET_INTEGER(ctx, "Enter Function (1=off, 2=on, 3=dim):  >", 1, 3));
    int level = 0;
    if (function == FUNCTION_DIM)
        level = GET_INTEGER(ctx, "Enter Level (0=bright, 15=dim):  >", 0, 15);
    GET_HOUSECODE(ctx);
    NEW_LINE(ctx);
    const std::int16_t unit = GET_INTEGER(ctx, "Enter Unit Code (1-16):  >", 1, 16);

    link.LEVEL_FUNCTION = LEVEL_FUNCTION_OF(level, function);
    ENCODE_HOUSECODE(ctx);
    link.UNITS_1_8 = UNIT_BIT_1_8(unit);
    link.UNITS_9_16 = UNIT_BIT_9_16(unit);
    link.CHECKSUM = DIRECT_PAYLOAD(link.LEVEL_FUNCTION, link.HOUSECODE_CODE, link.UNITS_9_16,
                                   link.UNITS_1_8)[4];

    SEND_SYNC(ctx);
    // The direct command carries the upper units first, the reverse of an event record.
    for (std::uint8_t byte : {COMMAND_BYTE(Command::DIRECT), link.LEVEL_FUNCTION,
                              link.HOUSECODE_CODE, link.UNITS_9_16, link.UNITS_1_8, link.CHECKSUM})
        AUX_WRITE(ctx, byte);
    GET_ACK(ctx);
    // The device reports what it sent on the power line; the program has no use for it but must
    // take it off the line before the dialogue ends.
    for (int i = 0; i < REPORT_BYTES; ++i) AUX_READ(ctx, AuxWait::REPLY);

    NEW_LINE(ctx);
    PUT(ctx, "*****   DIRECT Command Downloaded   *****");
    WAIT_FOR_RETURN(ctx);
}

} // namespace halvo
