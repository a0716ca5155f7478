// The host a command runs on inside the daemon, and the device's name as clients and the daemon
// give it.
#pragma once

#include "tool/cli/command_table.h"
#include "tool/serve/states.h"

#include <string>

namespace halvo::tool {

// The daemon's states, for a command run by it; ToolError (no daemon serves the device) for one
// run alone.
const serve::StateTable& SERVED_STATES(Tool& tool);
// The daemon's timers and scenes, for a command run by it; ToolError for one run alone (or by a
// daemon that keeps none).
class HouseJobs;
HouseJobs& SERVED_HOUSE_JOBS(Tool& tool);
// The name clients and the daemon give one device.
std::string DEVICE_IDENTITY(const DeviceChoice& choice);

} // namespace halvo::tool
