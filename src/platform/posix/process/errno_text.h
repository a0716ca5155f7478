// The one way a failed call is reported on Linux: what was being done, a colon and the C
// library's text for the error number ("cannot read /x: Permission denied").
#pragma once

#include <cerrno>
#include <string>

namespace halvo::posix {

// `what` and the text of `error_number` (errno when none is given).
std::string errno_text(const std::string& what, int error_number = errno);

} // namespace halvo::posix
