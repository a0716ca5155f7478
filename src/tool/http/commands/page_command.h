// `cp290 page`: the address that opens the daemon's loopback page, its secret token in it
// (`http://127.0.0.1:8290/?token=...`), read from the file the daemon keeps beside its socket
// (mode 0600, so only the daemon's user can). The page trades the token for a session cookie and
// takes it out of the address bar. `--open` hands xdg-open a page beside that file (mode 0600)
// that sends the browser on to the address, as Jupyter does, so that the token is in no command
// line.
#pragma once

#include "tool/cli/command_table.h"

namespace halvo::tool {

CommandList PAGE_COMMANDS();

} // namespace halvo::tool
