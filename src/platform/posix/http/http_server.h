// The daemon's HTTP server on Linux: Debian's libmicrohttpd (opened when the server starts, see
// microhttpd_loader.h) in external-poll mode, so that it
// runs inside the daemon's own loop, on its thread: one epoll descriptor to wait on (fd()), the
// longest wait before its time limits are due (due_ms()), and run() after every wait. Nothing
// here blocks; each request, once whole, goes to the handler, and its answer goes out as far as
// the client takes it.
//
// Limits: a request's header block fits in `header_limit` bytes (else 431/413 and closed), its
// body in `body_limit` (else 413), `connection_limit` connections at once (more wait in the
// kernel's backlog and are then refused), and an idle connection closes after `timeout_s`.
//
// An answer with `stream` set (HttpResponse) keeps its connection as an event stream: push()
// appends to every open stream. A stream waits suspended while it has nothing to send; one whose
// client reads less than `stream_limit` bytes behind is closed rather than kept growing.
#pragma once

#include "platform/http_message.h"

#include <cstddef>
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
    unsigned timeout_s = 30;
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
    // Milliseconds until run() is due without input; -1: no limit.
    int due_ms() const;
    // Accepts, reads, answers and writes what is ready now.
    void run();
    // Appended to every open stream.
    void push(std::string_view bytes);
    std::size_t streams() const;
    // Ends the streams and closes every connection.
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace halvo::posix
