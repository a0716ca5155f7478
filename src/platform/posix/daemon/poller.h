// The daemon's loop on Linux: its one wait, poll(2), and its clock, CLOCK_MONOTONIC.
#pragma once

#include "tool/loop/event_loop.h"

#include <memory>
#include <string>
#include <vector>

struct pollfd;

namespace halvo::posix {

// poll(2) over the loop's descriptors. A signal that interrupts the wait (EINTR) is a wake
// with nothing ready (0); any other failure is -1, with failure() naming it.
class PollPoller : public loop::Poller {
  public:
    PollPoller();
    ~PollPoller() override;
    PollPoller(const PollPoller&) = delete;
    PollPoller& operator=(const PollPoller&) = delete;

    int wait(std::vector<loop::PollFd>& fds, int timeout_ms) override;
    std::string failure() const override { return failure_; }

  private:
    std::unique_ptr<std::vector<pollfd>> polled_; // kept between waits (pollfd is poll.h's)
    std::string failure_;
};

// The monotonic clock in ms (serve_io.h's monotonic_now_ms()).
struct MonotonicClock : loop::Clock {
    std::int64_t monotonic_ms() override;
};

} // namespace halvo::posix
