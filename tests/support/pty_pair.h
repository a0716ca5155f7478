// The far end of a serial line for tests of the real serial code: a pseudo-terminal's master,
// whose slave the program opens as it would an adapter. For GoogleTest suites only: it asserts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace halvo::posix {

using Bytes = std::vector<std::uint8_t>;

// The far end of a line: a pty master. Termios requests on the master act on the slave, which
// is what the program opens.
struct Pty {
    int master = -1;
    std::string slave;

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
    }
    ~Pty() { hang_up(); }
    void hang_up() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    termios settings() const {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
    void send(const Bytes& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the program wrote: `count` bytes, or fewer if they do not come within a second.
    Bytes receive(std::size_t count) const {
        Bytes got;
        while (got.size() < count) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 1000) <= 0) break;
            std::uint8_t buffer[64];
            const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
};

} // namespace halvo::posix
