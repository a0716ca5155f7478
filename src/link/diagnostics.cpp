#include "link/diagnostics.h"

#include "console/h19_sequences.h"
#include "console/prompts.h"
#include "console/text_io.h"
#include "link/aux.h"
#include "link/device_commands.h"
#include "protocol/command_bytes.h"

namespace halvo {

namespace {

constexpr std::uint8_t SELF_TEST_PASSED = 0;

} // namespace

void RUN_DIAGNOSTICS(Context& ctx) {
    SHOW_DIALOGUE_TITLE(ctx, "*****  DIAGNOSTICS   *****");
    NEW_LINE(ctx);
    REVERSE_PUT(ctx, "WARNING - DIAGNOSTICS Will Destroy All Timer Events!");
    PUT_CHAR(ctx, BEL);
    NEW_LINE(ctx, 2);
    if (GET_INTEGER(ctx, CONFIRM_PROMPT, 1, 2) == 2) return;

    SEND_SYNC(ctx);
    AUX_WRITE(ctx, COMMAND_BYTE(Command::SELF_TEST));
    // The device answers only once the test is over, so the first byte gets the long wait;
    // its value means nothing. What follows is an acknowledge whose status is the result.
    AUX_READ(ctx, AuxWait::SELF_TEST);
    GET_ACK(ctx);

    NEW_LINE(ctx);
    if (ctx.INTERFACE_STATUS == SELF_TEST_PASSED) {
        PUT_LINE(ctx, "*** Interface OK ***");
    } else {
        PUT_INTEGER(ctx, ctx.INTERFACE_STATUS, 6);
        PUT_LINE(ctx, " - Status");
        REVERSE_PUT(ctx, "*** Diagnostics Failed ***");
        PUT_CHAR(ctx, BEL);
    }
    // The test has destroyed the device's events whatever its result: the table follows.
    ERASE_ALL(ctx);
    WAIT_FOR_RETURN(ctx);
}

} // namespace halvo
