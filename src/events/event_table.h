// Rules shared by everything that changes the event table or sends an event.
#pragma once

#include "events/timer_event.h"
#include "shell/context.h"

#include <cstdint>

namespace halvo {

struct EventAddress {
    std::uint8_t LOW;  // (n mod 32) * 8
    std::uint8_t HIGH; // n div 32
};

// The device addresses event n (0..127) as n * 8, low byte first.
EventAddress EVENT_ADDRESS(int event_number);
// The sum of the record's eight bytes (each field's low byte), modulo 256.
std::uint8_t EVENT_CHECKSUM(const TIMER_EVENT& event);
inline bool IS_VACANT(const TIMER_EVENT& event) {
    return event.MODE == VACANT;
}
// Every slot vacant (MODE alone written) and EVENTS_USED 0.
void VACATE_ALL(Context& ctx);
// The number of slots whose MODE is not 0xFF.
int COUNT_DEFINED(const EventTable& table);
// Puts slot n's download form into LINK_VALUES: address, the eight bytes, checksum.
void LOAD_DOWNLOAD_FORM(Context& ctx, int event_number);

} // namespace halvo
