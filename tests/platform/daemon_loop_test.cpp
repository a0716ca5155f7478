// The daemon's loop on Linux: poll(2) and the monotonic clock under it, and the signals as
// flags whose self-pipe ends the wait at once.
#include "platform/posix/daemon/poller.h"
#include "platform/posix/daemon/signal_flags.h"
#include "platform/posix/process/tool_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace halvo {
namespace {

using loop::Loop;

// Longer than any test here may take, so a wake that does not come fails by the test's timeout
// rather than passing late; none of these waits for it.
constexpr int NEVER_MS = 120'000;

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(DaemonLoopTest, ARealPollWakesOnAPipeAndTellsItsEnd) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    posix::MonotonicClock clock;
    posix::PollPoller poller;
    Loop loop(clock, poller);
    std::string got, seen;
    loop.watch(pipe_fds[0], true, false, [&](const Loop::Ready& r) {
        char buffer[16];
        const ssize_t n = ::read(r.fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        seen += n == 0 ? "end " : r.hangup ? "data+hangup " : "data ";
    });
    const loop::WatchId out = loop.watch(pipe_fds[1], false, true, [&](const Loop::Ready& r) {
        EXPECT_TRUE(r.writable);
        seen += "room ";
    });
    loop.run_once(NEVER_MS); // the pipe has room at once
    EXPECT_EQ(seen, "room ");
    loop.change(out, false, false);
    loop.run_once(0); // nothing ready, nothing told
    EXPECT_EQ(seen, "room ");

    ASSERT_EQ(::write(pipe_fds[1], "ab", 2), 2);
    const std::int64_t before = clock.monotonic_ms();
    loop.run_once(NEVER_MS);
    EXPECT_EQ(got, "ab");
    EXPECT_EQ(seen, "room data ");
    loop.unwatch(out);
    ::close(pipe_fds[1]);
    loop.run_once(NEVER_MS); // the writer gone: hung up, and read gives its end
    EXPECT_EQ(seen, "room data end ");
    EXPECT_GE(clock.monotonic_ms(), before);
    ::close(pipe_fds[0]);
}

// The child's part of the test below: exits 0 when the flags came as they should.
[[noreturn]] void take_signals_as_flags() {
    posix::SignalFlags::catch_signals();
    posix::MonotonicClock clock;
    posix::PollPoller poller;
    Loop loop(clock, poller);
    loop.watch(posix::SignalFlags::wake_fd(), true, false,
               [](const Loop::Ready&) { posix::SignalFlags::drain(); });
    int stops = 0, reloads = 0;
    loop.on_signal_flag(posix::SignalFlags::take_stop, [&] { ++stops; });
    loop.on_signal_flag(posix::SignalFlags::take_reload, [&] { ++reloads; });

    std::raise(SIGHUP); // no longer the end of the process
    std::raise(SIGHUP); // two before the wake: one reload
    const bool woken = readable(posix::SignalFlags::wake_fd());
    if (!woken) {
        std::fprintf(stderr, "the signal left the wake unreadable\n");
        std::exit(2); // rather than wait out NEVER_MS
    }
    loop.run_once(NEVER_MS);
    const bool drained = !readable(posix::SignalFlags::wake_fd());
    std::raise(SIGTERM);
    loop.run_once(NEVER_MS);
    loop.run_once(0);
    std::fprintf(stderr, "woken %d stops %d reloads %d drained %d stop requested %d\n",
                 woken ? 1 : 0, stops, reloads, drained ? 1 : 0, posix::STOP_REQUESTED() ? 1 : 0);
    std::exit(woken && stops == 1 && reloads == 1 && drained && posix::STOP_REQUESTED() ? 0 : 1);
}

// In a child of its own, so the test's process keeps its signal dispositions and its stop flag.
TEST(DaemonLoopTest, ASignalEndsTheWaitAtOnceAndIsTakenOnceAsItsFlag) {
    EXPECT_EXIT(take_signals_as_flags(), testing::ExitedWithCode(0),
                "woken 1 stops 1 reloads 1 drained 1 stop requested 1");
}

} // namespace
} // namespace halvo
