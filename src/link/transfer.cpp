#include "link/transfer.h"

#include "events/timer_event.h"
#include "link/aux.h"

namespace halvo {

void DOWNLOAD_EVENT(Context& ctx) {
    const LinkValues& v = ctx.LINK_VALUES;
    SEND_SYNC(ctx);
    for (std::uint8_t byte :
         {std::uint8_t{3}, v.ADDRESS_LOW, v.ADDRESS_HIGH, v.MODE, v.DAYS, v.HOUR, v.MINUTE,
          v.UNITS_1_8, v.UNITS_9_16, v.HOUSECODE_CODE, v.LEVEL_FUNCTION, v.CHECKSUM})
        AUX_WRITE(ctx, byte);
    GET_ACK(ctx);
}

void UPLOAD_EVENTS(Context& ctx) {
    LinkValues& v = ctx.LINK_VALUES;
    SEND_SYNC(ctx);
    AUX_WRITE(ctx, 5);
    GET_ACK(ctx);
    ctx.EVENTS_USED = 0;
    for (TIMER_EVENT& slot : ctx.EVENT_TABLE) {
        v.MODE = AUX_READ(ctx);
        slot.MODE = v.MODE;
        if (v.MODE == VACANT) continue;
        slot.DAYS = v.DAYS = AUX_READ(ctx);
        slot.HOUR = v.HOUR = AUX_READ(ctx);
        slot.MINUTE = v.MINUTE = AUX_READ(ctx);
        slot.UNITS_1_8 = v.UNITS_1_8 = AUX_READ(ctx);
        slot.UNITS_9_16 = v.UNITS_9_16 = AUX_READ(ctx);
        slot.HOUSECODE_CODE = v.HOUSECODE_CODE = AUX_READ(ctx);
        v.LEVEL_FUNCTION = AUX_READ(ctx);
        // The device reports dimming as function 4; the table keeps the code the program sends.
        slot.LEVEL_FUNCTION =
            (v.LEVEL_FUNCTION & 0x0F) == 4 ? (v.LEVEL_FUNCTION & 0xF0) | 5 : v.LEVEL_FUNCTION;
        ++ctx.EVENTS_USED;
    }
    v.CHECKSUM = AUX_READ(ctx);
}

} // namespace halvo
