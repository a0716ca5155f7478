// The event list, on the screen (paged by 20) or on the printer "LST:".
#pragma once

#include "context/context.h"

namespace halvo {

// Menu 5 (to_screen) and menu 6 (the printer).
void LIST_EVENTS(Context& ctx, bool to_screen);

} // namespace halvo
