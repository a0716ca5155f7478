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
    // options leave it out. Throws ToolError for options that are wrong. `participants` is the
    // loop's list, whole once every extension has started and until the loop ends: for a
    // participant that asks the others (the page, for the bridge's broker).
    std::function<std::unique_ptr<serve::ServeParticipant>(
        serve::Daemon& daemon, Tool& tool, const serve::Daemon::Log& log,
        const std::vector<serve::ServeParticipant*>& participants)>
        start;
    // Told each line the daemon logs, from its start on (may be empty).
    std::function<void(const std::string& line)> log_line;
};

// What the daemon runs for its clients: each command line through RUN_CP290 on `tables`, as
// cp290 alone would run it, with `host`'s clock and files but the daemon's line (opened only
// when the command needs it) and `states`, where the client is as `place` holds it when the
// command's turn comes (taken and emptied): a relative path is taken in the client's folder, and
// the environment and time zone are the client's (what the place leaves out is the daemon's
// own). The daemon's own working folder and time zone stay as they are. A command that reads the
// event table takes the one `keeper` keeps, when it has one. Its progress lines go where
// `progress` says when the command's turn comes (taken and emptied as `place`; empty or null:
// none are drawn). With `keeps_clock` (the daemon holds the interface's clock to its local time)
// a command that would set the clock is told so (Host::kept_clock()).
using ProgressSink = std::function<void(const std::string& text)>;
serve::Executor SERVED_EXECUTOR(std::vector<CommandList> tables, Host& host,
                                std::function<const serve::StateTable&()> states,
                                serve::ClientPlace& place,
                                std::function<serve::Daemon*()> keeper = {},
                                ProgressSink* progress = nullptr, bool keeps_clock = false);

CommandList SERVE_COMMANDS(std::vector<CommandList> others,
                           std::vector<ServeExtension> extensions = {});
// What the daemon runs for its clients besides the other folders' tables: states and onstate.
CommandList DAEMON_COMMANDS();

// Whether a client's device (its identity, as the client resolves the name it gives) is the line
// the daemon serves, given as `path`: what that name leads to now, or the tty the line is open
// on now (`open_fd`: its descriptor, -1 while it is closed), or while it is closed the identity
// the daemon had at its start. An adapter that came back under another tty name (its stable
// name in /dev/serial/by-id pointing elsewhere) is found either way; its old tty name no longer.
std::function<bool(const std::string&)> SERVES_DEVICE(std::string path, std::string start,
                                                      std::function<int()> open_fd);

// One line of the daemon's answer as the client takes it: a progress line is shown on `tool`'s
// standard error as the command alone shows it (erased for ""), and false returned. Anything
// else ends the answer: it is set in `answer` (or, not understood, `error`), the progress line
// erased, and true returned.
bool TAKE_ANSWER_LINE(const std::string& line, Tool& tool, std::optional<serve::Answer>& answer,
                      std::string& error);

// Host::run_in_daemon for cp290 on Linux.
std::optional<int> ROUTE_TO_DAEMON(const std::string& command, const std::vector<std::string>& args,
                                   Tool& tool);

} // namespace halvo::tool
