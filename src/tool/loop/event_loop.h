// The daemon's one loop: descriptors, timers and signals, and nothing in it waits but the loop's
// own poll. Handlers run on the loop's thread and return at once; none may turn the loop again
// (run_once() inside a handler throws LoopReentered). The poll's timeout is taken from the head
// of a timer heap keyed by id; signals arrive as flags set by the host and are read after each
// wake. The loop feeds the service manager's watchdog itself after each wake, at most once a
// quarter of its period: the pings stop when the loop stops going round.
//
// Time and the wait come from outside (Clock, Poller), so a test runs the loop on virtual time.
//
//     Loop loop(clock, poller);
//     loop.watch(fd, Interest::READ, [&](const Ready& r) {...});
//     auto id = loop.after(5'000, [&] {...});
//     loop.set_watchdog(30'000, [&] { notify("WATCHDOG=1"); });
//     while (!stopped) loop.run_once();
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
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
    bool hangup = false; // hung up or in error
};

// The one wait. Returns how many descriptors are ready (0 when the time ran out or a signal
// came); never throws.
struct Poller {
    virtual ~Poller() = default;
    virtual int wait(std::vector<PollFd>& fds, int timeout_ms) = 0;
};

struct LoopReentered : std::logic_error {
    LoopReentered() : std::logic_error("the loop was turned from inside one of its handlers") {}
};

using TimerId = std::uint64_t;
using WatchId = std::uint64_t;

class Loop {
  public:
    Loop(Clock& clock, Poller& poller);

    struct Ready {
        int fd;
        bool readable, writable, hangup;
    };
    // Watches `fd`; the handler runs after a wake that found it ready.
    WatchId watch(int fd, bool read, bool write, std::function<void(const Ready&)> handler);
    void change(WatchId id, bool read, bool write);
    void unwatch(WatchId id);

    // A timer at monotonic `due_ms` (or `ms` from now); cancel() before it runs.
    TimerId at(std::int64_t due_ms, std::function<void()> handler);
    TimerId after(std::int64_t ms, std::function<void()> handler);
    void cancel(TimerId id);
    // Runs `handler` after the current wake's handlers, before the next wait.
    void defer(std::function<void()> handler);

    // Feeds the watchdog: `ping` after a wake, at most once every period / 4.
    void set_watchdog(std::int64_t period_ms, std::function<void()> ping);
    // A handler's exception is caught here, told to `report`, and the loop goes on.
    void on_error(std::function<void(const std::string&)> report);

    // One wake: waits (at most `max_wait_ms`, -1 until the next timer), then runs the handlers of
    // what is ready, the timers due, and what was deferred. Throws LoopReentered from a handler.
    void run_once(int max_wait_ms = -1);
    bool inside() const { return depth_ > 0; }
    std::int64_t now() { return clock_.monotonic_ms(); }

  private:
    Clock& clock_;
    Poller& poller_;
    int depth_ = 0;
    // The implementation's own state below.
};

} // namespace halvo::loop
