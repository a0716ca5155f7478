// Defining timer events one after another (menu 4).
#pragma once

#include "context/context.h"

namespace halvo {

// Reads an event number, the mode, days, time, units, housecode, function and level, puts them
// into the slot and LINK_VALUES, and sends the event; again until -1.
void DEFINE_EVENT(Context& ctx);

} // namespace halvo
