// `cp290 serve`, the daemon that owns the line, and the commands that ask it: `states [--json]`
// and `onstate UNIT`. SERVE_COMMANDS takes the other folders' tables, which the daemon runs for
// its clients exactly as cp290 would run them alone. ROUTE_TO_DAEMON is the client side: every
// command (but serve) goes to the daemon when one serves its device.
//
// Another component of the daemon (the Home Assistant bridge) joins through a ServeExtension:
// it adds its options to `serve` (`--mqtt URL`) and, once the daemon runs, a ServeParticipant
// that takes part in the loop's wait and is serviced on each turn (serve_loop.h).
#pragma once

#include "tool/cli/command_table.h"
#include "tool/serve/commands/serve_loop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvo::tool {

struct ServeExtension {
    // Adds the extension's options to the `serve` subcommand.
    std::function<void(CLI::App& serve)> define;
    // Called once the daemon runs: the participant to take part in the loop, or null when its
    // options leave it out. Throws ToolError for options that are wrong.
    std::function<std::unique_ptr<serve::ServeParticipant>(serve::Daemon& daemon, Tool& tool,
                                                           const serve::Daemon::Log& log)>
        start;
    // Told each line the daemon logs, from its start on (may be empty).
    std::function<void(const std::string& line)> log_line;
};

// What the daemon runs for its clients: each command line through RUN_CP290 on `tables`, as
// cp290 alone would run it, with `host`'s clock, environment and files but the daemon's line
// (opened only when the command needs it) and `states`, in the working folder `folder` names
// when the command's turn comes (taken and emptied; empty: the daemon's own). A command that reads
// the event table takes the one `keeper` keeps, when it has one.
serve::Executor SERVED_EXECUTOR(std::vector<CommandList> tables, Host& host,
                                std::function<const serve::StateTable&()> states,
                                std::string& folder, std::function<serve::Daemon*()> keeper = {});

CommandList SERVE_COMMANDS(std::vector<CommandList> others,
                           std::vector<ServeExtension> extensions = {});

// Host::run_in_daemon for cp290 on Linux.
std::optional<int> ROUTE_TO_DAEMON(const std::string& command, const std::vector<std::string>& args,
                                   Tool& tool);

} // namespace halvo::tool
