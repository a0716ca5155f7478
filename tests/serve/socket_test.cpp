// The daemon's socket, real: its mode, a command through it to the in-process device with the
// same bytes at the device as without the daemon, and a client of another user refused.
#include "platform/posix/unix_socket.h"
#include "support/simulated_aux.h"
#include "tool/client/client.h"
#include "tool/client/units.h"
#include "tool/serve/daemon.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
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

serve::Outcome on_off(const std::vector<std::string>& argv, const serve::LineFor& line) {
    tool::Client client(line());
    for (const tool::Target& t : tool::PARSE_UNITS(argv.at(1), nullptr))
        client.direct(t.housecode, t.units, argv[0] == "on" ? FUNCTION_ON : FUNCTION_OFF);
    return serve::Outcome{0, argv[0] + " " + argv[1] + "\n", ""};
}

// Answers `count` connections: each request line into the daemon's queue, its outcome back.
void answer(posix::SocketServer& server, serve::Daemon& daemon, int count,
            std::vector<std::string>& refused) {
    for (int answered = 0; answered < count;) {
        std::string why;
        const int c = server.accept(posix::own_uid(), why);
        if (c < 0) {
            if (!why.empty()) refused.push_back(why), ++answered;
            ::usleep(1000);
            continue;
        }
        std::string line;
        char ch;
        while (::read(c, &ch, 1) == 1 && ch != '\n') line += ch;
        std::string error, reply;
        const auto request = serve::parse_request(line, error);
        if (!request) {
            reply = serve::encode_outcome({2, "", "cp290: " + error + "\n"});
        } else {
            daemon.submit(std::get<serve::RunRequest>(*request).argv, 0,
                          [&](const serve::Outcome& o) { reply = serve::encode_outcome(o); });
            while (reply.empty()) daemon.turn(0);
        }
        (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
        ++answered;
    }
}

TEST(Socket, ACommandThroughTheDaemonSendsTheSameBytesAndAnotherUserIsRefused) {
    char dir[] = "/tmp/halvo-socket-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/cp290.sock";

    sim::Cp290Options options;
    options.paced = false;
    sim::SimulatedAux alone(options), served(options);
    std::string error;
    ASSERT_TRUE(alone.open("AUX", error));
    on_off({"on", "A3,5"}, [&]() -> AuxDevice& { return alone; });

    AuxClock clock(served);
    serve::Daemon daemon(served, clock, on_off, [](const std::string&) {});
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
    // The second server's probe is the first connection.
    std::thread serving([&] { answer(server, daemon, as_root ? 4 : 3, refused); });

    std::string reply;
    bool no_daemon = false;
    ASSERT_TRUE(posix::call_daemon(path,
                                   serve::encode_request(serve::RunRequest{{"on", "A3,5"}, "", ""}),
                                   reply, 5000, no_daemon, error))
        << error;
    auto got = serve::parse_answer(reply, error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->outcome, (serve::Outcome{0, "on A3,5\n", ""}));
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
    EXPECT_EQ(by_daemon, alone.written());
    EXPECT_TRUE(served.device().module('A', 5).on);
    EXPECT_TRUE(posix::call_daemon(path, "x\n", reply, 100, no_daemon, error) == false);
    ::unlink(path.c_str());
    ::rmdir(dir);
}

} // namespace
} // namespace halvo::test
