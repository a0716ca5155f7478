// The daemon's HTTP server on Linux: Debian's libmicrohttpd (opened when the server starts, see
// microhttpd_loader.h) in external-poll mode, so that it
// runs inside the daemon's own loop, on its thread: one epoll descriptor to wait on (fd()), the
// longest wait before its time limits are due (due_ms()), and run() after every wait. Nothing
// here blocks; each request, once whole, goes to the handler, and its answer goes out as far as
// the client takes it.
//
// Limits: a request's header block fits in `header_limit` bytes (else 431/413 and closed), its
// body in `body_limit` (else 413), `connection_limit` connections at once and
// `per_address_limit` from one client address (more from that address are closed as they come;
// others are still answered), a connection whose request's header is not whole within
// `header_deadline_ms` of its start (or of the answer before, on a kept connection) is closed
// whether or not bytes trickle in, and an idle connection closes after `timeout_s`. The port is
// this server's alone: a port another socket listens on is refused (no SO_REUSEPORT).
//
// TLS: 1.2 and 1.3 only.
//
// An answer with `stream` set (HttpResponse) keeps its connection as an event stream: push()
// appends to every open stream, end_streams() ends the ones of one key. A stream waits suspended
// while it has nothing to send; one whose client reads less than `stream_limit` bytes behind is
// closed rather than kept growing.
#pragma once

#include "platform/http_message.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace halvo::posix {

struct HttpServerOptions {
    std::string address = "127.0.0.1"; // IPv4 or IPv6 literal
    int port = 8290;                   // 0: any free port (see port())
    std::string cert_pem, key_pem;     // both: TLS
    unsigned connection_limit = 128;
    unsigned per_address_limit = 8;
    unsigned timeout_s = 30;
    std::int64_t header_deadline_ms = 10'000;
    // Milliseconds on a monotonic clock, for the header's deadline (the daemon's clock); empty:
    // the system's.
    std::function<std::int64_t()> clock_ms;
    std::size_t header_limit = 16 * 1024;
    std::size_t body_limit = 16 * 1024;
    std::size_t stream_limit = 256 * 1024;
};

struct MicrohttpdFunctions;
// Gives the library's functions, or null with why in `error` (load_microhttpd, in the program).
using MicrohttpdLoader = std::function<const MicrohttpdFunctions*(std::string& error)>;

class HttpServer {
  public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    HttpServer(); // with load_microhttpd
    explicit HttpServer(MicrohttpdLoader load);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads the library, binds and listens. False with the reason in `error` (a missing library
    // named with its Debian package).
    bool start(const HttpServerOptions& options, Handler handler, std::string& error);
    int fd() const;
    int port() const;
    // Milliseconds until run() is due without input (the library's time limits, the next
    // header's deadline); -1: no limit.
    int due_ms() const;
    // Accepts, reads, answers and writes what is ready now.
    void run();
    // Appended to every open stream.
    void push(std::string_view bytes);
    // Ends the streams whose answer had `key` as its stream_key, what waits for them dropped.
    void end_streams(const std::string& key);
    std::size_t streams() const;
    // Ends the streams and closes every connection.
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace halvo::posix
