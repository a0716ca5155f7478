// The daemon's loop on its real socket, on the simulated CP-290's clock: connections that send
// nothing are dropped CLIENT_REQUEST_MS after their accept, and past MOST_CLIENTS at once the
// next client is told busy (75) and closed, so that idle connections cannot use up the daemon's
// descriptors and hold every other client out.
#include "serve/socket_loop.h"
#include "tool/serve/clients.h"
#include "tool/serve/log_priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace halvo::test {
namespace {

// Whether the daemon has closed `fd` (its end read to the end, what it sent before dropped);
// waits at most 10 s of real time for it, as a bound on a broken loop, not as a measure.
bool closed_by_daemon(int fd) {
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    while (::poll(&p, 1, 10'000) == 1) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

bool open_yet(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

TEST(ClientLimits, SilentConnectionsHoldTheNextClientOutOnlyUntilTheirTimeIsUp) {
    SocketLoop rig;
    const std::string half = R"({"run": ["on", "A)"; // a request that never ends
    std::vector<int> idle;
    for (std::size_t i = 0; i + 1 < serve::MOST_CLIENTS; ++i) idle.push_back(rig.connect());
    idle.push_back(rig.connect(half));

    const serve::Outcome busy = rig.run({"on", "A1"});
    EXPECT_EQ(busy, (serve::Outcome{75, "",
                                    "cp290: the daemon serves 64 clients at once already; try "
                                    "again in a moment\n"}));

    // Just short of the time: still held, and the next still told busy.
    rig.mover.let_pass(serve::CLIENT_REQUEST_MS - 1);
    for (const int fd : idle) EXPECT_TRUE(open_yet(fd));
    EXPECT_EQ(rig.run({"on", "A1"}).exit, 75);

    // Then every one of them is dropped, and the next client served.
    rig.mover.let_pass(1);
    for (const int fd : idle) EXPECT_TRUE(closed_by_daemon(fd));
    const serve::Outcome on = rig.run({"on", "A1"});
    EXPECT_EQ(on.exit, 0) << on.err;
    EXPECT_EQ(on.err, "");

    for (const int fd : idle) ::close(fd);
    EXPECT_EQ(rig.finish(), 0);
    const std::lock_guard held(rig.log_lock);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(),
                         std::string(serve::LOG_WARNING) +
                             "64 clients at once; the next are told to try again"),
              1);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(),
                         std::string(serve::LOG_WARNING) +
                             "a client that sent no request within 5 s dropped"),
              64);
}

} // namespace
} // namespace halvo::test
