// The file watch on Linux (inotify on the file's folder), and SIGHUP as a request to read the
// daemon's files again.
#pragma once

#include "platform/ports.h"

#include <memory>
#include <string>

namespace halvo::posix {

// Watches `path` (made absolute) through its folder; null with the reason in `error`.
std::unique_ptr<FileWatch> WATCH_FILE(const std::string& path, std::string& error);

// From here on SIGHUP no longer ends the process: RELOAD_REQUESTED() is true once for the
// SIGHUPs that came since it was last asked.
void CATCH_RELOAD_SIGNAL();
bool RELOAD_REQUESTED();

} // namespace halvo::posix
