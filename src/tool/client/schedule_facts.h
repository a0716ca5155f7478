// What a daemon that keeps the interface to a schedule file tells of it: the file, when it was
// last applied and when it is next resolved anew (local times, as 2026-06-15T00:00:05+02:00),
// and the slots the schedule owns, each with the file's line that takes it: a command that
// would change one of them is refused (the schedule's file is where it changes).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace halvo::tool {

struct ScheduleFacts {
    std::string file;
    std::optional<std::string> applied;      // none before the first apply
    std::optional<std::string> next_resolve; // none while no schedule is in force
    std::map<int, int> slots = {};           // slot: the line of the file that takes it
};

} // namespace halvo::tool
