// The daemon's one loop: descriptors, timers and signals, and nothing in it waits but the loop's
// own poll. Handlers run on the loop's thread and return at once; none may turn the loop again
// (run_once() inside a handler throws LoopReentered). The poll's timeout is taken from the head
// of the timers, kept in due order (ties by id); signals arrive as flags set by the host and are
// read after each wake. The loop feeds the service manager's watchdog itself after each wake, at
// most once a quarter of its period: the pings stop when the loop stops going round.
//
// One wake, in this order: the wait (until the earliest timer, the next ping, or at once when
// something was deferred), the handlers of the descriptors found ready (in the order they were
// watched), the signal flags, the timers due (those made during this wake wait for the next),
// what was deferred before the deferred handlers began, the handlers of every wake
// (after_each_wake: an owner's own turn, whatever woke the loop), the watchdog's ping. A handler
// that throws is told to on_error() and the rest of the wake goes on; so is a wait that failed.
// Watching, unwatching, arming and cancelling are safe from inside any handler, also of a
// descriptor or a timer whose turn in this wake has not come yet: it then does not come.
//
// Time and the wait come from outside (Clock, Poller: platform/loop_wait.h), so a test runs the
// loop on virtual time.
//
//     Loop loop(clock, poller);
//     loop.watch(fd, true, false, [&](const Loop::Ready& r) {...});
//     auto id = loop.after(5'000, [&] {...});
//     loop.set_watchdog(30'000, [&] { notify("WATCHDOG=1"); });
//     loop.watch(signal_wake_fd, true, false, [&](const Loop::Ready&) { drain(); });
//     loop.on_signal_flag(take_stop, [&] { stopped = true; });
//     while (!stopped) loop.run_once();
#pragma once

#include "platform/loop_wait.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halvo::loop {

struct LoopReentered : std::logic_error {
    LoopReentered() : std::logic_error("the loop was turned from inside one of its handlers") {}
};

using TimerId = std::uint64_t;
using WatchId = std::uint64_t;

class Loop {
  public:
    Loop(Clock& clock, Poller& poller);
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    struct Ready {
        int fd;
        bool readable, writable, hangup;
    };
    // Watches `fd` (>= 0, else std::invalid_argument); the handler runs after a wake that found
    // it ready for what is wanted at the time the handler's turn comes, or hung up.
    WatchId watch(int fd, bool read, bool write, std::function<void(const Ready&)> handler);
    void change(WatchId id, bool read, bool write);
    void unwatch(WatchId id); // an id unknown or gone: nothing

    // A timer at monotonic `due_ms` (or `ms` from now); cancel() before it runs, true when it
    // was still to run.
    TimerId at(std::int64_t due_ms, std::function<void()> handler);
    TimerId after(std::int64_t ms, std::function<void()> handler);
    bool cancel(TimerId id);
    // Runs `handler` after the current wake's timers, before the next wait (from a deferred
    // handler: at the end of the next wake, whose wait then does not wait).
    void defer(std::function<void()> handler);

    // A signal as a flag: after each wake, `handler` runs when `take_flag()` is true (it clears
    // the flag it reads). The host's signal handler sets the flag and makes a descriptor the
    // loop watches readable, so the wait ends at once.
    void on_signal_flag(std::function<bool()> take_flag, std::function<void()> handler);

    // Runs `handler` at the end of every wake, whatever ended the wait (something ready, a
    // timer, a signal, the time asked for, a failed wait), after what was deferred and before
    // the watchdog's ping: so a handler here that does not return stops the pings too.
    void after_each_wake(std::function<void()> handler);

    // Feeds the watchdog: `ping` after a wake, at most once every period / 4 (the first at the
    // end of the next wake); the wait is no longer than the time to the next ping. A period of
    // 0 or less stops the pings.
    void set_watchdog(std::int64_t period_ms, std::function<void()> ping);
    // A handler's exception is caught here, its what() told to `report`, and the loop goes on.
    void on_error(std::function<void(const std::string&)> report);

    // One wake: waits (at most `max_wait_ms`, -1 until the next timer or ping), then runs the
    // handlers of what is ready, the flags, the timers due, and what was deferred. Throws
    // LoopReentered from a handler.
    void run_once(int max_wait_ms = -1);
    bool inside() const { return depth_ > 0; }
    std::int64_t now() { return clock_.monotonic_ms(); }

  private:
    struct Watch {
        int fd;
        bool read, write;
        std::shared_ptr<std::function<void(const Ready&)>> handler;
    };
    using TimerKey = std::pair<std::int64_t, TimerId>; // due, then id
    struct Flag {
        std::function<bool()> take;
        std::function<void()> handler;
    };

    int timeout_ms(int max_wait_ms);
    void run_ready();
    void run_flags();
    void run_timers(TimerId made_from);
    void run_deferred();
    void run_each_wake();
    void feed_watchdog();
    void guarded(const std::function<void()>& handler);

    Clock& clock_;
    Poller& poller_;
    int depth_ = 0;

    std::map<WatchId, Watch> watches_; // in the order they were made
    WatchId next_watch_ = 1;
    std::vector<PollFd> polled_;
    std::vector<WatchId> polled_ids_;

    std::map<TimerKey, std::function<void()>> timers_; // the head is the next due
    std::unordered_map<TimerId, std::int64_t> timer_due_;
    TimerId next_timer_ = 1;
    std::vector<TimerKey> due_now_;

    std::vector<std::function<void()>> deferred_;
    std::vector<Flag> flags_;
    std::vector<std::function<void()>> each_wake_;

    std::int64_t watchdog_period_ms_ = 0;
    std::int64_t next_ping_ms_ = 0;
    std::function<void()> ping_;
    std::function<void(const std::string&)> report_;
};

} // namespace halvo::loop
