// The `halvo` command on Linux: maps the devices the program knows (the console, "AUX", "LST:",
// the disk) onto the host's, as a DOS emulator's settings would, and runs the program on them.
//
//     halvo [--aux DEVICE] [--printer DEST] [--terminal auto|h19] [--sim-state FILE]
//
// Without --aux the built-in simulated CP-290 is served on a pseudo-terminal inside the process,
// so the same serial code runs as with hardware, and keeps its memory in the state file.
#pragma once

#include "platform/posix/terminal/user_terminal.h"

#include <string>

namespace halvo::posix {

struct LaunchOptions {
    std::string aux;             // the serial device; empty: the simulated CP-290
    std::string printer = "|lp"; // a file to append to, or "|command"
    TerminalMode terminal = TerminalMode::AUTO;
    std::string sim_state; // the simulator's memory; empty: the default place
    bool sim_paced = true; // the simulated line at 600 baud; false: as fast as the pty goes
    bool help = false;
    bool version = false;
};

// What `--help` prints, and a bad option's report after its one-line message.
extern const char* const LAUNCH_USAGE;

// Reads the command line. False with a one-line reason (without the program's name) in `error`.
bool parse_launch_options(int argc, char** argv, LaunchOptions& options, std::string& error);

// The whole command: returns the process's exit code (ExitCode: 2 for a bad option or a device
// that cannot be opened, 70 for a fault of the program; otherwise the program's own). SIGINT,
// SIGTERM and SIGHUP end it by that signal once the line and the terminal are restored.
int halvo_launch(int argc, char** argv);

} // namespace halvo::posix
