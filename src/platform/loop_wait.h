// The seams of the daemon's loop (tool/loop/event_loop.h): its clock and its one wait on
// several descriptors. platform/posix/daemon/poller.h implements them for Linux (poll(2),
// CLOCK_MONOTONIC); the loop's tests implement them on virtual time. Nothing here includes an
// operating-system header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::loop {

struct Clock {
    virtual ~Clock() = default;
    virtual std::int64_t monotonic_ms() = 0;
};

// One descriptor as the poll saw it.
struct PollFd {
    int fd = -1;
    bool want_read = false;
    bool want_write = false;
    bool readable = false; // set by the poller
    bool writable = false;
    bool hangup = false; // hung up or in error (told even when neither is wanted)
};

// The one wait. Returns how many descriptors are ready (0 when the time ran out or a signal
// came), or -1 when the wait itself failed (failure() then says why); never throws.
struct Poller {
    virtual ~Poller() = default;
    virtual int wait(std::vector<PollFd>& fds, int timeout_ms) = 0;
    virtual std::string failure() const { return "the loop's wait failed"; }
};

} // namespace halvo::loop
