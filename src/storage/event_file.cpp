#include "storage/event_file.h"

namespace halvo {

// Not built yet: the selection returns to the menu at once.
void SAVE_EVENTS(Context&) {}
void RESTORE_EVENTS(Context&) {}

} // namespace halvo
