/*
 * Copies one slot's download form into LINK_VALUES, so that it can be sent from there. An event
 * number outside the table makes at() throw before any field is written.
 */
#include "events/event_table.h"

namespace halvo {

void LOAD_DOWNLOAD_FORM(Context& ctx, int event_number) {
    const auto form =
        DOWNLOAD_PAYLOAD(event_number, ctx.EVENT_TABLE.at(static_cast<std::size_t>(event_number)));
    LinkValues& link = ctx.LINK_VALUES;
    // Listed in the order of the payload's bytes, because the loop pairs them by index.
    std::uint8_t* const fields[] = {&link.ADDRESS_LOW,    &link.ADDRESS_HIGH, &link.MODE,
                                    &link.DAYS,           &link.HOUR,         &link.MINUTE,
                                    &link.UNITS_1_8,      &link.UNITS_9_16,   &link.HOUSECODE_CODE,
                                    &link.LEVEL_FUNCTION, &link.CHECKSUM};
    for (std::size_t i = 0; i < form.size(); ++i) *fields[i] = form[i];
}

} // namespace halvo
