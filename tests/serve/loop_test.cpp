// The daemon's loop itself, in this process, on the simulated CP-290's clock at 600 baud: its
// clients on socket pairs (the test hands them to the loop's accept), the real handlers, and a
// participant that records when it is serviced and drives the test. A long exchange holds no
// one up; a stop during a restore ends it after the exchange on the line; a failing accept does
// not spin.
#include "protocol/event_file_bytes.h"
#include "serve/client_sends.h"
#include "serve/sim_clock.h"
#include "support/simulated_aux.h"
#include "tool/cli/command_table.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/commands/serve_loop.h"
#include "tool/serve/log_priority.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace halvo::test {
namespace {

using sim::Millis;

// 128 defined events: A1 on, Sundays from 20:00, a minute apart.
EventTable full_table() {
    EventTable table = VACANT_TABLE();
    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
        TIMER_EVENT& e = table[static_cast<std::size_t>(slot)];
        e.MODE = MODE_NORMAL;
        e.DAYS = 0x40;
        e.HOUR = static_cast<std::uint8_t>(20 + slot / 60);
        e.MINUTE = static_cast<std::uint8_t>(slot % 60);
        e.UNITS_1_8 = 0x80;
        e.UNITS_9_16 = 0;
        e.HOUSECODE_CODE = 0x60;
        e.LEVEL_FUNCTION = FUNCTION_ON;
    }
    return table;
}

struct ServiceRecord : serve::ServeParticipant {
    std::function<void(std::int64_t)> each;
    std::function<int()> due = [] { return 0; };
    int wait_ms(std::int64_t) override { return due(); }
    void service(std::int64_t now) override { each(now); }
};

// The loop's one wait on the simulated device's time: the descriptors are polled as they are,
// and when none is ready the device's clock moves on by the whole timeout (the time ran out).
struct VirtualPoller : loop::Poller {
    sim::SimulatedAux& aux;
    explicit VirtualPoller(sim::SimulatedAux& a) : aux(a) {}
    int wait(std::vector<loop::PollFd>& fds, int timeout_ms) override {
        std::vector<pollfd> polled;
        for (const loop::PollFd& f : fds)
            polled.push_back(
                {f.fd,
                 static_cast<short>((f.want_read ? POLLIN : 0) | (f.want_write ? POLLOUT : 0)), 0});
        const int n = ::poll(polled.data(), polled.size(), 0);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            fds[i].readable = (polled[i].revents & POLLIN) != 0;
            fds[i].writable = (polled[i].revents & POLLOUT) != 0;
            fds[i].hangup = (polled[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
        if (n == 0) {
            EXPECT_GE(timeout_ms, 0) << "the loop would wait for ever";
            aux.let_time_pass(std::max(timeout_ms, 0));
        }
        return n;
    }
};

// The loop on the simulated line. `connect` makes a client whose request is written at once;
// its answer is read back by `answer_of`.
struct LoopRig {
    sim::SimulatedAux aux{sim::Cp290Options{.paced = true}};
    SimClock clock{aux};
    tool::test::FakeHost host;
    std::vector<std::string> log;
    std::unique_ptr<serve::Daemon> daemon;
    int listen[2] = {-1, -1}; // readable while a connection waits for its accept
    std::deque<int> waiting;  // the loop's ends, to accept
    std::vector<int> ours;
    ServiceRecord participant;
    serve::LoopSetup setup;
    std::function<int(std::string&)> accept_fault; // replaces the accept when set
    int accepts = 0;

    LoopRig() {
        host.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
        host.environment["XDG_CONFIG_HOME"] = "/nonexistent-config-home";
        daemon = std::make_unique<serve::Daemon>(
            aux, clock,
            tool::SERVED_EXECUTOR(
                {tool::TOOL_COMMANDS(), tool::DAEMON_COMMANDS()}, host,
                [this]() -> const serve::StateTable& { return daemon->states(); }, setup.place, {},
                &setup.progress),
            [this](const std::string& l) { log.push_back(l); });
        EXPECT_EQ(::pipe2(listen, O_NONBLOCK | O_CLOEXEC), 0);
        setup.daemon = daemon.get();
        setup.clock = &clock;
        setup.listen_fd = listen[0];
        setup.line_fd = [] { return -1; };
        setup.accept = [this](std::string& refused) {
            ++accepts;
            if (accept_fault) return accept_fault(refused);
            if (waiting.empty()) {
                char drained[16];
                while (::read(listen[0], drained, sizeof drained) > 0) {
                }
                return -1;
            }
            const int fd = waiting.front();
            waiting.pop_front();
            return fd;
        };
        setup.log = [this](const std::string& l) { log.push_back(l); };
        setup.idle_ms = 0;
        setup.participants = {&participant};
    }
    ~LoopRig() {
        for (const int fd : ours) ::close(fd);
        ::close(listen[0]);
        ::close(listen[1]);
    }

    int connect(const std::vector<std::string>& argv, bool progress = false) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const std::string line = serve::encode_request(
            serve::RunRequest{argv, "", "", progress, std::nullopt, CLIENT_SENDS(argv, host)});
        EXPECT_EQ(::write(pair[0], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
        waiting.push_back(pair[1]);
        EXPECT_EQ(::write(listen[1], "c", 1), 1);
        ours.push_back(pair[0]);
        return pair[0];
    }
    // The answer once it is whole, else none.
    std::optional<serve::Outcome> answer_of(int fd, std::string& got) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        if (got.empty() || got.back() != '\n') return std::nullopt;
        std::string error;
        const auto answer = serve::parse_answer(got.substr(0, got.size() - 1), error);
        EXPECT_TRUE(answer) << error;
        return answer ? std::optional(answer->outcome) : std::nullopt;
    }
};

// The device holds full_table().
void load_full_table(sim::SimulatedAux& aux) {
    sim::DeviceMemory memory;
    memory.has_data = true;
    const EventTable table = full_table();
    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
        const TIMER_EVENT& e = table[static_cast<std::size_t>(slot)];
        sim::EventRecord& r = memory.events[static_cast<std::size_t>(slot)];
        r.mode = static_cast<std::uint8_t>(e.MODE);
        r.days = static_cast<std::uint8_t>(e.DAYS);
        r.hour = static_cast<std::uint8_t>(e.HOUR);
        r.minute = static_cast<std::uint8_t>(e.MINUTE);
        r.units_1_8 = static_cast<std::uint8_t>(e.UNITS_1_8);
        r.housecode = static_cast<std::uint8_t>(e.HOUSECODE_CODE);
        r.level_function = static_cast<std::uint8_t>(e.LEVEL_FUNCTION);
    }
    aux.device().load(memory);
}

TEST(Loop, ClientsAndParticipantsAreServedWhileAFullUploadIsOnTheLine) {
    LoopRig rig;
    load_full_table(rig.aux);
    rig.daemon->start();
    ASSERT_TRUE(rig.daemon->available());

    const int events = rig.connect({"--json", "events"}); // the whole table: about 17 s
    int states = -1;
    std::string events_got, states_got;
    std::optional<serve::Outcome> events_answer, states_answer;
    std::int64_t states_at = -1, asked_at = -1, started = -1, last = -1, longest_gap = 0;
    rig.participant.each = [&](std::int64_t now) {
        if (rig.daemon->on_line()) {
            if (started < 0) started = now;
            if (last >= 0) longest_gap = std::max(longest_gap, now - last);
            last = now;
            // Once the upload runs, another client asks for the states.
            if (states < 0 && now - started > 1000) {
                states = rig.connect({"states"});
                asked_at = now;
            }
        }
        if (states >= 0 && !states_answer && (states_answer = rig.answer_of(states, states_got)))
            states_at = now;
        if (!events_answer) events_answer = rig.answer_of(events, events_got);
    };
    rig.setup.stopped = [&] { return events_answer.has_value(); };
    EXPECT_EQ(serve::SERVE_LOOP(rig.setup), 0);

    ASSERT_TRUE(events_answer);
    EXPECT_EQ(events_answer->exit, 0) << events_answer->err;
    EXPECT_EQ(nlohmann::json::parse(events_answer->out).size(), 128u) << events_answer->out;
    ASSERT_TRUE(states_answer);
    EXPECT_EQ(*states_answer, (serve::Outcome{0, "", ""})); // nothing heard yet
    EXPECT_GT(last - started, 15'000);                      // the upload was on the line
    EXPECT_LT(states_at, last);                             // answered during it
    EXPECT_LE(states_at - asked_at, 100);                   // within a few of the loop's turns
    EXPECT_LE(longest_gap, 100);                            // no participant waited long
}

// Every byte a client got, read without waiting; true once its answer (not a progress line) is
// in.
bool read_until_answer(int fd, std::string& got) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    if (got.empty() || got.back() != '\n') return false;
    const std::size_t start = got.rfind('\n', got.size() - 2);
    std::string error;
    const auto last =
        serve::parse_answer(got.substr(start == std::string::npos ? 0 : start + 1), error);
    return last && !last->progress;
}

// A client on a terminal sees the same progress line as the command run alone shows, rewritten
// in place and erased at the end; one that does not ask (an older cp290, a script) gets the
// answer line alone.
TEST(Loop, AClientOnATerminalSeesTheCommandsProgressAsAloneAndTheLineErased) {
    EventTable five = VACANT_TABLE();
    for (int slot = 0; slot < 5; ++slot) five[static_cast<std::size_t>(slot)] = full_table()[0];
    const std::vector<std::vector<std::string>> commands = {
        {"restore", "five.X10"}, // slots sent, from 0 of 5 to 5 of 5
        {"--fresh", "events"},   // the upload's bytes
    };
    for (const auto& argv : commands) {
        SCOPED_TRACE(argv.back());
        tool::test::ToolOnSim alone;
        alone.host.terminal = true;
        alone.host.memory_files.files["five.X10"] = ENCODE_EVENT_FILE(five);
        const tool::test::Outcome by_itself = alone.run(argv);
        ASSERT_EQ(by_itself.code, 0) << by_itself.err;
        ASSERT_NE(by_itself.err.find(" s left\033[K"), std::string::npos) << by_itself.err;

        LoopRig rig;
        rig.host.memory_files.files["five.X10"] = ENCODE_EVENT_FILE(five);
        rig.daemon->start();
        const int asks = rig.connect(argv, true);
        const int silent = rig.connect(argv);
        std::string asks_got, silent_got;
        bool asks_done = false, silent_done = false;
        rig.participant.each = [&](std::int64_t) {
            asks_done = asks_done || read_until_answer(asks, asks_got);
            silent_done = silent_done || read_until_answer(silent, silent_got);
        };
        rig.setup.stopped = [&] { return asks_done && silent_done; };
        EXPECT_EQ(serve::SERVE_LOOP(rig.setup), 0);
        ASSERT_TRUE(asks_done && silent_done);

        // The client's side, line by line as cp290 takes them.
        tool::test::FakeHost client_host;
        client_host.terminal = true;
        std::ostringstream out, err;
        tool::Tool client(client_host, out, err);
        std::optional<serve::Answer> answer;
        std::string error;
        std::size_t lines = 0, at = 0, end = 0;
        bool ended = false;
        while (!ended && (end = asks_got.find('\n', at)) != std::string::npos) {
            ++lines;
            ended = tool::TAKE_ANSWER_LINE(asks_got.substr(at, end - at), client, answer, error);
            at = end + 1;
        }
        ASSERT_TRUE(ended && answer) << error;
        EXPECT_EQ(at, asks_got.size()); // the answer came last
        EXPECT_GT(lines, 5u);
        EXPECT_EQ(answer->outcome.exit, 0);
        EXPECT_EQ(answer->outcome.out, by_itself.out);
        err << answer->outcome.err;
        EXPECT_EQ(err.str(), by_itself.err); // every line as alone, and "\r\033[K" last
        EXPECT_EQ(err.str().substr(err.str().size() - 4), "\r\033[K");

        std::string error_silent;
        const auto plain =
            serve::parse_answer(silent_got.substr(0, silent_got.size() - 1), error_silent);
        ASSERT_TRUE(plain) << silent_got;
        EXPECT_FALSE(plain->progress);
        EXPECT_EQ(std::count(silent_got.begin(), silent_got.end(), '\n'), 1) << silent_got;
        EXPECT_EQ(plain->outcome.out, by_itself.out);
    }
}

TEST(Loop, AStopDuringARestoreEndsItAfterTheExchangeOnTheLineAndSaysWhatWasDone) {
    LoopRig rig;
    rig.host.memory_files.files["full.X10"] = ENCODE_EVENT_FILE(full_table());
    rig.daemon->start();
    std::string saved;
    rig.daemon->on_save([&](const std::string& text, std::string&) {
        saved = text;
        return true;
    });
    const int restore = rig.connect({"restore", "full.X10"});
    const int later = rig.connect({"on", "A2"}); // waits its turn, which never comes
    std::string got, later_got;
    std::optional<serve::Outcome> answer, later_answer;
    std::int64_t stop_at = -1;
    rig.participant.each = [&](std::int64_t now) {
        if (stop_at < 0 && rig.daemon->on_line() && COUNT_DEFINED(rig.daemon->events()) >= 12)
            stop_at = now;
        if (!answer) answer = rig.answer_of(restore, got);
    };
    rig.setup.stopped = [&] { return stop_at >= 0 || answer; }; // (the restore ran whole)
    EXPECT_EQ(serve::SERVE_LOOP(rig.setup), 0);
    const std::int64_t stopped_in = rig.clock.monotonic_ms() - stop_at;

    answer = rig.answer_of(restore, got);
    later_answer = rig.answer_of(later, later_got);
    ASSERT_TRUE(answer) << got;
    const int stored = COUNT_DEFINED(rig.daemon->events());
    EXPECT_EQ(answer->exit, 1);
    EXPECT_EQ(answer->err, "cp290: the daemon is stopping: stopped after " +
                               std::to_string(stored) + " of 128 events\n");
    EXPECT_GE(stored, 12);
    EXPECT_LE(stored, 13);
    EXPECT_LT(stopped_in, 1000); // one exchange at most
    // The interface holds what the daemon says it does.
    int on_device = 0;
    for (int slot = 0; slot < EVENT_SLOTS; ++slot)
        on_device += rig.aux.device().event(slot).mode != 0 ? 1 : 0;
    EXPECT_EQ(on_device, stored);
    ASSERT_TRUE(later_answer);
    EXPECT_EQ(later_answer->exit, 75);
    EXPECT_EQ(rig.log.back(), "stopped; states saved, line closed");
    EXPECT_FALSE(saved.empty());
}

TEST(Loop, AFailingAcceptIsLoggedOnceAndTriedAgainAfterAPause) {
    LoopRig rig;
    rig.daemon->start();
    ASSERT_EQ(::write(rig.listen[1], "c", 1), 1); // a connection that cannot be accepted
    rig.accept_fault = [](std::string& why) {
        why = "cannot accept a client: Too many open files";
        return serve::ACCEPT_FAILED;
    };
    int turns = 0;
    rig.participant.each = [&](std::int64_t) {
        ++turns;
        rig.aux.let_time_pass(100);
    };
    rig.setup.stopped = [&] { return turns >= 50; }; // 5 s
    EXPECT_EQ(serve::SERVE_LOOP(rig.setup), 0);
    EXPECT_GE(rig.accepts, 4);
    EXPECT_LE(rig.accepts, 6);
    EXPECT_EQ(std::count_if(rig.log.begin(), rig.log.end(),
                            [](const std::string& l) {
                                return l.starts_with(std::string(serve::LOG_WARNING) +
                                                     "cannot accept");
                            }),
              1);
}

// A fault in one handler (a participant's service, a command's own code) is logged and answered;
// the loop goes on serving and ends with its stop as always.
TEST(Loop, AHandlersFailureIsLoggedAndTheLoopGoesOnToItsStop) {
    LoopRig rig;
    rig.daemon->start();
    rig.daemon->on_change([](const serve::StateChange&) { throw 42; }); // no std::exception
    const int on = rig.connect({"on", "A1"});
    int services = 0;
    std::string on_got, states_got;
    std::optional<serve::Outcome> on_answer, states_answer;
    int states = -1;
    rig.participant.each = [&](std::int64_t) {
        if (++services == 1) throw std::runtime_error("a participant's fault");
        if (!on_answer) on_answer = rig.answer_of(on, on_got);
        if (on_answer && states < 0) states = rig.connect({"states"});
        if (states >= 0 && !states_answer) states_answer = rig.answer_of(states, states_got);
    };
    rig.setup.stopped = [&] { return states_answer.has_value(); };
    EXPECT_EQ(serve::SERVE_LOOP(rig.setup), 0);
    ASSERT_TRUE(on_answer);
    EXPECT_EQ(on_answer->exit, serve::EXIT_INTERNAL) << on_answer->err;
    EXPECT_EQ(on_answer->err, "cp290: failed inside the daemon\n");
    EXPECT_TRUE(rig.aux.device().module('A', 1).on); // what it did before its fault stands
    ASSERT_TRUE(states_answer);
    EXPECT_EQ(states_answer->exit, 0);
    const auto logged = [&](const std::string& part) {
        return std::any_of(rig.log.begin(), rig.log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(logged("a participant failed: a participant's fault"));
    EXPECT_TRUE(logged("command (on A1) failed inside the daemon"));
    EXPECT_EQ(rig.log.back(), "stopped; states saved, line closed");
}

// The service manager's watchdog, fed by the loop itself on virtual time: a quarter of its period
// apart while the loop goes round, however often it wakes (a full upload wakes it every few ms)
// or however seldom (idle, nothing else bounds its wait); none while a participant's service is
// stuck (the loop does not go round for ten seconds), and one as soon as the loop goes round
// again.
TEST(Loop, TheWatchdogIsFedAQuarterPeriodApartWhileTheLoopGoesRoundAndNeverWhileItIsStuck) {
    LoopRig rig;
    load_full_table(rig.aux);
    rig.daemon->start();
    VirtualPoller poller(rig.aux);
    rig.setup.poller = &poller;
    rig.setup.idle_ms = 5'000;
    rig.participant.due = [] { return -1; };
    constexpr std::int64_t QUARTER = 1'000;
    std::vector<std::int64_t> pings;
    rig.setup.watchdog_ms = 4 * QUARTER;
    rig.setup.ping = [&] { pings.push_back(rig.aux.now()); };

    const std::int64_t began = rig.aux.now();
    const int events = rig.connect({"--json", "events"}); // about 17 s on the line
    std::string got;
    std::optional<serve::Outcome> answer;
    std::int64_t answered_at = -1, stuck_from = -1, stuck_until = -1;
    int busy_turns = 0;
    std::size_t pings_when_stuck = 0;
    rig.participant.each = [&](std::int64_t now) {
        if (rig.daemon->on_line()) ++busy_turns;
        if (!answer && (answer = rig.answer_of(events, got))) answered_at = now;
        if (answer && stuck_from < 0 && now >= answered_at + 3'000) {
            stuck_from = now;
            pings_when_stuck = pings.size();
            for (int second = 0; second < 10; ++second) rig.aux.let_time_pass(1'000); // blocked
            EXPECT_EQ(pings.size(), pings_when_stuck) << "a ping while the loop was stuck";
            stuck_until = rig.aux.now();
        }
    };
    rig.setup.stopped = [&] { return stuck_until >= 0 && rig.aux.now() >= stuck_until + 6'000; };
    EXPECT_EQ(serve::SERVE_LOOP(rig.setup), 0);

    ASSERT_TRUE(answer);
    EXPECT_EQ(nlohmann::json::parse(answer->out).size(), 128u);
    ASSERT_GT(answered_at - began, 15'000);
    ASSERT_GE(stuck_until, 0);
    ASSERT_GT(pings.size(), pings_when_stuck);
    EXPECT_EQ(pings.front(), began);                 // the first wake's
    EXPECT_EQ(pings[pings_when_stuck], stuck_until); // the stuck wake's own, once it returned
    for (std::size_t i = 1; i < pings.size(); ++i) {
        if (i == pings_when_stuck) continue; // across the stuck service
        SCOPED_TRACE("ping " + std::to_string(i) + " at " + std::to_string(pings[i]));
        EXPECT_GE(pings[i] - pings[i - 1], QUARTER);
        EXPECT_LT(pings[i] - pings[i - 1], QUARTER + 100);
    }
    EXPECT_GE(pings.back(), stuck_until + 5'000); // fed on after it, while idle
    // The loop went round far more often than it pinged during the upload.
    const auto pinged_during = std::count_if(
        pings.begin(), pings.end(), [&](std::int64_t t) { return t > began && t <= answered_at; });
    EXPECT_GE(pinged_during, 15);
    EXPECT_GT(busy_turns, 20 * pinged_during);
}

// The signals as flags on virtual time: the byte a signal's handler writes to the pipe wakes the
// loop at once (its idle wait is a minute), the pipe is emptied, SIGHUP's flag runs its handler
// once per raise, and the stop's ends the loop in that same wake.
TEST(Loop, ASignalsByteWakesTheLoopAtOnceItsFlagIsTakenOnceAndThePipeEmptied) {
    LoopRig rig;
    rig.daemon->start();
    VirtualPoller poller(rig.aux);
    rig.setup.poller = &poller;
    rig.setup.idle_ms = 60'000;
    rig.participant.due = [] { return -1; };
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_NONBLOCK | O_CLOEXEC), 0);
    rig.setup.wake_fd = wake[0];
    int drains = 0;
    rig.setup.drain_wake = [&] {
        ++drains;
        char bytes[16];
        while (::read(wake[0], bytes, sizeof bytes) > 0) {
        }
    };
    bool hup = false, term = false;
    std::vector<std::int64_t> reloads;
    rig.setup.signals.push_back(
        {[&] { return std::exchange(hup, false); }, [&] { reloads.push_back(rig.aux.now()); }});
    rig.setup.stopped = [&] { return term; };
    // As a signal's handler does: the flag, then a byte (twice before one wake: one reload).
    const auto raise = [&](bool& flag) {
        flag = true;
        EXPECT_EQ(::write(wake[1], "s", 1), 1);
    };
    int turns = 0;
    std::int64_t hup_at = -1, term_at = -1;
    rig.participant.each = [&](std::int64_t now) {
        ++turns;
        if (hup_at < 0 && now >= 1'000) {
            raise(hup);
            raise(hup);
            hup_at = now;
        } else if (hup_at >= 0 && term_at < 0 && !reloads.empty()) {
            raise(term);
            term_at = now;
        }
    };
    EXPECT_EQ(serve::SERVE_LOOP(rig.setup), 0);
    EXPECT_EQ(reloads, std::vector<std::int64_t>{hup_at}); // at once, and once
    EXPECT_EQ(rig.aux.now(), term_at);                     // the stop's wake ended it
    EXPECT_EQ(drains, 2);
    char left;
    EXPECT_EQ(::read(wake[0], &left, 1), -1); // emptied
    EXPECT_LT(turns, 10);                     // and the loop did not spin on it
    ::close(wake[0]);
    ::close(wake[1]);
}

} // namespace
} // namespace halvo::test
