// What a command may not change under a daemon that keeps it (the host tells: Host::kept_clock(),
// Host::kept_schedule()), so that nothing a client does is silently undone by the daemon:
//
// - The interface's clock, under `cp290 serve` with keep_clock: it is held to the daemon's local
//   time. `setclock` (no time) sets nothing and says so (exit 0): the clock is right by the
//   daemon's zone, not the client's; `setclock DAY HH:MM` is refused (exit 2), as the daemon
//   would set it back within the hour. `setclock --check` compares as ever.
// - The slots a kept schedule owns (each with the file's line that takes it): `event set` and
//   `event clear` of one of them are refused (exit 2) naming the file and line; the change goes
//   in the file. Slots outside the schedule are the client's and stay through every midnight.
// - `schedule apply` of another file while the daemon keeps one is refused (exit 2); of the kept
//   file itself it sends nothing and says when the daemon applied it (exit 0).
#pragma once

#include "tool/cli/tool.h"

#include <optional>
#include <string>
#include <vector>

namespace halvo::tool {

// The daemon's words when it keeps the interface's clock ("the daemon (cp290 serve) keeps the
// interface's clock at its own local time, UTC+01:00"); none when the command may set it.
std::optional<std::string> CLOCK_KEPT_WORDS(Tool& tool);
// Throws ToolError (exit 2) when any of `slots` is a kept schedule's, naming its file and line.
void REFUSE_SCHEDULE_SLOTS(Tool& tool, const std::vector<int>& slots, const std::string& doing);
// Every slot a kept schedule owns (empty when none is kept).
std::vector<int> SCHEDULE_SLOTS(Tool& tool);

} // namespace halvo::tool
