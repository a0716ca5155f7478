// Whether a file that holds a secret (the config file with mqtt_password or http_password) is
// private enough to
// be read: only its owner may read it.
#pragma once

#include <string>

namespace halvo::posix {

// Why `path` must not be used to hold a secret (empty: it may): readable by its group or by
// others, or not there to check. The reason names the file and the fix.
std::string SECRET_FILE_PROBLEM(const std::string& path);

} // namespace halvo::posix
