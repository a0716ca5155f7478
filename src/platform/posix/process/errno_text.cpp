/*
 * Joins the caller's description and strerror's text for the given error number.
 */
#include "platform/posix/process/errno_text.h"

#include <cstring>

namespace halvo::posix {

std::string errno_text(const std::string& what, int error_number) {
    return what + ": " + std::strerror(error_number);
}

} // namespace halvo::posix
