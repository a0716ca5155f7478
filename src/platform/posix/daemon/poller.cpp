/*
 * Turns the loop's wait into one poll(2) call and its result back into the loop's flags. wait()
 * rebuilds the pollfd list each time in a vector whose storage is kept, in the same order as the
 * caller's list.
 */
#include "platform/posix/daemon/poller.h"

#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/process/errno_text.h"

#include <cerrno>
#include <poll.h>

namespace halvo::posix {

PollPoller::PollPoller() : polled_(std::make_unique<std::vector<pollfd>>()) {}

PollPoller::~PollPoller() = default;

int PollPoller::wait(std::vector<loop::PollFd>& fds, int timeout_ms) {
    std::vector<pollfd>& polled = *polled_;
    polled.clear();
    for (loop::PollFd& f : fds) {
        // Cleared before the poll, so a wait that times out, is interrupted or fails leaves no
        // flag from an earlier one.
        f.readable = f.writable = f.hangup = false;
        const short events =
            static_cast<short>((f.want_read ? POLLIN : 0) | (f.want_write ? POLLOUT : 0));
        polled.push_back(pollfd{f.fd, events, 0});
    }
    const int n = ::poll(polled.data(), polled.size(), timeout_ms);
    if (n < 0) {
        if (errno == EINTR) return 0; // a signal: its flag is read after the wake
        failure_ = errno_text("the loop's wait (poll) failed");
        return -1;
    }
    // Entry i of both lists is the same descriptor.
    for (std::size_t i = 0; i < polled.size(); ++i) {
        const short got = polled[i].revents;
        fds[i].readable = (got & POLLIN) != 0;
        fds[i].writable = (got & POLLOUT) != 0;
        fds[i].hangup = (got & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return n;
}

std::int64_t MonotonicClock::monotonic_ms() {
    return monotonic_now_ms();
}

} // namespace halvo::posix
