// The daemon's socket, real: its mode, a cp290 command through it, run by the real handlers on
// the in-process device, with the same bytes at the device and the same answer as without the
// daemon, and a client of another user refused.
#include "platform/posix/unix_socket.h"
#include "support/simulated_aux.h"
#include "tool/serve/clients.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    std::string folder;
    serve::Clients clients(daemon, "", folder, [](const std::string&) {});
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
    char dir[] = "/tmp/halvo-socket-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/cp290.sock";

    tool::test::ToolOnSim alone;
    const tool::test::Outcome by_itself = alone.run({"on", "A3,5"});
    ASSERT_EQ(by_itself.code, 0) << by_itself.err;

    sim::SimulatedAux served(sim::Cp290Options{.paced = false});
    std::string error;
    AuxClock clock(served);
    tool::test::FakeHost host = alone.host; // the same environment
    std::string folder;
    const serve::StateTable* states = nullptr;
    serve::Daemon daemon(served, clock,
                         tool::SERVED_EXECUTOR(
                             {tool::TOOL_COMMANDS()}, host,
                             [&]() -> const serve::StateTable& { return *states; }, folder),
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
        ::chmod(dir, 0711);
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
    ::rmdir(dir);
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
    std::string folder;
    const serve::StateTable* states = nullptr;
    std::vector<std::string> log;
    serve::Daemon daemon(tool.aux, clock,
                         tool::SERVED_EXECUTOR(
                             {tool::TOOL_COMMANDS()}, tool.host,
                             [&]() -> const serve::StateTable& { return *states; }, folder),
                         [](const std::string&) {});
    states = &daemon.states();
    daemon.start();
    serve::Clients clients(daemon, "", folder, [&](const std::string& l) { log.push_back(l); });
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
              std::vector<std::string>{"a client that did not read its answer for 10 s dropped"});
    EXPECT_TRUE(clients.ids().empty());
}

} // namespace
} // namespace halvo::test

namespace halvo::test {
namespace {

// Two daemons started together: the lock beside the socket lets one listen, also before any
// socket exists to probe; and a daemon that ends removes only the socket it made.
TEST(Socket, OneDaemonListensAndEachRemovesOnlyItsOwnSocket) {
    char dir[] = "/tmp/halvo-socket-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/cp290.sock";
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
    ::rmdir(dir);
}

} // namespace
} // namespace halvo::test
