#include "link/transfer.h"

#include "link/aux.h"
#include "protocol/event.h"

namespace halvo {

void DOWNLOAD_EVENT(Context& ctx) {
    const LinkValues& v = ctx.LINK_VALUES;
    SEND_SYNC(ctx);
    for (std::uint8_t byte : {COMMAND_BYTE(Command::DOWNLOAD_EVENT), v.ADDRESS_LOW, v.ADDRESS_HIGH,
                              v.MODE, v.DAYS, v.HOUR, v.MINUTE, v.UNITS_1_8, v.UNITS_9_16,
                              v.HOUSECODE_CODE, v.LEVEL_FUNCTION, v.CHECKSUM})
        AUX_WRITE(ctx, byte);
    GET_ACK(ctx);
}

void UPLOAD_EVENTS(Context& ctx) {
    LinkValues& v = ctx.LINK_VALUES;
    SEND_SYNC(ctx);
    AUX_WRITE(ctx, COMMAND_BYTE(Command::UPLOAD_EVENTS));
    GET_ACK(ctx);
    ctx.EVENTS_USED = 0;
    UploadReader reader(ctx.EVENT_TABLE);
    while (reader.slot() < EVENT_SLOTS) {
        reader.take(AUX_READ(ctx));
        if (reader.slot_bytes() != 0) continue; // inside an occupied place
        // A place is complete: LINK_VALUES holds its bytes as they came.
        const auto& raw = reader.last_bytes();
        v.MODE = raw[0];
        if (raw[0] == VACANT) continue;
        v.DAYS = raw[1];
        v.HOUR = raw[2];
        v.MINUTE = raw[3];
        v.UNITS_1_8 = raw[4];
        v.UNITS_9_16 = raw[5];
        v.HOUSECODE_CODE = raw[6];
        v.LEVEL_FUNCTION = raw[7];
        ++ctx.EVENTS_USED;
    }
    reader.take(AUX_READ(ctx));
    v.CHECKSUM = reader.received_checksum();
}

} // namespace halvo
