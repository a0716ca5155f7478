#include "events/define.h"

namespace halvo {

// Not built yet: the selection returns to the menu at once.
void DEFINE_EVENT(Context&) {}

} // namespace halvo
