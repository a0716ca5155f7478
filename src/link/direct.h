// Menu 3: one on, off or dim command to one unit of one housecode, sent at once (command 1).
#pragma once

#include "context/context.h"

namespace halvo {

void DIRECT_COMMAND(Context& ctx);

} // namespace halvo
