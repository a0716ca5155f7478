// Menu 11: the device's self-test (command 7), its result, and the erase it makes necessary.
#pragma once

#include "context/context.h"

namespace halvo {

void RUN_DIAGNOSTICS(Context& ctx);

} // namespace halvo
