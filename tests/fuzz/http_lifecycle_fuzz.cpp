// The page's HTTP server (libmicrohttpd, as cp290 opens it) driven in-process on a loopback
// port by a script of client actions read from the fuzzer's bytes: connect, send part of a
// request or raw bytes, half-close, close (with a FIN or a reset), read, push to the streams,
// let the server run. At most 64 actions an input, each followed by one turn of the server, as
// the daemon's loop gives it after a wait. Whatever the clients did, the server never crashes,
// keeps no more streams than clients, and then still answers a new client's request whole; after
// stop() no stream is left.
#include "fuzz_check.h"
#include "platform/posix/http/http_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace halvo;

// The requests a script sends part of (a byte picks one, the next how much of it).
const std::string_view REQUESTS[] = {
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n",
    "POST /unit HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 11\r\n\r\nunit=A1&x=y",
    "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n",
    "GET / HTTP/1.0\r\n\r\n",
    "POST /unit HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " // a header block past the limit follows
};

HttpResponse answer(const HttpRequest& request) {
    if (request.path == "/events") return {200, "text/event-stream", {}, "event: hello\n\n", true};
    if (request.path == "/big") return {200, "text/plain", {}, std::string(64 * 1024, 'b')};
    return {200, "text/plain", {}, "ok"};
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closed with a reset, so that the fuzzer's many connections leave no TIME_WAIT behind.
void reset(int fd) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

void send_some(int fd, std::string_view bytes) {
    if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// What the client has been sent so far, without waiting; false once the server closed it.
bool drain(int fd, std::string* into = nullptr) {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (into) into->append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// One turn of the daemon's loop for the server: a wait of at most `wait_ms`, then run().
void turn(posix::HttpServer& server, int wait_ms) {
    pollfd fd{server.fd(), POLLIN, 0};
    ::poll(&fd, 1, wait_ms);
    server.run();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    posix::HttpServer server;
    posix::HttpServerOptions options;
    options.port = 0;
    options.connection_limit = 4;
    options.header_limit = 512;
    options.body_limit = 512;
    options.stream_limit = 8 * 1024;
    std::string error;
    if (!server.start(options, answer, error)) {
        // The library is part of the build's machine; without it there is nothing to fuzz.
        static bool said = false;
        if (!said) std::fprintf(stderr, "http server: %s\n", error.c_str());
        said = true;
        std::abort();
    }

    // HALVO_FUZZ_TRACE=1: each action on standard error, to read what a finding's script did.
    static const bool trace = std::getenv("HALVO_FUZZ_TRACE") != nullptr;
    std::vector<int> clients;
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    for (int action = 0; action < 64 && at < size; ++action) {
        const std::uint8_t op = next();
        const std::size_t which = clients.empty() ? 0 : (op >> 3) % clients.size();
        switch (op & 7) {
        case 0:
            if (clients.size() < 6)
                if (const int fd = connect_to(server.port()); fd >= 0) clients.push_back(fd);
            break;
        case 1: { // part of a canned request
            const std::string_view request = REQUESTS[next() % std::size(REQUESTS)];
            const std::size_t length = next();
            if (!clients.empty())
                send_some(clients[which], request.substr(0, std::min(length, request.size())));
            if (!clients.empty() && request.ends_with("X-Long: "))
                send_some(clients[which], std::string(length * 8, 'x'));
            break;
        }
        case 2: { // raw bytes from the input
            const std::size_t length = std::min<std::size_t>(next() % 64, size - at);
            if (!clients.empty())
                send_some(clients[which],
                          std::string_view(reinterpret_cast<const char*>(data + at), length));
            at += length;
            break;
        }
        case 3:
            if (!clients.empty()) ::shutdown(clients[which], SHUT_WR);
            break;
        case 4:
            if (!clients.empty()) {
                if (op & 0x80)
                    reset(clients[which]);
                else
                    ::close(clients[which]);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(which));
            }
            break;
        case 5:
            if (!clients.empty()) drain(clients[which]);
            break;
        case 6: server.push("event: units\ndata: " + std::to_string(next()) + "\n\n"); break;
        case 7:
            for (int i = next() % 4; i >= 0; --i) turn(server, 1);
            break;
        }
        server.run();
        if (trace)
            std::fprintf(stderr, "action %d: op %u on client %zu of %zu, streams %zu\n", action,
                         op & 7u, which, clients.size(), server.streams());
        FUZZ_CHECK(server.streams() <= 6, "more streams than clients were ever open at once");
    }
    for (const int fd : clients) reset(fd);

    // A new client is answered whole, whatever came before (closed connections are noticed and
    // leave room under the connection limit).
    const int fresh = connect_to(server.port());
    FUZZ_CHECK(fresh >= 0, "cannot connect to the server");
    pollfd connected{fresh, POLLOUT, 0};
    for (int i = 0; i < 100 && !(connected.revents & POLLOUT); ++i) {
        server.run();
        ::poll(&connected, 1, 10);
    }
    FUZZ_CHECK(connected.revents & POLLOUT, "a new client's connect does not complete");
    send_some(fresh, REQUESTS[0]);
    std::string got;
    bool open = true;
    for (int i = 0; i < 500 && open && !got.ends_with("\r\n\r\nok"); ++i) {
        turn(server, 10);
        open = drain(fresh, &got);
    }
    reset(fresh);
    FUZZ_CHECK(got.starts_with("HTTP/1.1 200 OK\r\n") && got.ends_with("\r\n\r\nok"),
               "a new client after the script is not answered: '" + got + "'");
    server.stop();
    FUZZ_CHECK(server.streams() == 0, "a stream is left after stop()");
    return 0;
}
