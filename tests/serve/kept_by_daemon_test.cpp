// What a command may not change under a daemon that keeps it: the clock held to the daemon's
// local time, and the slots its schedule owns. Through the command code on a host that says
// what the daemon keeps, through the daemon itself, and through its real socket.
#include "platform/posix/daemon/unix_socket.h"
#include "serve/keeper_fixture.h"
#include "support/scratch_folder.h"
#include "tool/serve/clients.h"

#include <sys/socket.h>
#include <thread>

namespace halvo::test {
namespace {

// Both answers start empty, which the commands take as no daemon keeping anything; a test fills
// one in, or resets it, between two runs to change sides.
struct KeepingHost : tool::test::FakeHost {
    std::optional<int> clock_offset;
    std::optional<tool::ScheduleFacts> schedule;
    std::optional<int> kept_clock() override { return clock_offset; }
    std::optional<tool::ScheduleFacts> kept_schedule() override { return schedule; }
};

// No daemon runs here: the command code talks straight to the simulated interface, and what the
// daemon keeps comes only from host_'s two answers.
class UnderADaemon : public testing::Test {
  protected:
    UnderADaemon() {
        host_.device = &aux_;
        host_.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
        host_.environment["XDG_CONFIG_HOME"] = "/nonexistent-config-home";
        // Empty is enough: the slots and line numbers in the refusals come from the ScheduleFacts
        // a test sets, not from this text.
        host_.memory_files.files["house.schedule"] = {};
        const std::string other = "0 normal Mon 07:00 A1 on\n";
        host_.memory_files.files["other.schedule"] = Bytes(other.begin(), other.end());
    }
    // The streams are new for each call, so an outcome holds one command's text, while aux_ and
    // host_ carry over: a later run in a test sees what an earlier one did to the interface.
    tool::test::Outcome run(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        tool::test::Outcome o;
        o.code = tool::RUN_CP290(args, {tool::TOOL_COMMANDS(), tool::SCHEDULE_COMMANDS()}, host_,
                                 out, err);
        o.out = out.str();
        o.err = err.str();
        return o;
    }
    // Declared before host_, which holds a pointer to it, so it is destroyed after host_.
    sim::SimulatedAux aux_{sim::Cp290Options{.paced = false, .power_line_ms = 20}};
    KeepingHost host_;
};

TEST_F(UnderADaemon, SetclockLeavesTheClockToTheDaemonThatKeepsIt) {
    host_.clock_offset = 60;
    // 540 minutes against the daemon's 60, so the UTC+01:00 expected below cannot have come from
    // the client's zone.
    host_.utc_offset = 9 * 60; // the client's own zone: Asia/Tokyo
    const auto plain = run({"setclock"});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, "the daemon (cp290 serve) keeps the interface's clock at its own local "
                         "time, UTC+01:00: nothing set\n");
    // A time given by hand is refused with a usage error, where the plain setclock above ends with
    // 0: the daemon already does what that one asks for.
    const auto given = run({"setclock", "Tue", "16:34"});
    EXPECT_EQ(given.code, tool::EXIT_USAGE);
    EXPECT_EQ(given.err, "cp290: the daemon (cp290 serve) keeps the interface's clock at its own "
                         "local time, UTC+01:00 and would set it back: nothing set; 'cp290 "
                         "setclock --check' compares\n");
    // written() covers the test from its start, so this has to stand before --check, which needs
    // the interface's own clock to compare.
    EXPECT_TRUE(aux_.written().empty()) << "nothing sent";
    // --check compares as ever; with no daemon that keeps it, setclock sets.
    EXPECT_EQ(run({"setclock", "--check"}).code, tool::EXIT_DIFFERS);
    // The same command that was refused above now goes through, and hour 16 on the device shows it
    // arrived.
    host_.clock_offset.reset();
    EXPECT_EQ(run({"setclock", "Tue", "16:34"}).code, 0);
    EXPECT_EQ(aux_.device().clock().hour, 16);
}

TEST_F(UnderADaemon, TheSlotsOfTheKeptScheduleAreRefusedNamingTheirLinesAndOthersAreNot) {
    // Each pair is a slot and its line in the file: {30, 4} becomes "slot 30" and
    // "house.schedule:4" in the refusal.
    host_.schedule = tool::ScheduleFacts{
        "house.schedule", "2026-12-22T00:00:01+00:00", std::nullopt, {{3, 1}, {30, 4}, {31, 5}}};
    const std::string tail = "; change the file (it is applied when it changes), or use a slot "
                             "outside it\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // One owned slot refuses the whole command: "clear 3 12 31" names 3 and 31, and slot 12, which
    // is free, is not cleared either.
    const std::vector<Case> refused = {
        {{"event", "set", "30", "normal", "Mon-Fri", "06:45", "A4", "on"},
         "cp290: event set: slot 30 is the schedule's that the daemon keeps (house.schedule:4)" +
             tail},
        {{"event", "clear", "3", "12", "31"},
         "cp290: event clear: slots 3, 31 are the schedule's that the daemon keeps "
         "(house.schedule:1, house.schedule:5)" +
             tail},
        {{"event", "clear", "--all", "--yes"},
         "cp290: event clear --all: slots 3, 30, 31 are the schedule's that the daemon keeps "
         "(house.schedule:1, house.schedule:4, house.schedule:5)" +
             tail},
        {{"schedule", "apply", "other.schedule"},
         "cp290: schedule apply: the daemon (cp290 serve) keeps the interface to the schedule "
         "house.schedule and would undo another at its next apply: nothing sent; change that "
         "file (it is applied when it changes), or try this one with --dry-run\n"},
    };
    for (const Case& c : refused) {
        const auto o = run(c.args);
        EXPECT_EQ(o.code, tool::EXIT_USAGE) << c.args[1];
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_TRUE(aux_.written().empty()) << "nothing sent";

    // The kept file itself: the daemon applies it; a slot outside the schedule is the client's.
    const auto same = run({"schedule", "apply", "house.schedule"});
    EXPECT_EQ(same.code, 0);
    EXPECT_EQ(same.out, "the daemon (cp290 serve) keeps the interface to house.schedule and "
                        "applies it itself (last at 2026-12-22T00:00:01+00:00): nothing sent\n");
    EXPECT_TRUE(aux_.written().empty());
    EXPECT_EQ(run({"schedule", "apply", "other.schedule", "--dry-run"}).code, 0);
    // Slot 32 lies just past the schedule's last, 31, and is the first thing here that reaches the
    // interface; the checks for nothing sent must stay above it.
    EXPECT_EQ(run({"event", "set", "32", "normal", "Mon-Fri", "06:45", "A4", "on"}).code, 0);
    EXPECT_FALSE(aux_.device().event(32).vacant());
}

// Through the daemon that keeps the clock: a client's setclock sends nothing.
TEST_F(KeeperTest, ADaemonThatKeepsTheClockSetsNoneOfAClientsOwn) {
    clock_.offset = [](std::int64_t) { return 60; };
    sim::DeviceMemory memory;
    // Milliseconds since Monday 00:00: 10:00 UTC plus the 60 minutes of offset is 39,600 s, so the
    // interface starts out right.
    memory.clock_ms = (10 * 3600 + 60 * 60) * 1000; // Monday 11:00, local time
    load(memory);
    start({.verify_at = std::nullopt, .keep_clock = true});
    // Taken after start(), so that whatever the daemon sends at its open is not counted against
    // the client.
    const std::size_t from = device_log_.size();
    const serve::Outcome o = run({"setclock", "Sun", "03:00"});
    EXPECT_EQ(o.exit, tool::EXIT_USAGE);
    EXPECT_NE(o.err.find("keeps the interface's clock at its own local time, UTC+00:00"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(count("command 2", from), 0);
}

// The daemon's time is the simulated interface's own, so the two cannot drift apart: at now() =
// 5000 the Unix time is 1,767,000,005. It keeps a reference, so the interface must outlive it.
struct AuxClock : serve::Clock {
    sim::SimulatedAux& aux;
    explicit AuxClock(sim::SimulatedAux& a) : aux(a) {}
    std::int64_t monotonic_ms() override { return aux.now(); }
    std::int64_t unix_seconds() override { return 1'767'000'000 + aux.now() / 1000; }
};

// The real socket: a client in Asia/Tokyo asks a daemon in UTC+01:00 that keeps the clock.
TEST(KeptBySocket, AClientInAnotherZoneIsToldTheClockIsTheDaemons) {
    const std::string dir = SCRATCH_FOLDER("halvo-kept");
    const std::string path = dir + "/cp290.sock";
    sim::SimulatedAux served(sim::Cp290Options{.paced = false});
    AuxClock clock(served);
    tool::test::FakeHost host;
    host.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
    host.environment["XDG_CONFIG_HOME"] = "/nonexistent-config-home";
    host.utc_offset = 60;
    serve::ClientPlace place;
    // The executor needs the daemon's states and the daemon needs the executor, so the lambda
    // captures this pointer by reference; it must be set before the first command reads through
    // it.
    const serve::StateTable* states = nullptr;
    serve::Daemon daemon(served, clock,
                         tool::SERVED_EXECUTOR(
                             {tool::TOOL_COMMANDS()}, host,
                             [&]() -> const serve::StateTable& { return *states; }, place, {},
                             nullptr, true),
                         [](const std::string&) {});
    states = &daemon.states();
    daemon.start();
    const std::size_t before = served.written().size();

    posix::SocketServer server;
    std::string error;
    // Listening before the thread starts means the client finds the socket there, and a failed
    // assertion returns while there is no thread to join.
    ASSERT_TRUE(server.listen(path, error)) << error;
    // Serves a single client by hand. Until the join, only this thread works the daemon.
    std::thread serving([&] {
        serve::Clients clients(daemon, "", place, [](const std::string&) {});
        int c = -1;
        for (std::string why; (c = server.accept(posix::own_uid(), why)) < 0;) ::usleep(1000);
        clients.opened(c, 0);
        char buffer[512];
        // The reply is looked for before each read, since another read would block on a client
        // that is itself waiting. A request may come in pieces; after each one the queue is run
        // until empty.
        for (ssize_t n; clients.pending(c).empty() && (n = ::read(c, buffer, sizeof buffer)) > 0;) {
            clients.received(c, std::string_view(buffer, static_cast<std::size_t>(n)), 0);
            while (daemon.queued() > 0) daemon.turn(0);
        }
        const std::string_view reply = clients.pending(c);
        // MSG_NOSIGNAL turns a client that has gone into an error instead of a SIGPIPE that ends
        // the test; the -1 is then passed on as 0, not cast to a huge size.
        const ssize_t sent = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        clients.sent(c, sent > 0 ? static_cast<std::size_t>(sent) : 0, 0);
        for (const int done : clients.finished(0)) ::close(done);
    });
    std::string reply;
    bool no_daemon = false;
    serve::RunRequest request{
        {"setclock"}, "", "", false, serve::Environment{{"TZ", "Asia/Tokyo"}}};
    // Kept in a variable and asserted only after the join: an assertion returning earlier would
    // destroy a joinable thread, which terminates the program.
    const bool called =
        posix::call_daemon(path, serve::encode_request(request), reply, 5000, no_daemon, error);
    serving.join();
    ASSERT_TRUE(called) << error;
    const auto got = serve::parse_answer(reply, error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->outcome,
              (serve::Outcome{0,
                              "the daemon (cp290 serve) keeps the interface's clock at its own "
                              "local time, UTC+01:00: nothing set\n",
                              ""}));
    // Compared with the size after start(), and read after the join, so the serving thread is no
    // longer writing.
    EXPECT_EQ(served.written().size(), before) << "nothing sent to the interface";
    ::unlink(path.c_str());
}

} // namespace
} // namespace halvo::test
