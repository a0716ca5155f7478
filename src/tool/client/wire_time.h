// Time on the wire at the interface's 600 baud, for progress lines and for what a change costs.
#pragma once

#include "protocol/command_bytes.h"
#include "protocol/event.h"

namespace halvo::tool {

// A byte (10 bits), and one download or clear (the sync, the command and its payload out, the
// acknowledge back).
inline constexpr double BYTE_SECONDS = 10.0 / 600;
inline constexpr double DOWNLOAD_SECONDS =
    (SYNC_BYTES + 1 + DOWNLOAD_PAYLOAD_BYTES + ACK_BYTES + 1) * BYTE_SECONDS;

} // namespace halvo::tool
