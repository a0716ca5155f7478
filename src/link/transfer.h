// Moving timer events across the link: one event into one of the device's 128 places
// (command 3), and all 128 places into the event table (command 5).
#pragma once

#include "context/context.h"

namespace halvo {

// Sends command 3 from LINK_VALUES (address, the eight event bytes, checksum) and reads the
// acknowledge. Changes neither the table nor EVENTS_USED.
void DOWNLOAD_EVENT(Context& ctx);
// Sends command 5 and reads all 128 places into EVENT_TABLE, counting EVENTS_USED. A vacant
// place keeps its stale fields; dimming reported as function 4 is stored as 5. When the
// device's checksum disagrees with what came, the upload is sent once more; returns false when
// that one disagrees too (the table then holds it as received, for the caller to report).
// LINK_ERROR from either leaves EVENT_TABLE and EVENTS_USED as they were.
[[nodiscard]] bool UPLOAD_EVENTS(Context& ctx);

} // namespace halvo
