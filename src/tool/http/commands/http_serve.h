// `cp290 serve --http [ADDR:]PORT` (or `http = ...` in the config file): the page as a part of
// the daemon. The server (platform/posix/http/) runs in the daemon's loop; the page's logic is
// tool/http/web_app.h. On a loopback address the page asks for a secret token made at the start
// and kept beside the daemon's socket (mode 0600, removed at the end) for `cp290 page`; any other
// address needs http_password and TLS (http_cert, and http_key its owner's alone) in the config
// file, else the daemon does not start and says why.
// `load` gives libmicrohttpd when the page's server starts, and is called then alone; a library
// that cannot be loaded stops the daemon's start with what to install.
#pragma once

#include "platform/posix/http/http_server.h"
#include "tool/serve/commands/serve_commands.h"

namespace halvo::tool {

ServeExtension HTTP_SERVE_EXTENSION(posix::MicrohttpdLoader load);

} // namespace halvo::tool
