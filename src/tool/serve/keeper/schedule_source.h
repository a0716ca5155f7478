// The schedule file the daemon keeps the interface to. `read` gives the file's text, or false
// with the reason; the aliases and the place (for sun times) are the config's.
#pragma once

#include "tool/client/config.h"
#include "tool/schedule/schedule.h"

#include <functional>
#include <optional>
#include <string>

namespace halvo::serve {

struct ScheduleSource {
    std::string file; // as the log and the errors name it
    std::function<bool(std::string& text, std::string& error)> read;
    schedule::Aliases aliases;
    std::optional<tool::Location> location;
};
// The source for `file` under `config`, read through `read`.
ScheduleSource SCHEDULE_SOURCE(const std::string& file, const tool::Config& config,
                               std::function<bool(std::string&, std::string&)> read);

} // namespace halvo::serve
