// The exit codes of the programs, in one place: what a calling script sees. A run ended by
// SIGINT, SIGTERM or SIGHUP has no code: it ends by that signal, after its restores.
#pragma once

namespace halvo {

enum ExitCode : int {
    EXIT_NORMAL = 0,    // selection 0
    EXIT_STOPPED = 1,   // the keyboard input ended, or no answer at start-up
    EXIT_NO_DEVICE = 2, // a bad option, an unusable terminal, "AUX" or its simulator unusable
    EXIT_INTERNAL = 70, // a fault of the program itself (EX_SOFTWARE of <sysexits.h>)
};

} // namespace halvo
