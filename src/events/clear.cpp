#include "events/clear.h"

namespace halvo {

// Not built yet: the selection returns to the menu at once.
void CLEAR_EVENT(Context&) {}
void CLEAR_ALL_EVENTS(Context&) {}

} // namespace halvo
