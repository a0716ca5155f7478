// The daemon's loop on its real socket, on the simulated CP-290's clock: connections that send
// nothing are dropped CLIENT_REQUEST_MS after their accept, and past MOST_CLIENTS at once the
// next client is told busy (75) and closed, so that idle connections cannot use up the daemon's
// descriptors and hold every other client out.
#include "platform/posix/daemon/unix_socket.h"
#include "serve/sim_clock.h"
#include "support/scratch_folder.h"
#include "support/simulated_aux.h"
#include "tool/cli/command_table.h"
#include "tool/serve/clients.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/commands/serve_loop.h"
#include "tool/serve/log_priority.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace halvo::test {
namespace {

// Moves the daemon's (the device's) clock on from the loop's own thread, when the test asks.
struct TimeMover : serve::ServeParticipant {
    sim::SimulatedAux& aux;
    std::atomic<sim::Millis> asked{0};
    std::atomic<int> turns{0};
    explicit TimeMover(sim::SimulatedAux& a) : aux(a) {}
    void service(std::int64_t) override {
        if (const sim::Millis ms = asked.exchange(0); ms > 0) aux.let_time_pass(ms);
        ++turns;
    }
    // Returns once the loop has moved its clock and gone round once more.
    void let_pass(sim::Millis ms) {
        asked = ms;
        while (asked != 0) std::this_thread::yield();
        const int seen = turns;
        while (turns < seen + 2) std::this_thread::yield();
    }
};

// The loop, in a thread of its own, on a real socket in a scratch folder.
struct SocketLoop {
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false}};
    SimClock clock{aux};
    tool::test::FakeHost host;
    serve::ClientPlace place;
    std::unique_ptr<serve::Daemon> daemon;
    posix::SocketServer server;
    std::string path = SCRATCH_FOLDER("halvo-limits") + "/cp290.sock";
    TimeMover mover{aux};
    serve::LoopSetup setup;
    std::atomic<bool> stop{false};
    std::mutex log_lock;
    std::vector<std::string> log;
    std::thread loop;
    int code = -1;

    SocketLoop() {
        host.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
        host.environment["XDG_CONFIG_HOME"] = "/nonexistent-config-home";
        const auto to_log = [this](const std::string& l) {
            const std::lock_guard held(log_lock);
            log.push_back(l);
        };
        daemon = std::make_unique<serve::Daemon>(
            aux, clock,
            tool::SERVED_EXECUTOR(
                {tool::TOOL_COMMANDS(), tool::DAEMON_COMMANDS()}, host,
                [this]() -> const serve::StateTable& { return daemon->states(); }, place, {},
                &setup.progress),
            to_log);
        std::string error;
        EXPECT_TRUE(server.listen(path, error)) << error;
        setup.daemon = daemon.get();
        setup.clock = &clock;
        setup.listen_fd = server.fd();
        setup.line_fd = [] { return -1; };
        setup.stopped = [this] { return stop.load(); };
        setup.accept = [this](std::string& refused) {
            const int fd = server.accept(posix::own_uid(), refused);
            return fd == posix::SocketServer::FAILED ? serve::ACCEPT_FAILED : fd;
        };
        setup.log = to_log;
        setup.idle_ms = 5; // a short real wait: the limits are on the daemon's clock
        setup.participants = {&mover};
        daemon->start();
        loop = std::thread([this] { code = serve::SERVE_LOOP(setup); });
    }
    ~SocketLoop() { finish(); }
    // Stops the loop (as SIGTERM does) and returns its exit code.
    int finish() {
        stop = true;
        if (loop.joinable()) loop.join();
        return code;
    }

    // A connection that sends `bytes` and then nothing more.
    int connect(const std::string& bytes = {}) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        return fd;
    }
    // A client's command through the socket, as cp290 sends it.
    serve::Outcome run(const std::vector<std::string>& argv) const {
        std::string reply, error;
        bool none = false;
        const bool answered =
            posix::call_daemon(path, serve::encode_request(serve::RunRequest{argv, "", ""}), reply,
                               10'000, none, error);
        EXPECT_TRUE(answered) << error;
        auto answer = serve::parse_answer(reply, error);
        EXPECT_TRUE(answer) << error << ": " << reply;
        return answer ? answer->outcome : serve::Outcome{-1, "", error};
    }
};

// Whether the daemon has closed `fd` (its end read to the end, what it sent before dropped);
// waits at most 10 s of real time for it, as a bound on a broken loop, not as a measure.
bool closed_by_daemon(int fd) {
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    while (::poll(&p, 1, 10'000) == 1) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

bool open_yet(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

TEST(ClientLimits, SilentConnectionsHoldTheNextClientOutOnlyUntilTheirTimeIsUp) {
    SocketLoop rig;
    const std::string half = R"({"run": ["on", "A)"; // a request that never ends
    std::vector<int> idle;
    for (std::size_t i = 0; i + 1 < serve::MOST_CLIENTS; ++i) idle.push_back(rig.connect());
    idle.push_back(rig.connect(half));

    const serve::Outcome busy = rig.run({"on", "A1"});
    EXPECT_EQ(busy, (serve::Outcome{75, "",
                                    "cp290: the daemon serves 64 clients at once already; try "
                                    "again in a moment\n"}));

    // Just short of the time: still held, and the next still told busy.
    rig.mover.let_pass(serve::CLIENT_REQUEST_MS - 1);
    for (const int fd : idle) EXPECT_TRUE(open_yet(fd));
    EXPECT_EQ(rig.run({"on", "A1"}).exit, 75);

    // Then every one of them is dropped, and the next client served.
    rig.mover.let_pass(1);
    for (const int fd : idle) EXPECT_TRUE(closed_by_daemon(fd));
    const serve::Outcome on = rig.run({"on", "A1"});
    EXPECT_EQ(on.exit, 0) << on.err;
    EXPECT_EQ(on.err, "");

    for (const int fd : idle) ::close(fd);
    EXPECT_EQ(rig.finish(), 0);
    const std::lock_guard held(rig.log_lock);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(),
                         std::string(serve::LOG_WARNING) +
                             "64 clients at once; the next are told to try again"),
              1);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(),
                         std::string(serve::LOG_WARNING) +
                             "a client that sent no request within 5 s dropped"),
              64);
}

} // namespace
} // namespace halvo::test
