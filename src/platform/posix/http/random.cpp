/*
 * Fills a buffer from getrandom in a loop, since one call may deliver fewer bytes than asked for.
 */
#include "platform/posix/http/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace halvo::posix {

void RANDOM_BYTES(std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::getrandom(bytes, count, 0);
        if (n < 0) {
            // An interrupted call delivered nothing, so the same request is repeated.
            if (errno == EINTR) continue;
            throw std::runtime_error("the system's random generator failed");
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

} // namespace halvo::posix
