#include "events/event_table.h"

namespace halvo {

EventAddress EVENT_ADDRESS(int event_number) {
    return {static_cast<std::uint8_t>((event_number % 32) * 8),
            static_cast<std::uint8_t>(event_number / 32)};
}

std::uint8_t EVENT_CHECKSUM(const TIMER_EVENT& e) {
    unsigned sum = (e.MODE & 0xFF) + (e.DAYS & 0xFF) + (e.HOUR & 0xFF) + (e.MINUTE & 0xFF) +
                   (e.UNITS_1_8 & 0xFF) + (e.UNITS_9_16 & 0xFF) + (e.HOUSECODE_CODE & 0xFF) +
                   (e.LEVEL_FUNCTION & 0xFF);
    return static_cast<std::uint8_t>(sum & 0xFF);
}

void VACATE_ALL(Context& ctx) {
    for (TIMER_EVENT& slot : ctx.EVENT_TABLE) slot.MODE = VACANT;
    ctx.EVENTS_USED = 0;
}

int COUNT_DEFINED(const EventTable& table) {
    int defined = 0;
    for (const TIMER_EVENT& slot : table)
        if (!IS_VACANT(slot)) ++defined;
    return defined;
}

void LOAD_DOWNLOAD_FORM(Context& ctx, int event_number) {
    const TIMER_EVENT& e = ctx.EVENT_TABLE.at(static_cast<std::size_t>(event_number));
    LinkValues& link = ctx.LINK_VALUES;
    const EventAddress address = EVENT_ADDRESS(event_number);
    link.ADDRESS_LOW = address.LOW;
    link.ADDRESS_HIGH = address.HIGH;
    link.MODE = static_cast<std::uint8_t>(e.MODE);
    link.DAYS = static_cast<std::uint8_t>(e.DAYS);
    link.HOUR = static_cast<std::uint8_t>(e.HOUR);
    link.MINUTE = static_cast<std::uint8_t>(e.MINUTE);
    link.UNITS_1_8 = static_cast<std::uint8_t>(e.UNITS_1_8);
    link.UNITS_9_16 = static_cast<std::uint8_t>(e.UNITS_9_16);
    link.HOUSECODE_CODE = static_cast<std::uint8_t>(e.HOUSECODE_CODE);
    link.LEVEL_FUNCTION = static_cast<std::uint8_t>(e.LEVEL_FUNCTION);
    link.CHECKSUM = EVENT_CHECKSUM(e);
}

} // namespace halvo
