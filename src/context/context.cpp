/*
 * Builds the context a run starts with and empties its event table. Both functions set every MODE
 * to VACANT together with EVENTS_USED 0, since that count must match the slots in use.
 */
#include "context/context.h"

namespace halvo {

Context MAKE_CONTEXT(const Ports& ports) {
    Context ctx{};
    ctx.PORTS = ports;
    ctx.CURRENT_OUTPUT = ports.console;
    // Nothing is unread: POSITION 0 equals the length of the empty LINE.
    ctx.INPUT = KeyboardInput{{}, 0, false};
    ctx.INT_IO = TextForm{6};
    ctx.DAY_IO = TextForm{0};
    ctx.HOUSECODE_IO = TextForm{0};
    for (TIMER_EVENT& slot : ctx.EVENT_TABLE) slot = TIMER_EVENT{VACANT, 0, 0, 0, 0, 0, 0, 0};
    ctx.EVENTS_USED = 0;
    ctx.LINK_VALUES = LinkValues{};
    ctx.INTERFACE_STATUS = 0;
    ctx.AUX_FILE = false;
    ctx.TABLE_STALE = false;
    ctx.CLOCK_DAY = MON;
    ctx.HOUSECODE_LETTER = A;
    ctx.FILE_NAME_LENGTH = 0;
    return ctx;
}

void VACATE_ALL(Context& ctx) {
    for (TIMER_EVENT& slot : ctx.EVENT_TABLE) slot.MODE = VACANT;
    ctx.EVENTS_USED = 0;
}

} // namespace halvo
