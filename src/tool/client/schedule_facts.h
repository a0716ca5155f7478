// What a daemon that keeps the interface to a schedule file tells of it: the file, when it was
// last applied and when it is next resolved anew (local times, as 2026-06-15T00:00:05+02:00).
#pragma once

#include <optional>
#include <string>

namespace halvo::tool {

struct ScheduleFacts {
    std::string file;
    std::optional<std::string> applied;      // none before the first apply
    std::optional<std::string> next_resolve; // none while no schedule is in force
};

} // namespace halvo::tool
