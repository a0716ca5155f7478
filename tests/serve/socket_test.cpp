// The daemon's socket, real: its mode, a cp290 command through it, run by the real handlers on
// the in-process device, with the same bytes at the device and the same answer as without the
// daemon, and a client of another user refused.
#include "platform/posix/daemon/unix_socket.h"
#include "support/scratch_folder.h"
#include "support/simulated_aux.h"
#include "tool/serve/clients.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/log_priority.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>

#include <grp.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace halvo::test {
namespace {

struct AuxClock : serve::Clock {
    sim::SimulatedAux& aux;
    explicit AuxClock(sim::SimulatedAux& a) : aux(a) {}
    std::int64_t monotonic_ms() override { return aux.now(); }
    std::int64_t unix_seconds() override { return aux.now() / 1000; }
};

// Answers `count` connections as the daemon's loop does: each connection's bytes to the
// clients' reader, the daemon's turns until its answer is out, the answer sent back.
void answer(posix::SocketServer& server, serve::Daemon& daemon, int count,
            std::vector<std::string>& refused) {
    serve::ClientPlace place;
    serve::Clients clients(daemon, "", place, [](const std::string&) {});
    for (int answered = 0; answered < count;) {
        std::string why;
        const int c = server.accept(posix::own_uid(), why);
        if (c < 0) {
            if (!why.empty()) refused.push_back(why), ++answered;
            ::usleep(1000);
            continue;
        }
        clients.opened(c, 0);
        char buffer[256];
        for (ssize_t n; clients.pending(c).empty() && (n = ::read(c, buffer, sizeof buffer)) > 0;) {
            clients.received(c, std::string_view(buffer, static_cast<std::size_t>(n)), 0);
            while (daemon.queued() > 0) daemon.turn(0);
        }
        const std::string_view reply = clients.pending(c);
        const ssize_t sent = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        clients.sent(c, sent > 0 ? static_cast<std::size_t>(sent) : 0, 0);
        for (const int done : clients.finished(0)) ::close(done);
        ++answered;
    }
}

TEST(Socket, ACommandThroughTheDaemonSendsTheSameBytesAndAnotherUserIsRefused) {
    const std::string dir = SCRATCH_FOLDER("halvo-socket");
    const std::string path = dir + "/cp290.sock";

    tool::test::ToolOnSim alone;
    const tool::test::Outcome by_itself = alone.run({"on", "A3,5"});
    ASSERT_EQ(by_itself.code, 0) << by_itself.err;

    sim::SimulatedAux served(sim::Cp290Options{.paced = false});
    std::string error;
    AuxClock clock(served);
    tool::test::FakeHost host = alone.host; // the same environment
    serve::ClientPlace place;
    const serve::StateTable* states = nullptr;
    serve::Daemon daemon(served, clock,
                         tool::SERVED_EXECUTOR(
                             {tool::TOOL_COMMANDS()}, host,
                             [&]() -> const serve::StateTable& { return *states; }, place),
                         [](const std::string&) {});
    states = &daemon.states();
    daemon.start();
    const std::size_t before = served.written().size(); // the daemon's own status and upload

    posix::SocketServer server;
    ASSERT_TRUE(server.listen(path, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    posix::SocketServer second;
    EXPECT_FALSE(second.listen(path, error));
    EXPECT_NE(error.find("already serves"), std::string::npos);

    const bool as_root = ::geteuid() == 0;
    std::vector<std::string> refused;
    // The second server was refused by the lock beside the socket, before any probe.
    std::thread serving([&] { answer(server, daemon, as_root ? 3 : 2, refused); });

    std::string reply;
    bool no_daemon = false;
    ASSERT_TRUE(posix::call_daemon(path,
                                   serve::encode_request(serve::RunRequest{{"on", "A3,5"}, "", ""}),
                                   reply, 5000, no_daemon, error))
        << error;
    auto got = serve::parse_answer(reply, error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->outcome, (serve::Outcome{0, by_itself.out, by_itself.err}));
    ASSERT_TRUE(posix::call_daemon(path, "{\"run\": 5}\n", reply, 5000, no_daemon, error));
    EXPECT_EQ(serve::parse_answer(reply, error)->outcome.exit, 2);

    if (as_root) {
        // A client of user nobody: the daemon closes it before reading a byte.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            std::string r, e;
            bool none = false;
            // The socket is 0600: the connect itself is refused; if it were not, the answer is.
            const bool answered =
                posix::call_daemon(path, "{\"run\": [\"on\", \"A1\"]}\n", r, 2000, none, e);
            ::_exit(answered ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The 0600 mode already keeps it out; the uid check is proved through a looser socket.
        // The folders above it are the test's own: nobody may pass through them too.
        const std::filesystem::path scratch = dir;
        ::chmod(scratch.parent_path().parent_path().c_str(), 0711);
        ::chmod(scratch.parent_path().c_str(), 0711);
        ::chmod(dir.c_str(), 0711);
        ::chmod(path.c_str(), 0666);
        const pid_t again = ::fork();
        if (again == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            std::string r, e;
            bool none = false;
            ::_exit(posix::call_daemon(path, "{\"run\": [\"on\", \"A1\"]}\n", r, 2000, none, e)
                        ? 1
                        : 0);
        }
        ::waitpid(again, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    serving.join();
    if (as_root) {
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0], "a client of user id 65534 refused");
    }
    const std::vector<std::uint8_t> by_daemon(served.written().begin() + before,
                                              served.written().end());
    EXPECT_EQ(by_daemon, alone.aux.written());
    EXPECT_TRUE(served.device().module('A', 5).on);
    EXPECT_TRUE(posix::call_daemon(path, "x\n", reply, 100, no_daemon, error) == false);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

// A client of user nobody, in `group` or not, connecting to `path`: 0 when its connection was
// answered, 1 when it was refused or closed unanswered.
int client_as_nobody(const std::string& path, gid_t group, bool member) {
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t groups[] = {group};
        if (::setgroups(member ? 1 : 0, groups) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0)
            ::_exit(3);
        std::string r, e;
        bool none = false;
        ::_exit(posix::call_daemon(path, "{\"run\": [\"on\", \"A1\"]}\n", r, 5000, none, e) ? 0
                                                                                            : 1);
    }
    return child;
}

// Where the daemon listens and where a client looks: the unit's folder for a daemon under a
// system unit; for a client its own daemon's socket first, else the system service's, in a
// folder only its owner may change.
TEST(Socket, TheDaemonUnderASystemUnitListensInItsFolderAndClientsFindIt) {
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string unit = runtime + "/unit";
    ASSERT_EQ(::mkdir(unit.c_str(), 0750), 0);
    ::setenv("RUNTIME_DIRECTORY", unit.c_str(), 1);
    std::string path, error;
    ASSERT_TRUE(posix::daemon_socket_path(path, error, true)) << error;
    EXPECT_EQ(path, unit + "/cp290.sock");
    std::string client;
    EXPECT_FALSE(posix::daemon_socket_path(client, error)); // no folder of the user's own yet
    ::unsetenv("RUNTIME_DIRECTORY");

    ::setenv("HALVO_SYSTEM_RUNTIME_DIR", unit.c_str(), 1);
    EXPECT_FALSE(posix::daemon_socket_path(client, error)); // no daemon in it either
    posix::SocketServer system;
    ASSERT_TRUE(system.listen(path, error)) << error;
    ASSERT_TRUE(posix::daemon_socket_path(client, error)) << error;
    EXPECT_EQ(client, path);
    ::chmod(unit.c_str(), 0757); // one that others may change is not trusted
    EXPECT_FALSE(posix::daemon_socket_path(client, error));
    ::chmod(unit.c_str(), 0750);

    // The user's own daemon, once it serves, comes first.
    std::string own;
    ASSERT_TRUE(posix::daemon_socket_path(own, error, true)) << error;
    EXPECT_EQ(own, runtime + "/halvo/cp290.sock");
    ASSERT_TRUE(posix::daemon_socket_path(client, error)) << error;
    EXPECT_EQ(client, path); // its folder alone is no daemon
    posix::SocketServer users;
    ASSERT_TRUE(users.listen(own, error)) << error;
    ASSERT_TRUE(posix::daemon_socket_path(client, error)) << error;
    EXPECT_EQ(client, own);
}

// The server's next connection from `child`, or -1: refused (the reason in `refused`), or the
// child ended without one (its status in `status`).
int next_client(posix::SocketServer& server, pid_t child, std::string& refused, int& status) {
    for (;;) {
        refused.clear();
        const int c = server.accept(0, refused);
        if (c >= 0 || !refused.empty()) return c;
        if (::waitpid(child, &status, WNOHANG) == child) {
            const int last = server.accept(0, refused);
            if (last >= 0) ::close(last);
            return -1;
        }
        ::usleep(1000);
    }
}

// The system service's folder (0750, of the halvo group): its group's members are let in, and no
// one else, by the socket's mode and by the check on each connection.
TEST(Socket, AFolderOfTheServiceLetsItsGroupInAndNoOneElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run clients as other users";
    const gid_t group = 4242;
    const std::string dir = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/service";
    ASSERT_EQ(::mkdir(dir.c_str(), 0750), 0);
    ASSERT_EQ(::chown(dir.c_str(), 0, group), 0);
    const std::filesystem::path runtime = std::getenv("XDG_RUNTIME_DIR");
    ::chmod(runtime.parent_path().c_str(), 0755); // the test's own folders, for user nobody
    ::chmod(runtime.c_str(), 0755);
    const std::string path = dir + "/cp290.sock";
    posix::SocketServer server;
    std::string error;
    ASSERT_TRUE(server.listen(path, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, group);

    // A member: accepted and answered.
    pid_t child = client_as_nobody(path, group, true);
    std::string refused;
    int status = 0;
    const int c = next_client(server, child, refused, status);
    ASSERT_GE(c, 0) << refused << " " << status;
    (void)!::write(c, "{}\n", 3);
    ::close(c);
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Not a member: the folder keeps it out; through a looser folder and socket, the check does.
    child = client_as_nobody(path, group, false);
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    ::chmod(dir.c_str(), 0755);
    ::chmod(path.c_str(), 0666);
    child = client_as_nobody(path, group, false);
    EXPECT_LT(next_client(server, child, refused, status), 0);
    EXPECT_EQ(refused, "a client of user id 65534 refused");
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

} // namespace
} // namespace halvo::test

namespace halvo::test {
namespace {

// A client that takes none of its answer holds nothing up: the next client is answered, and the
// one that does not read is dropped once CLIENT_STALL_MS passed without its taking a byte.
TEST(Socket, AClientThatDoesNotReadIsDroppedAndTheOthersAreAnswered) {
    tool::test::ToolOnSim tool;
    AuxClock clock(tool.aux);
    serve::ClientPlace place;
    const serve::StateTable* states = nullptr;
    std::vector<std::string> log;
    serve::Daemon daemon(tool.aux, clock,
                         tool::SERVED_EXECUTOR(
                             {tool::TOOL_COMMANDS()}, tool.host,
                             [&]() -> const serve::StateTable& { return *states; }, place),
                         [](const std::string&) {});
    states = &daemon.states();
    daemon.start();
    serve::Clients clients(daemon, "", place, [&](const std::string& l) { log.push_back(l); });
    const std::string on = serve::encode_request(serve::RunRequest{{"on", "A2"}, "", ""});
    clients.opened(1, 0);
    clients.opened(2, 0);
    clients.received(1, on, 0);
    clients.received(2, on, 0);
    while (daemon.queued() > 0) daemon.turn(0);
    const std::string expected = serve::encode_outcome({0, tool.run({"on", "A2"}).out, ""});
    EXPECT_EQ(clients.pending(1), expected);
    ASSERT_EQ(clients.pending(2), expected);
    clients.sent(2, 5, 100); // a reader that takes its answer in pieces
    clients.sent(2, expected.size() - 5, 200);
    EXPECT_EQ(clients.finished(200), std::vector<int>{2});
    EXPECT_TRUE(clients.finished(serve::CLIENT_STALL_MS - 1).empty());
    EXPECT_EQ(clients.finished(serve::CLIENT_STALL_MS), std::vector<int>{1});
    EXPECT_EQ(log,
              std::vector<std::string>{std::string(serve::LOG_WARNING) +
                                       "a client that did not read its answer for 10 s dropped"});
    EXPECT_TRUE(clients.ids().empty());
}

// cp290's side of a served command on the real socket, against a daemon played by the test: the
// progress lines are shown as they come (in whatever pieces the socket gives them) and the line
// erased before the output; a daemon older than progress lines, which refuses the key, is asked
// again without it.
TEST(Socket, TheClientShowsTheDaemonsProgressLinesAndAsksAnOlderDaemonAgainWithout) {
    std::string path, error;
    ASSERT_TRUE(posix::daemon_socket_path(path, error, true, "")) << error;
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "an older daemon" : "a daemon that sends progress");
        posix::SocketServer server;
        ASSERT_TRUE(server.listen(path, error)) << error;
        std::vector<std::string> requests;
        std::thread daemon([&] {
            for (std::size_t answered = 0; answered < (older ? 2u : 1u);) {
                std::string why;
                const int c = server.accept(posix::own_uid(), why);
                if (c < 0) {
                    ::usleep(1000);
                    continue;
                }
                std::string request;
                char byte = 0;
                while (request.find('\n') == std::string::npos && ::read(c, &byte, 1) == 1)
                    request += byte;
                requests.push_back(request);
                const bool asks = request.find("\"progress\":true") != std::string::npos;
                std::string reply;
                if (older && asks)
                    reply = serve::encode_outcome(
                        {2, "", "cp290: " + std::string(serve::REQUEST_FORMS) + "\n"});
                else if (asks)
                    reply = serve::encode_progress("1 of 2 slots, 1 s left") +
                            serve::encode_progress("2 of 2 slots, 0 s left") +
                            serve::encode_progress("") + serve::encode_outcome({0, "done\n", ""});
                else
                    reply = serve::encode_outcome({0, "done\n", ""});
                for (std::size_t at = 0; at < reply.size(); at += 7) // in pieces
                    (void)!::send(c, reply.data() + at, std::min<std::size_t>(7, reply.size() - at),
                                  MSG_NOSIGNAL);
                ::close(c);
                ++answered;
            }
        });
        tool::test::FakeHost host;
        host.terminal = true;
        host.environment["CP290_DEVICE"] = "/dev/ttyUSB0";
        std::ostringstream out, err;
        tool::Tool client(host, out, err);
        const auto code = tool::ROUTE_TO_DAEMON("restore", {"restore", "two.X10"}, client);
        daemon.join();
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(out.str(), "done\n");
        EXPECT_EQ(err.str(), older ? ""
                                   : "\rcp290: 1 of 2 slots, 1 s left\033[K"
                                     "\rcp290: 2 of 2 slots, 0 s left\033[K\r\033[K");
        ASSERT_EQ(requests.size(), older ? 2u : 1u);
        EXPECT_NE(requests.front().find("\"progress\":true"), std::string::npos);
        if (older) {
            EXPECT_EQ(requests.back().find("\"progress\""), std::string::npos);
        }
    }
}

} // namespace
} // namespace halvo::test

namespace halvo::test {
namespace {

// Two daemons started together: the lock beside the socket lets one listen, also before any
// socket exists to probe; and a daemon that ends removes only the socket it made.
TEST(Socket, OneDaemonListensAndEachRemovesOnlyItsOwnSocket) {
    const std::string dir = SCRATCH_FOLDER("halvo-socket");
    const std::string path = dir + "/cp290.sock";
    std::string error;
    {
        // Another daemon holds the lock and has not made its socket yet.
        const int held = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        posix::SocketServer late;
        EXPECT_FALSE(late.listen(path, error));
        EXPECT_EQ(error, "a daemon already serves on " + path);
        ::close(held);
    }
    auto first = std::make_unique<posix::SocketServer>();
    ASSERT_TRUE(first->listen(path, error)) << error;
    // Its socket file replaced by another's (one that found none to probe, in the old way).
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    first.reset();
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << "the other's socket was removed";
    ::close(other);
    ::unlink(path.c_str());
    ::unlink((path + ".lock").c_str());
    ::rmdir(dir.c_str());
}

} // namespace
} // namespace halvo::test
