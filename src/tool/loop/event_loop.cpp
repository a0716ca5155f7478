/*
 * Runs handlers on one thread, one wake at a time. run_once() polls the watched descriptors for no
 * longer than the nearest deadline, then runs ready descriptors, signal flags, due timers,
 * deferred work, each-wake handlers and the watchdog, in that order. Handlers may add, change or
 * remove watches and timers while they run, so each stage works on a snapshot or a copy and looks
 * entries up again. They must not call run_once() themselves. What they throw is caught and
 * reported, and the wake goes on.
 */
#include "tool/loop/event_loop.h"

#include <algorithm>
#include <climits>

namespace halvo::loop {

namespace {

// Marks the loop as turning for the life of one run_once(), whatever way it ends.
class Turning {
  public:
    explicit Turning(int& depth) : depth_(depth) { ++depth_; }
    ~Turning() { --depth_; }
    Turning(const Turning&) = delete;
    Turning& operator=(const Turning&) = delete;

  private:
    int& depth_;
};

} // namespace

Loop::Loop(Clock& clock, Poller& poller) : clock_(clock), poller_(poller) {}

WatchId Loop::watch(int fd, bool read, bool write, std::function<void(const Ready&)> handler) {
    if (fd < 0)
        throw std::invalid_argument("the loop cannot watch descriptor " + std::to_string(fd));
    // Ids count up and are not tied to the descriptor, so an old id cannot reach a later watch on
    // the same descriptor number.
    const WatchId id = next_watch_++;
    watches_.emplace(
        id, Watch{fd, read, write,
                  std::make_shared<std::function<void(const Ready&)>>(std::move(handler))});
    return id;
}

// An unknown id is ignored. A change made by a handler already counts in the same wake, as
// run_ready() reads these fields again.
void Loop::change(WatchId id, bool read, bool write) {
    const auto w = watches_.find(id);
    if (w == watches_.end()) return;
    w->second.read = read;
    w->second.write = write;
}

void Loop::unwatch(WatchId id) {
    // A handler running now keeps its own reference to itself (run_ready()).
    watches_.erase(id);
}

TimerId Loop::at(std::int64_t due_ms, std::function<void()> handler) {
    const TimerId id = next_timer_++;
    // Kept twice: timers_ is ordered by due time and then id, so of two timers due at 100 the
    // older runs first; timer_due_ finds that key from the id alone. Both must change together.
    timers_.emplace(TimerKey{due_ms, id}, std::move(handler));
    timer_due_.emplace(id, due_ms);
    return id;
}

TimerId Loop::after(std::int64_t ms, std::function<void()> handler) {
    return at(now() + std::max<std::int64_t>(ms, 0), std::move(handler));
}

// False once the timer has run, is running or was cancelled: run_timers() removes it before
// calling its handler.
bool Loop::cancel(TimerId id) {
    const auto due = timer_due_.find(id);
    if (due == timer_due_.end()) return false;
    timers_.erase(TimerKey{due->second, id});
    timer_due_.erase(due);
    return true;
}

void Loop::defer(std::function<void()> handler) {
    deferred_.push_back(std::move(handler));
}

void Loop::on_signal_flag(std::function<bool()> take_flag, std::function<void()> handler) {
    flags_.push_back({std::move(take_flag), std::move(handler)});
}

void Loop::after_each_wake(std::function<void()> handler) {
    each_wake_.push_back(std::move(handler));
}

void Loop::set_watchdog(std::int64_t period_ms, std::function<void()> ping) {
    watchdog_period_ms_ = period_ms > 0 ? period_ms : 0;
    ping_ = watchdog_period_ms_ > 0 ? std::move(ping) : nullptr;
    // Due at once, so the next wake does not sleep and sends the first ping.
    next_ping_ms_ = now();
}

void Loop::on_error(std::function<void(const std::string&)> report) {
    report_ = std::move(report);
}

void Loop::run_once(int max_wait_ms) {
    if (depth_ > 0) throw LoopReentered();
    const Turning turning(depth_);
    // Timers armed from here on (by this wake's handlers) wait for the next wake, so a handler
    // that arms one for now cannot keep this wake going for ever.
    const TimerId made_from = next_timer_;

    // The two lists run in parallel: entry i of polled_ belongs to the watch at i in polled_ids_.
    polled_.clear();
    polled_ids_.clear();
    for (const auto& [id, w] : watches_) {
        polled_.push_back({w.fd, w.read, w.write});
        polled_ids_.push_back(id);
    }
    const int ready = poller_.wait(polled_, timeout_ms(max_wait_ms));
    // A failed wait is reported but does not end the wake: flags, timers and the watchdog still
    // get their turn.
    if (ready < 0 && report_) report_(poller_.failure());
    if (ready > 0) run_ready();
    run_flags();
    run_timers(made_from);
    run_deferred();
    run_each_wake();
    feed_watchdog();
}

// A negative wait means no limit until a deadline sets one. With -1, a timer due in 250 ms and a
// ping in 100 ms, the result is 100; an overdue deadline gives 0. Waiting deferred work does not
// let the loop sleep at all.
int Loop::timeout_ms(int max_wait_ms) {
    if (!deferred_.empty()) return 0;
    std::int64_t wait = max_wait_ms < 0 ? -1 : max_wait_ms;
    const auto shorten = [&wait](std::int64_t until) {
        until = std::max<std::int64_t>(until, 0);
        wait = wait < 0 ? until : std::min(wait, until);
    };
    const std::int64_t t = now();
    if (!timers_.empty()) shorten(timers_.begin()->first.first - t);
    if (ping_) shorten(next_ping_ms_ - t);
    return static_cast<int>(std::min<std::int64_t>(wait, INT_MAX));
}

void Loop::run_ready() {
    for (std::size_t i = 0; i < polled_.size(); ++i) {
        const PollFd& p = polled_[i];
        if (!p.readable && !p.writable && !p.hangup) continue;
        const auto w = watches_.find(polled_ids_[i]);
        // A hangup is passed on whatever the watch wants; reading and writing only if still
        // wanted.
        if (w == watches_.end()) continue; // unwatched by a handler before its turn
        // What is wanted now: an earlier handler may have changed it.
        const Ready r{p.fd, p.readable && w->second.read, p.writable && w->second.write, p.hangup};
        if (!r.readable && !r.writable && !r.hangup) continue;
        const auto handler = w->second.handler; // alive even if it unwatches itself
        guarded([&handler, &r] { (*handler)(r); });
    }
}

void Loop::run_flags() {
    // By index, with the size read each time, as a handler may make the vector grow. A flag added
    // that way is still looked at in this wake.
    for (std::size_t i = 0; i < flags_.size(); ++i) {
        const Flag flag = flags_[i]; // a copy: a handler may add flags
        bool raised = false;
        guarded([&flag, &raised] { raised = flag.take(); });
        if (raised) guarded(flag.handler);
    }
}

void Loop::run_timers(TimerId made_from) {
    const std::int64_t t = now();
    // The due keys are collected first, because handlers may add or cancel timers, which would
    // upset a walk over the map itself.
    due_now_.clear();
    for (const auto& [key, handler] : timers_) {
        if (key.first > t) break;
        // Skipped, not the end of the walk: with made_from 9, key (50, 9) must wait while (60, 3)
        // behind it may still be due.
        if (key.second < made_from) due_now_.push_back(key);
    }
    for (const TimerKey& key : due_now_) {
        const auto timer = timers_.find(key);
        if (timer == timers_.end()) continue; // cancelled by an earlier handler
        // Moved out and removed from both maps before it runs, so the handler may arm a new timer
        // or cancel its own id without touching what is executing.
        const std::function<void()> handler = std::move(timer->second);
        timers_.erase(timer);
        timer_due_.erase(key.second);
        guarded(handler);
    }
}

void Loop::run_deferred() {
    std::vector<std::function<void()>> batch;
    // Swapped out first: work deferred by these handlers lands in the emptied list and runs in the
    // next wake, which does not sleep.
    batch.swap(deferred_);
    for (const auto& handler : batch) guarded(handler);
}

void Loop::run_each_wake() {
    for (std::size_t i = 0; i < each_wake_.size(); ++i) {
        const std::function<void()> handler = each_wake_[i]; // a copy: a handler may add more
        guarded(handler);
    }
}

void Loop::feed_watchdog() {
    if (!ping_) return;
    const std::int64_t t = now();
    if (t < next_ping_ms_) return;
    // Four pings to a period: 20000 ms gives one each 5000 ms, and the floor of 1 keeps periods
    // under 4 ms from giving 0. Counted from now, so a late wake sends one ping, not a burst. Set
    // before the call, so that a ping which calls set_watchdog() keeps its new time.
    next_ping_ms_ = t + std::max<std::int64_t>(watchdog_period_ms_ / 4, 1);
    const std::function<void()> ping = ping_;
    guarded(ping);
}

// One failing handler must not cost the others their turn. The report function runs outside the
// try, so an exception of its own would leave run_once().
void Loop::guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        if (report_) report_(e.what());
    } catch (...) {
        if (report_) report_("a handler of the loop failed with an unknown exception");
    }
}

} // namespace halvo::loop
