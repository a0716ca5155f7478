// Which device a serial line is, in words that stay the same while the same device is there, for
// the daemon's power watch (it writes a blank interface back only on the line whose table it
// knew). An adapter on USB has a /dev/serial/by-id link, named by its vendor, model and serial
// number, that survives replugging and reboots: the identity is that link's path. Any other line
// is its node's device number and the node's change time ("/dev/ttyS0 4:64 1798909000.123456789"),
// which a new node (a replug, a reboot) changes: the watch then writes nothing, the safe side.
#pragma once

#include <string>

namespace halvo::posix {

inline constexpr const char* SERIAL_BY_ID = "/dev/serial/by-id";

// The identity of the line at `path` (a device node or a link to one); `by_id` is the folder of
// stable links to search. Empty with the reason in `error` when `path` names no device.
std::string line_identity(const std::string& path, std::string& error,
                          const std::string& by_id = SERIAL_BY_ID);

} // namespace halvo::posix
