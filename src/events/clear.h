// Removing timer events from the device and the table.
#pragma once

#include "context/context.h"

namespace halvo {

// Menu 7: clears one event by number with the clear form of command 3.
void CLEAR_EVENT(Context& ctx);
// Menu 8: after a warning, erases every event with ERASE_ALL.
void CLEAR_ALL_EVENTS(Context& ctx);

} // namespace halvo
