#include "link/direct.h"

namespace halvo {

// Not built yet: the selection returns to the menu at once.
void DIRECT_COMMAND(Context&) {}

} // namespace halvo
