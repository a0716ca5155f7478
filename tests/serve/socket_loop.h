// The daemon's loop in a thread of its own, on a real socket in a scratch folder and on the
// simulated CP-290's clock (unpaced): the real handlers behind it, its clients real connections.
#pragma once

#include "platform/posix/daemon/unix_socket.h"
#include "serve/sim_clock.h"
#include "support/scratch_folder.h"
#include "support/simulated_aux.h"
#include "tool/cli/command_table.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/commands/serve_loop.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace halvo::test {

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

// The loop's setup for `daemon` on `server`'s socket, on `clock`, with no line of its own to
// watch (the simulated CP-290 answers in process), ended by `stop`.
inline void SOCKET_LOOP_SETUP(serve::LoopSetup& setup, serve::Daemon& daemon, serve::Clock& clock,
                              posix::SocketServer& server, const std::atomic<bool>& stop,
                              std::function<void(const std::string&)> log) {
    setup.daemon = &daemon;
    setup.clock = &clock;
    setup.listen_fd = server.fd();
    setup.line_fd = [] { return -1; };
    setup.stopped = [&stop] { return stop.load(); };
    setup.accept = [&server](std::string& refused) {
        const int fd = server.accept(posix::own_uid(), refused);
        return fd == posix::SocketServer::FAILED ? serve::ACCEPT_FAILED : fd;
    };
    setup.log = std::move(log);
    setup.idle_ms = 5; // a short real wait: the limits are on the daemon's clock
}

// The loop, in a thread of its own, on a real socket in a scratch folder.
struct SocketLoop {
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false}};
    SimClock clock{aux};
    tool::test::FakeHost host;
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

    // `prepare`, when given, is the daemon's before its start (a kept schedule, a failing save),
    // and the commands then run with the daemon as their keeper (its status, its schedule).
    explicit SocketLoop(std::function<void(serve::Daemon&)> prepare = {}) {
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
                [this]() -> const serve::StateTable& { return daemon->states(); }, setup.place,
                prepare ? std::function<serve::Daemon*()>([this] { return daemon.get(); })
                        : std::function<serve::Daemon*()>(),
                &setup.progress),
            to_log);
        std::string error;
        EXPECT_TRUE(server.listen(path, error)) << error;
        SOCKET_LOOP_SETUP(setup, *daemon, clock, server, stop, to_log);
        setup.participants = {&mover};
        if (prepare) prepare(*daemon);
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
    serve::Outcome run(const std::vector<std::string>& argv,
                       std::optional<serve::Environment> env = std::nullopt) const {
        std::string reply, error;
        bool none = false;
        const serve::RunRequest request{argv, "", "", false, std::move(env)};
        const bool answered =
            posix::call_daemon(path, serve::encode_request(request), reply, 10'000, none, error);
        EXPECT_TRUE(answered) << error;
        auto answer = serve::parse_answer(reply, error);
        EXPECT_TRUE(answer) << error << ": " << reply;
        return answer ? answer->outcome : serve::Outcome{-1, "", error};
    }
};

} // namespace halvo::test
