// The daemon's loop on virtual time: a manual clock, and a poller that hands out the readiness a
// test scripts and lets the time run out otherwise (the clock moves by the whole timeout).
#include "tool/loop/event_loop.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

namespace halvo::loop {
namespace {

struct ManualClock : Clock {
    std::int64_t t = 1'000;
    std::int64_t monotonic_ms() override { return t; }
};

struct Readiness {
    bool readable = false, writable = false, hangup = false;
};

struct FakePoller : Poller {
    explicit FakePoller(ManualClock& c) : clock(c) {}
    int wait(std::vector<PollFd>& fds, int timeout_ms) override {
        timeouts.push_back(timeout_ms);
        watched.emplace_back();
        int n = 0;
        for (PollFd& f : fds) {
            watched.back().push_back(f.fd);
            const auto r = next.find(f.fd);
            if (r == next.end()) continue;
            f.readable = r->second.readable && f.want_read;
            f.writable = r->second.writable && f.want_write;
            f.hangup = r->second.hangup;
            if (f.readable || f.writable || f.hangup) ++n;
        }
        next.clear();
        if (fail) return -1;
        if (n == 0) {
            if (timeout_ms < 0) ADD_FAILURE() << "the loop would wait for ever";
            clock.t += std::max(timeout_ms, 0); // the time runs out
        }
        return n;
    }
    std::string failure() const override { return "poll: out of memory"; }

    ManualClock& clock;
    std::map<int, Readiness> next; // ready at the next wait, then taken
    std::vector<int> timeouts;
    std::vector<std::vector<int>> watched;
    bool fail = false;
};

class LoopTest : public testing::Test {
  protected:
    LoopTest() {
        loop.on_error([this](const std::string& what) { errors.push_back(what); });
    }
    // A handler that logs `name` at the time it runs.
    std::function<void()> logs(const std::string& name) {
        return [this, name] { log += name + "@" + std::to_string(clock.t) + " "; };
    }

    ManualClock clock;
    FakePoller poller{clock};
    Loop loop{clock, poller};
    std::string log;
    std::vector<std::string> errors;
};

TEST_F(LoopTest, TimersRunInDueOrderTiesByIdAndACancelledOneNever) {
    loop.at(1'030, logs("a"));
    loop.at(1'010, logs("b"));
    const TimerId c = loop.at(1'020, logs("c"));
    loop.at(1'020, logs("d"));
    loop.at(1'010, logs("e"));
    const TimerId late = loop.after(500, logs("late"));
    EXPECT_TRUE(loop.cancel(c));
    EXPECT_FALSE(loop.cancel(c)); // once
    clock.t = 1'040;
    loop.run_once(0);
    EXPECT_EQ(log, "b@1040 e@1040 d@1040 a@1040 ");
    // Waiting to the next timer runs it at its time, and a timer run cannot be cancelled.
    log.clear();
    loop.run_once();
    EXPECT_EQ(poller.timeouts.back(), 460);
    EXPECT_EQ(log, "late@1500 ");
    EXPECT_FALSE(loop.cancel(late));
    EXPECT_FALSE(loop.cancel(12345));
}

TEST_F(LoopTest, TheWaitIsTheHeadTimersDueOrLessNeverLongerThanAsked) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> timers_in; // from now
        bool deferred;
        int max_wait;
        int timeout;
    } cases[] = {
        {"nothing: until something is ready", {}, false, -1, -1},
        {"nothing, at most 500 ms", {}, false, 500, 500},
        {"the earliest of three", {900, 250, 400}, false, -1, 250},
        {"the earliest, capped", {250}, false, 100, 100},
        {"a timer overdue", {-50, 300}, false, -1, 0},
        {"something deferred", {250}, true, 500, 0},
        {"a timer beyond an int's ms", {std::int64_t{1} << 40}, false, -1, INT_MAX},
    };
    for (const Case& c : cases) {
        ManualClock cl;
        FakePoller p(cl);
        Loop l(cl, p);
        l.watch(3, true, false, [](const Loop::Ready&) {});
        p.next[3] = {true}; // so that "for ever" ends
        for (const std::int64_t in : c.timers_in) l.at(cl.t + in, [] {});
        if (c.deferred) l.defer([] {});
        l.run_once(c.max_wait);
        ASSERT_FALSE(p.timeouts.empty()) << c.what;
        EXPECT_EQ(p.timeouts.front(), c.timeout) << c.what;
    }
    // The head gone, the next one is the head.
    const TimerId head = loop.after(100, logs("head"));
    loop.after(300, logs("next"));
    loop.cancel(head);
    loop.run_once();
    EXPECT_EQ(poller.timeouts.back(), 300);
    EXPECT_EQ(log, "next@1300 ");
}

TEST_F(LoopTest, ATimerArmedForNowByAHandlerRunsInTheNextWakeNotThisOne) {
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        loop.after(0, again); // for ever, one run a wake
    };
    loop.after(0, again);
    // A descriptor's handler arming one for now: that also waits for the next wake.
    poller.next[5] = {true};
    loop.watch(5, true, false, [&](const Loop::Ready&) { loop.after(0, logs("armed")); });
    loop.run_once();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log, "");
    loop.run_once();
    EXPECT_EQ(poller.timeouts.back(), 0); // due at once, not waited for
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(log, "armed@1000 ");
    // A deferred handler deferring again: once a wake too.
    int deferrals = 0;
    std::function<void()> later = [&] {
        ++deferrals;
        loop.defer(later);
    };
    loop.defer(later);
    loop.run_once();
    loop.run_once();
    EXPECT_EQ(deferrals, 2);
}

TEST_F(LoopTest, TurningTheLoopFromAHandlerIsRefusedAndTheLoopStaysWhole) {
    bool refused = false;
    loop.after(0, [&] {
        EXPECT_TRUE(loop.inside());
        try {
            loop.run_once(0);
        } catch (const LoopReentered&) {
            refused = true;
        }
    });
    // Not caught by the handler: told to on_error, like any other exception.
    loop.defer([&] { loop.run_once(0); });
    loop.after(0, logs("after"));
    EXPECT_FALSE(loop.inside());
    loop.run_once();
    EXPECT_TRUE(refused);
    EXPECT_EQ(errors, std::vector<std::string>{LoopReentered().what()});
    EXPECT_EQ(log, "after@1000 "); // the inner turns ran nothing
    EXPECT_FALSE(loop.inside());
    EXPECT_EQ(poller.timeouts.size(), 1u); // one wait: the inner turns never waited
    loop.after(10, logs("next"));
    loop.run_once();
    EXPECT_EQ(log, "after@1000 next@1010 ");
}

TEST_F(LoopTest, AHandlerThatThrowsIsReportedAndTheWakeGoesOn) {
    poller.next[3] = {true};
    poller.next[4] = {true};
    loop.watch(3, true, false, [](const Loop::Ready&) { throw std::runtime_error("bad frame"); });
    loop.watch(4, true, false, [&](const Loop::Ready&) { log += "fd4 "; });
    loop.after(0, [] { throw 7; });
    loop.after(0, logs("timer"));
    loop.on_signal_flag([]() -> bool { throw std::runtime_error("flag unreadable"); }, [] {});
    loop.defer([] { throw std::logic_error("deferred"); });
    loop.defer(logs("deferred"));
    int pings = 0;
    loop.set_watchdog(1'000, [&] {
        ++pings;
        throw std::runtime_error("notify failed");
    });
    loop.run_once();
    EXPECT_EQ(log, "fd4 timer@1000 deferred@1000 ");
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(errors,
              (std::vector<std::string>{"bad frame", "flag unreadable",
                                        "a handler of the loop failed with an unknown exception",
                                        "deferred", "notify failed"}));
    // The wait failing is told too, and the loop still turns (the flag is still unreadable).
    errors.clear();
    poller.fail = true;
    loop.after(0, logs("still"));
    loop.run_once();
    EXPECT_EQ(errors, (std::vector<std::string>{"poll: out of memory", "flag unreadable"}));
    EXPECT_EQ(log, "fd4 timer@1000 deferred@1000 still@1000 ");
}

TEST_F(LoopTest, HandlersMayUnwatchChangeAndCancelWhatIsStillToRunInTheirWake) {
    WatchId self = 0, second = 0, third = 0;
    self = loop.watch(3, true, false, [&](const Loop::Ready& r) {
        log += "fd" + std::to_string(r.fd) + " ";
        loop.unwatch(self);              // itself, while it runs
        loop.unwatch(second);            // pending in this wake: never told
        loop.change(third, false, true); // read no longer wanted: its readiness is not told
        loop.watch(9, true, false, [&](const Loop::Ready&) { log += "fd9 "; }); // not polled
    });
    second = loop.watch(4, true, false, [&](const Loop::Ready&) { log += "fd4 "; });
    third = loop.watch(5, true, false, [&](const Loop::Ready&) { log += "fd5 "; });
    TimerId doomed = 0;
    loop.after(0, [&] { EXPECT_TRUE(loop.cancel(doomed)); });
    doomed = loop.after(0, logs("doomed"));
    for (int fd : {3, 4, 5, 9}) poller.next[fd] = {true};
    loop.run_once();
    EXPECT_EQ(log, "fd3 ");
    // Next wake: only what is still watched is polled, as it is wanted now.
    poller.next[5] = {true, true};
    poller.next[9] = {true};
    loop.run_once();
    EXPECT_EQ(poller.watched.back(), (std::vector<int>{5, 9}));
    EXPECT_EQ(log, "fd3 fd5 fd9 ");
    // A hang-up is told whatever is wanted.
    loop.change(third, false, false);
    poller.next[5] = {false, false, true};
    loop.watch(6, false, true, [&](const Loop::Ready& r) {
        EXPECT_TRUE(r.writable);
        EXPECT_FALSE(r.readable);
        log += "fd6 ";
    });
    poller.next[6] = {true, true};
    loop.run_once();
    EXPECT_EQ(log, "fd3 fd5 fd9 fd5 fd6 ");
    EXPECT_THROW(loop.watch(-1, true, false, [](const Loop::Ready&) {}), std::invalid_argument);
}

TEST_F(LoopTest, SignalFlagsAreReadAfterEachWakeAndRunTheirHandlerOncePerRaise) {
    bool stop = false, reload = false;
    const auto take = [](bool& flag) { return [&flag] { return std::exchange(flag, false); }; };
    int stops = 0, reloads = 0;
    loop.on_signal_flag(take(stop), [&] { ++stops; });
    loop.on_signal_flag(take(reload), [&] { ++reloads; });
    loop.run_once(50); // woken by the time
    EXPECT_EQ(stops + reloads, 0);
    reload = true; // as a signal handler between two wakes
    loop.run_once(50);
    loop.run_once(50);
    EXPECT_EQ(reloads, 1);
    stop = reload = true;
    loop.run_once(0);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(reloads, 2);
}

TEST_F(LoopTest, TheHandlersOfEveryWakeRunLastBeforeThePingWhateverEndedTheWait) {
    poller.next[3] = {true};
    loop.watch(3, true, false, [&](const Loop::Ready&) { log += "fd3 "; });
    loop.after(0, logs("timer"));
    loop.defer(logs("deferred"));
    loop.set_watchdog(4'000, logs("ping"));
    loop.after_each_wake(logs("each"));
    loop.after_each_wake([] { throw std::runtime_error("turn failed"); });
    loop.after_each_wake(logs("other"));
    loop.run_once();
    EXPECT_EQ(log, "fd3 timer@1000 deferred@1000 each@1000 other@1000 ping@1000 ");
    // Nothing ready, nothing due: the time asked for ran out, and they run all the same; so
    // they do after a wait that failed.
    log.clear();
    loop.run_once(50);
    poller.fail = true;
    loop.run_once(0);
    EXPECT_EQ(log, "each@1050 other@1050 each@1050 other@1050 ");
    EXPECT_EQ(errors, (std::vector<std::string>{"turn failed", "turn failed", "poll: out of memory",
                                                "turn failed"}));
}

TEST_F(LoopTest, TheWatchdogIsFedWhileTheLoopTurnsAndNotWhileAHandlerIsStuck) {
    std::vector<std::int64_t> pings;
    loop.set_watchdog(4'000, [&] { pings.push_back(clock.t); });
    EXPECT_TRUE(pings.empty()); // only a wake pings
    clock.t += 10'000;
    EXPECT_TRUE(pings.empty());

    // Idle: the loop wakes for the ping itself, a quarter of the period apart.
    for (int i = 0; i < 4; ++i) loop.run_once();
    EXPECT_EQ(pings, (std::vector<std::int64_t>{11'000, 12'000, 13'000, 14'000}));
    EXPECT_EQ(poller.timeouts, (std::vector<int>{0, 1'000, 1'000, 1'000}));

    // Busy, a wake every 300 ms: still once a quarter at most.
    pings.clear();
    loop.watch(7, true, false, [&](const Loop::Ready&) { clock.t += 300; });
    for (int i = 0; i < 10; ++i) {
        poller.next[7] = {true};
        loop.run_once();
    }
    EXPECT_EQ(pings, (std::vector<std::int64_t>{15'200, 16'400}));

    // A handler stuck for three periods: no ping while it is, one once the loop turns again.
    pings.clear();
    loop.after(0, [&] {
        for (int step = 0; step < 12; ++step) clock.t += 1'000; // as if blocked
        EXPECT_TRUE(pings.empty());
    });
    loop.run_once();
    EXPECT_EQ(pings, (std::vector<std::int64_t>{clock.t}));
    const std::int64_t unstuck = clock.t;
    loop.run_once();
    EXPECT_EQ(pings, (std::vector<std::int64_t>{unstuck, unstuck + 1'000}));

    // No period, no pings, and the wait no longer bounded by them.
    pings.clear();
    loop.set_watchdog(0, [&] { pings.push_back(clock.t); });
    loop.run_once(60'000);
    EXPECT_EQ(poller.timeouts.back(), 60'000);
    EXPECT_TRUE(pings.empty());
}

} // namespace
} // namespace halvo::loop
