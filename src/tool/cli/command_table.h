// cp290's commands as one table: each entry names a command, its usage line (the help is made
// from the table) and a definer that adds the command's arguments to its CLI11 subcommand and
// returns the handler to run when it was chosen. Each folder of the companion tools offers its
// entries through one function (TOOL_COMMANDS here; the schedule and the daemon their own), and
// src/main/cp290_main.cpp lists those functions in one place.
//
// A handler checks its arguments first (USAGE_ERROR, nothing sent), then talks to the device
// through Tool::client(). It returns the exit code, or throws ToolError.
#pragma once

#include "tool/cli/tool.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace halvo::tool {

using Handler = std::function<int(Tool&)>;

struct Command {
    std::string name;    // the word on the command line
    std::string usage;   // after the name: "UNITS... LEVEL"
    std::string summary; // one line
    std::function<Handler(CLI::App& command)> define;
    // Optional: what the command does in the caller's own process before it runs, here or in
    // the daemon that serves the device, given the command's parsed arguments. For a wait that
    // must not hold the daemon's one queue (setclock's wait for the minute's start).
    std::function<void(Tool& tool, const CLI::App& command)> first = {};
};
using CommandList = std::vector<Command>;

// Marks `option` as naming a file the command reads (or, with `writes`, writes); "-" is standard
// input or output, no file. A command that a daemon runs for a client has the client do the
// file work with its own rights: it reads these files and sends their bytes, and writes what
// comes back.
CLI::Option* NAMES_FILE(CLI::Option* option, bool writes = false);
// The files the parsed command `chosen` (and its chosen subcommands) names, in order.
std::vector<NamedFile> NAMED_FILES(CLI::App& chosen);

// info, on, off, dim, setclock, events, event, save, restore, backups, base, selftest, monitor.
CommandList TOOL_COMMANDS();

// The whole program: reads the options and the config file, runs the chosen command and returns
// the exit code. Every message goes to `err` with the program's name; results to `out`.
int RUN_CP290(const std::vector<std::string>& args, const std::vector<CommandList>& tables,
              Host& host, std::ostream& out, std::ostream& err);

} // namespace halvo::tool
