#include "link/diagnostics.h"

namespace halvo {

// Not built yet: the selection returns to the menu at once.
void RUN_DIAGNOSTICS(Context&) {}

} // namespace halvo
