// Rules shared by everything in the program that changes the event table or sends an event; the
// record, its address and its checksum are the device's (protocol/event.h).
#pragma once

#include "context/context.h"
#include "protocol/event.h"

namespace halvo {

// Puts slot n's download form into LINK_VALUES: address, the eight bytes, checksum.
void LOAD_DOWNLOAD_FORM(Context& ctx, int event_number);

} // namespace halvo
