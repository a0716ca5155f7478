// The page's server on a loopback socket, with libmicrohttpd opened as cp290 opens it (no test
// program links it): a request answered whole, an event stream pushed to after it waited
// suspended, and a library that cannot be opened named with the package that holds it.
#include "platform/posix/http/http_server.h"
#include "platform/posix/http/microhttpd_loader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace halvo::posix {
namespace {

class HttpServerTest : public ::testing::Test {
  protected:
    HttpServer server;
    std::vector<HttpRequest> requests;
    HttpResponse answer{200, "text/plain", {{"X-Test", "yes"}}, "hello"};
    int client = -1;

    ~HttpServerTest() override {
        if (client >= 0) ::close(client);
    }

    void start(unsigned connection_limit = 128) {
        HttpServerOptions options;
        options.port = 0;
        options.connection_limit = connection_limit;
        std::string error;
        ASSERT_TRUE(server.start(
            options,
            [this](const HttpRequest& r) {
                requests.push_back(r);
                return answer;
            },
            error))
            << error;
        ASSERT_GE(server.fd(), 0);
        ASSERT_GT(server.port(), 0);
        connect_client();
    }

    void connect_client() {
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(server.port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Runs the server as the daemon's loop does (a wait on its descriptor, then run()) until the
    // client has read `until`: a bounded number of turns, each waiting on the sockets alone.
    std::string exchange(const std::string& until) {
        std::string got;
        for (int turn = 0; turn < 400 && got.find(until) == std::string::npos; ++turn) {
            pollfd fds[] = {{server.fd(), POLLIN, 0}, {client, POLLIN, 0}};
            const int due = server.due_ms();
            ::poll(fds, 2, due < 0 || due > 50 ? 50 : due);
            server.run();
            if (fds[1].revents & POLLIN) {
                char buffer[4096];
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }
};

TEST_F(HttpServerTest, AnswersARequestWhole) {
    start();
    send("POST /unit?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc");
    const std::string got = exchange("hello");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/unit");
    EXPECT_EQ(requests[0].body, "abc");
    ASSERT_NE(requests[0].header("host"), nullptr);
    EXPECT_EQ(*requests[0].header("host"), "127.0.0.1");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_NE(got.find("\r\nX-Test: yes\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nhello")) << got;
}

TEST_F(HttpServerTest, AStreamWaitsForWhatIsPushedToIt) {
    answer = {200, "text/event-stream", {}, "event: state\n\n", true};
    start();
    send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string first = exchange("event: state\n\n");
    EXPECT_NE(first.find("event: state\n\n"), std::string::npos) << first;
    EXPECT_EQ(server.streams(), 1u);
    // Suspended with nothing to send; the push wakes it.
    server.push("event: units\n\n");
    const std::string pushed = exchange("event: units\n\n");
    EXPECT_NE(pushed.find("event: units\n\n"), std::string::npos) << pushed;
    server.stop();
    EXPECT_EQ(server.streams(), 0u);
}

// A stream with nothing to send waits suspended, out of the library's sight; a client that hangs
// up on it is noticed all the same, without a push, and its connection freed: with room for one
// connection, the next client is answered.
TEST_F(HttpServerTest, AClientThatHangsUpOnAWaitingStreamFreesItsConnection) {
    answer = {200, "text/event-stream", {}, "event: state\n\n", true};
    start(1);
    send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_NE(exchange("event: state\n\n").find("event: state\n\n"), std::string::npos);
    ASSERT_EQ(server.streams(), 1u);
    ::close(client);
    for (int turn = 0; turn < 100 && server.streams() > 0; ++turn) {
        pollfd fd{server.fd(), POLLIN, 0};
        ::poll(&fd, 1, 50);
        server.run();
    }
    EXPECT_EQ(server.streams(), 0u);
    connect_client();
    send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string second = exchange("event: state\n\n");
    EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n")) << second;
    EXPECT_EQ(server.streams(), 1u);
    // The page's loop hands the server what its pages said on every turn, nothing most of the
    // time: an empty push wakes no stream, so this hang-up is seen too (and nothing spins).
    ::close(client);
    for (int turn = 0; turn < 100 && server.streams() > 0; ++turn) {
        pollfd fd{server.fd(), POLLIN, 0};
        ::poll(&fd, 1, 50);
        server.push("");
        server.run();
    }
    EXPECT_EQ(server.streams(), 0u);
}

TEST(HttpServerLoad, AMissingLibraryIsNamedWithItsPackage) {
    int loads = 0;
    HttpServer server([&loads](std::string& error) -> const MicrohttpdFunctions* {
        ++loads;
        error = "libmicrohttpd.so.12: cannot open shared object file: No such file or directory";
        return nullptr;
    });
    std::string error;
    EXPECT_FALSE(server.start(
        {}, [](const HttpRequest&) { return HttpResponse{}; }, error));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(error, "the page needs the HTTP server library libmicrohttpd.so.12 "
                     "(libmicrohttpd.so.12: cannot open shared object file: No such file or "
                     "directory); it comes with the Debian package libmicrohttpd12: apt-get "
                     "install libmicrohttpd12");
    EXPECT_EQ(server.fd(), -1);
    EXPECT_EQ(server.due_ms(), -1);
    server.run(); // and nothing else is called into the library
    server.stop();

    // The dynamic loader's own reason, for a library that is not there.
    MicrohttpdFunctions table{};
    error.clear();
    EXPECT_EQ(load_microhttpd_from("libmicrohttpd-none.so.0", table, error), nullptr);
    EXPECT_NE(error.find("libmicrohttpd-none.so.0"), std::string::npos) << error;
}

} // namespace
} // namespace halvo::posix
