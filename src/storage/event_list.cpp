#include "storage/event_list.h"

namespace halvo {

// Not built yet: the selection returns to the menu at once.
void LIST_EVENTS(Context&, bool) {}

} // namespace halvo
