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

namespace {

// One command 5 into `table`: the acknowledge, the 128 places, the checksum byte. True when the
// checksum equals the sum of what came.
bool upload_once(Context& ctx, EventTable& table) {
    LinkValues& v = ctx.LINK_VALUES;
    SEND_SYNC(ctx);
    AUX_WRITE(ctx, COMMAND_BYTE(Command::UPLOAD_EVENTS));
    GET_ACK(ctx);
    UploadReader reader(table);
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
    }
    reader.take(AUX_READ(ctx));
    v.CHECKSUM = reader.received_checksum();
    return reader.checksum_matches();
}

} // namespace

bool UPLOAD_EVENTS(Context& ctx) {
    // Each upload goes into a copy, so that one cut short leaves the table as it was; vacant
    // places keep the table's stale fields.
    EventTable table = ctx.EVENT_TABLE;
    bool intact = upload_once(ctx, table);
    if (!intact) {
        // Noise on the line: once more, from the table as it was.
        table = ctx.EVENT_TABLE;
        intact = upload_once(ctx, table);
    }
    ctx.EVENT_TABLE = table;
    ctx.EVENTS_USED = static_cast<std::int16_t>(COUNT_DEFINED(table));
    return intact;
}

} // namespace halvo
