#include "events/clear.h"

#include "console/h19_sequences.h"
#include "console/prompts.h"
#include "console/text_io.h"
#include "events/event_table.h"
#include "link/aux.h"
#include "link/device_commands.h"

namespace halvo {

namespace {

// Command 3 with the event's address and nine zeros, sent byte by byte; LINK_VALUES keeps what
// it held.
void send_clear(Context& ctx, int n) {
    SEND_SYNC(ctx);
    AUX_WRITE(ctx, COMMAND_BYTE(Command::DOWNLOAD_EVENT));
    for (std::uint8_t byte : CLEAR_PAYLOAD(n)) AUX_WRITE(ctx, byte);
    GET_ACK(ctx);
}

} // namespace

void CLEAR_EVENT(Context& ctx) {
    SHOW_DIALOGUE_TITLE(ctx, "*****   CLEAR SINGLE EVENT   *****");
    NEW_LINE(ctx);
    const std::int16_t n =
        GET_INTEGER(ctx, "Enter Event Number to Clear (0-127, -1 to Exit):  >", -1, 127);
    if (n == -1) return;
    TIMER_EVENT& slot = ctx.EVENT_TABLE[static_cast<std::size_t>(n)];
    if (IS_VACANT(slot)) {
        NEW_LINE(ctx);
        PUT(ctx, "Event Not Defined...");
    } else {
        // The slot is vacant from here on whatever the device answers: its reply is reported by
        // the acknowledge check and not looked at again.
        slot.MODE = VACANT;
        send_clear(ctx, n);
        --ctx.EVENTS_USED;
        NEW_LINE(ctx);
        PUT(ctx, "Event Cleared");
    }
    WAIT_FOR_RETURN(ctx);
}

void CLEAR_ALL_EVENTS(Context& ctx) {
    SHOW_DIALOGUE_TITLE(ctx, "*****   CLEAR ALL EVENTS   *****");
    NEW_LINE(ctx);
    REVERSE_PUT(ctx, "WARNING - This Command Will Clear All Timer Events!");
    PUT_CHAR(ctx, BEL);
    NEW_LINE(ctx);
    if (GET_INTEGER(ctx, CONFIRM_PROMPT, 1, 2) == 2) return;
    ERASE_ALL(ctx);
    NEW_LINE(ctx);
    PUT(ctx, "All Events Cleared...");
    WAIT_FOR_RETURN(ctx);
}

} // namespace halvo
