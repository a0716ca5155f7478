/*
 * Moves bytes in loops over write and read, since one call may handle only part of them or be
 * interrupted. Other errors end the loop with errno left for the caller, except in the two
 * standard-stream writers, which drop the result.
 */
#include "platform/posix/process/write_all.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace halvo::posix {

bool write_all(int fd, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t done = ::write(fd, next, count);
        if (done > 0) {
            // After 3 of 10 bytes, the next round starts at the fourth with 7 left.
            next += done;
            count -= static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            // An interrupted poll is no failure: the next write finds out whether there is room.
            if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        if (done == 0) errno = EIO; // a write of nothing would repeat for ever
        return false;
    }
    return true;
}

void write_standard_error(std::string_view text) {
    write_all(STDERR_FILENO, text);
}

void write_standard_output(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}

bool read_all(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // Appending by count keeps zero bytes in the data.
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace halvo::posix
