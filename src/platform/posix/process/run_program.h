// Another program run and waited for, its arguments as given (no shell between): for `cp290 page
// --open`, which hands a file to xdg-open. Its standard input is /dev/null; its output and
// errors go where the caller's go.
#pragma once

#include <spawn.h>
#include <string>
#include <vector>

namespace halvo::posix {

// Spawn attributes that give a child the signals as a program expects them: SIGPIPE (which this
// process ignores) back to its default, and nothing blocked. Destroy them after the spawn.
void CHILD_SIGNAL_ATTRIBUTES(posix_spawnattr_t& attributes);

// Runs argv[0] (found on PATH) with `argv` and waits for it: its exit status, or -1 with the
// reason in `error` when it could not be started or was killed.
int RUN_PROGRAM(const std::vector<std::string>& argv, std::string& error);

} // namespace halvo::posix
