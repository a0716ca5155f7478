// Another program run and waited for, its arguments as given (no shell between): for `cp290 page
// --open`, which hands a file to xdg-open. Its standard input is /dev/null; its output and
// errors go where the caller's go.
#pragma once

#include <string>
#include <vector>

namespace halvo::posix {

// Runs argv[0] (found on PATH) with `argv` and waits for it: its exit status, or -1 with the
// reason in `error` when it could not be started or was killed.
int RUN_PROGRAM(const std::vector<std::string>& argv, std::string& error);

} // namespace halvo::posix
