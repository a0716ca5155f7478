#include "platform/posix/http/http_server.h"

#include "platform/posix/http/microhttpd_loader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <list>

namespace halvo::posix {

namespace {

// One request being read: its headers are taken at the first call, its body as it comes.
struct Pending {
    // Created in access() on a request's first call, kept through the library's per-request
    // pointer and deleted in completed().
    HttpRequest request;
    bool too_large = false;
};

// Only TLS 1.2 and 1.3, GnuTLS's normal choice of ciphers within them.
constexpr const char* TLS_PRIORITIES = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// Header names are case-insensitive, so they are stored in lower case and looked up as
// "content-length". The cast to unsigned char is needed because tolower is undefined for negative
// values.
std::string lower(const char* text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A query's argument put back as a form's: what is not unreserved is %-escaped.
void append_escaped(std::string& out, const char* text) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    for (const char* c = text; *c != '\0'; ++c) {
        const auto b = static_cast<unsigned char>(*c);
        if (std::isalnum(b) || b == '-' || b == '.' || b == '_' || b == '~')
            out += *c;
        else
            out += {'%', DIGITS[b >> 4], DIGITS[b & 15]};
    }
}

MHD_Result argument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* query = static_cast<std::string*>(cls);
    if (!query->empty()) *query += '&';
    append_escaped(*query, key);
    *query += '=';
    if (value != nullptr) append_escaped(*query, value);
    return MHD_YES;
}

std::string address_text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    return text;
}

// Why `address` cannot be bound: a socket of our own tries it, as the library's did.
std::string bind_trouble(const sockaddr* address, socklen_t size) {
    const int probe = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::strerror(errno);
    const int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    std::string why;
    if (::bind(probe, address, size) != 0)
        why = errno == EADDRINUSE      ? "in use: another program (another daemon?) listens there"
              : errno == EADDRNOTAVAIL ? "not an address of this host"
                                       : std::strerror(errno);
    ::close(probe);
    return why;
}

} // namespace

// An open event stream: what waits to go out, and whether its connection is suspended. The
// library does not watch a suspended connection, so the server does: its socket is in the
// server's own epoll set while suspended, for the client's hang-up alone.
struct Stream {
    MHD_Connection* connection = nullptr;
    int socket = -1;
    std::string key; // the answer's stream_key
    std::string waiting;
    bool suspended = false;
    bool ending = false;              // the server stops, or the client fell too far behind
    std::list<Stream>* all = nullptr; // the server's streams, this one among them
    const MicrohttpdFunctions* lib = nullptr;
    int watch = -1; // the server's epoll set
};

// A connection from its start: since when it waits for a request's header, or that it has one.
struct Connection {
    MHD_Connection* connection = nullptr;
    int fd = -1;
    std::int64_t waiting_since_ms = 0;
    bool in_request = false; // the header is whole: its request is read or answered
    bool cut = false;        // shut down for being too slow
};

struct HttpServer::State {
    MicrohttpdLoader load;
    const MicrohttpdFunctions* lib = nullptr; // once started
    HttpServerOptions options;
    Handler handler;
    MHD_Daemon* daemon = nullptr;
    std::list<Stream> streams;
    // What the daemon's loop waits on: the library's epoll set, and the suspended streams'
    // sockets (a client that hangs up on a stream with nothing to send is noticed at once, and
    // its connection freed, not kept until the next push).
    int watch = -1;
    std::list<Connection> connections;

    std::int64_t now() const {
        if (options.clock_ms) return options.clock_ms();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static void notify(void* cls, MHD_Connection* connection, void** socket_context,
                       MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<State*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            Connection& c = self->connections.emplace_back();
            c.connection = connection;
            const MHD_ConnectionInfo* info =
                self->lib->get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            c.fd = info != nullptr ? info->connect_fd : -1;
            c.waiting_since_ms = self->now();
            *socket_context = &c;
        } else {
            auto* c = static_cast<Connection*>(*socket_context);
            self->connections.remove_if([c](const Connection& x) { return &x == c; });
            *socket_context = nullptr;
        }
    }

    Connection* connection_of(MHD_Connection* connection) const {
        const MHD_ConnectionInfo* info =
            lib->get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info != nullptr ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    // Shuts down the connections whose header is overdue; the library closes them on its next
    // run. True when there was one.
    bool cut_slow() {
        const std::int64_t at = now();
        bool any = false;
        for (Connection& c : connections) {
            if (c.in_request || c.cut || c.fd < 0) continue;
            if (at - c.waiting_since_ms < options.header_deadline_ms) continue;
            ::shutdown(c.fd, SHUT_RDWR);
            c.cut = true;
            any = true;
        }
        return any;
    }

    static MHD_Result header(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto* request = static_cast<HttpRequest*>(cls);
        // A header may come without a value, which the library passes as null; it is stored as an
        // empty string.
        request->headers.emplace_back(lower(key), value != nullptr ? value : "");
        return MHD_YES;
    }

    static ssize_t read_stream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
        auto* stream = static_cast<Stream*>(cls);
        if (stream->ending && stream->waiting.empty()) return MHD_CONTENT_READER_END_OF_STREAM;
        if (stream->waiting.empty()) {
            // Nothing to send: out of the library's loop until push() has something, or the
            // client hangs up.
            stream->suspended = true;
            stream->lib->suspend_connection(stream->connection);
            epoll_event hang_up{};
            hang_up.events = EPOLLRDHUP;
            hang_up.data.ptr = stream;
            if (stream->socket >= 0)
                ::epoll_ctl(stream->watch, EPOLL_CTL_ADD, stream->socket, &hang_up);
            return 0;
        }
        const std::size_t n = std::min(max, stream->waiting.size());
        std::memcpy(buffer, stream->waiting.data(), n);
        stream->waiting.erase(0, n);
        return static_cast<ssize_t>(n);
    }

    static void stream_done(void* cls) {
        auto* stream = static_cast<Stream*>(cls);
        if (stream->suspended && stream->socket >= 0)
            ::epoll_ctl(stream->watch, EPOLL_CTL_DEL, stream->socket, nullptr);
        stream->all->remove_if([stream](const Stream& s) { return &s == stream; });
    }

    MHD_Result answer(MHD_Connection* connection, const HttpResponse& response) {
        MHD_Response* r = nullptr;
        if (response.stream) {
            Stream& stream = streams.emplace_back();
            stream.connection = connection;
            stream.key = response.stream_key;
            stream.waiting = response.body;
            stream.all = &streams;
            stream.lib = lib;
            stream.watch = watch;
            const MHD_ConnectionInfo* info =
                lib->get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            stream.socket = info != nullptr ? info->connect_fd : -1;
            r = lib->create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, read_stream, &stream,
                                                   stream_done);
        } else {
            r = lib->create_response_from_buffer(response.body.size(),
                                                 const_cast<char*>(response.body.data()),
                                                 MHD_RESPMEM_MUST_COPY);
        }
        if (r == nullptr) return MHD_NO;
        if (!response.type.empty())
            lib->add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, response.type.c_str());
        for (const auto& [key, value] : response.headers)
            lib->add_response_header(r, key.c_str(), value.c_str());
        const MHD_Result queued =
            lib->queue_response(connection, static_cast<unsigned>(response.status), r);
        lib->destroy_response(r);
        return queued;
    }

    static HttpResponse too_large() {
        HttpResponse refused{413, "text/plain; charset=utf-8", {}, "request too large\n"};
        // The body was not read, so the connection cannot be used for a next request.
        refused.headers.emplace_back("Connection", "close");
        return refused;
    }

    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* upload_data,
                             std::size_t* upload_data_size, void** con_cls) {
        auto* self = static_cast<State*>(cls);
        auto* pending = static_cast<Pending*>(*con_cls);
        if (pending == nullptr) { // the headers: the body, if any, comes in later calls
            pending = new Pending;
            *con_cls = pending;
            pending->request.method = method;
            pending->request.path = url;
            self->lib->get_connection_values(connection, MHD_HEADER_KIND, header,
                                             &pending->request);
            self->lib->get_connection_values(connection, MHD_GET_ARGUMENT_KIND, argument,
                                             &pending->request.query);
            pending->request.tls = !self->options.cert_pem.empty();
            if (const MHD_ConnectionInfo* info =
                    self->lib->get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
                pending->request.peer = address_text(info->client_addr);
            if (Connection* c = self->connection_of(connection)) c->in_request = true;
            if (const std::string* length = pending->request.header("content-length")) {
                const unsigned long long n = std::strtoull(length->c_str(), nullptr, 10);
                pending->too_large = n > self->options.body_limit;
            }
            // Refused before its body is read: the answer goes out, the connection closes.
            if (pending->too_large) return self->answer(connection, too_large());
            return MHD_YES;
        }
        if (*upload_data_size > 0) {
            if (pending->request.body.size() + *upload_data_size > self->options.body_limit)
                pending->too_large = true;
            else
                pending->request.body.append(upload_data, *upload_data_size);
            *upload_data_size = 0;
            if (!pending->too_large) return MHD_YES;
        }
        if (pending->too_large) return MHD_NO; // a body that grew too large on its way: closed
        HttpResponse response;
        try {
            response = self->handler(pending->request);
        } catch (const std::exception&) { // never through the library's C frames
            response = {500, "text/plain; charset=utf-8", {}, "the request could not be handled\n"};
        }
        return self->answer(connection, response);
    }

    static void completed(void* cls, MHD_Connection* connection, void** con_cls,
                          MHD_RequestTerminationCode) {
        delete static_cast<Pending*>(*con_cls);
        *con_cls = nullptr;
        // A kept connection: the next request's header has its own deadline from now.
        auto* self = static_cast<State*>(cls);
        if (Connection* c = self->connection_of(connection)) {
            c->in_request = false;
            c->waiting_since_ms = self->now();
        }
    }

    void resume(Stream& stream) {
        if (!stream.suspended) return;
        stream.suspended = false;
        if (stream.socket >= 0) ::epoll_ctl(watch, EPOLL_CTL_DEL, stream.socket, nullptr);
        lib->resume_connection(stream.connection);
    }
};

HttpServer::HttpServer() : HttpServer(load_microhttpd) {}
HttpServer::HttpServer(MicrohttpdLoader load) : state_(std::make_unique<State>()) {
    state_->load = std::move(load);
}
HttpServer::~HttpServer() {
    stop();
    if (state_->watch >= 0) ::close(state_->watch);
}

bool HttpServer::start(const HttpServerOptions& options, Handler handler, std::string& error) {
    State& s = *state_;
    std::string why;
    s.lib = s.load ? s.load(why) : nullptr;
    if (s.lib == nullptr) {
        error = std::string("the page needs the HTTP server library ") + MICROHTTPD_LIBRARY + " (" +
                why + "); it comes with the Debian package " + MICROHTTPD_PACKAGE +
                ": apt-get install " + MICROHTTPD_PACKAGE;
        return false;
    }
    s.options = options;
    s.handler = std::move(handler);

    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* address = nullptr;
    socklen_t address_size = 0;
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (::inet_pton(AF_INET, options.address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(options.port));
        address = reinterpret_cast<const sockaddr*>(&v4);
        address_size = sizeof v4;
    } else if (::inet_pton(AF_INET6, options.address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(options.port));
        address = reinterpret_cast<const sockaddr*>(&v6);
        address_size = sizeof v6;
        flags |= MHD_USE_IPv6;
    } else {
        error = "'" + options.address + "' is no IPv4 or IPv6 address";
        return false;
    }
    const bool tls = !options.cert_pem.empty() && !options.key_pem.empty();
    if (tls) flags |= MHD_USE_TLS;
    // The options that every start gives, then TLS's; MHD_OPTION_END closes both lists.
    MHD_OptionItem list[] = {
        {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr*>(address)},
        {MHD_OPTION_CONNECTION_LIMIT, options.connection_limit, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.per_address_limit, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, options.timeout_s, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(options.header_limit), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&State::completed), &s},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&State::notify), &s},
        {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0,
         const_cast<char*>(options.key_pem.c_str())},
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0,
         const_cast<char*>(options.cert_pem.c_str())},
        {tls ? MHD_OPTION_HTTPS_PRIORITIES : MHD_OPTION_END, 0, const_cast<char*>(TLS_PRIORITIES)},
        {MHD_OPTION_END, 0, nullptr},
    };
    s.daemon =
        s.lib->start_daemon(flags, static_cast<std::uint16_t>(options.port), nullptr, nullptr,
                            &State::access, &s, MHD_OPTION_ARRAY, list, MHD_OPTION_END);
    if (s.daemon != nullptr && s.watch < 0) s.watch = ::epoll_create1(EPOLL_CLOEXEC);
    const MHD_DaemonInfo* library_set =
        s.daemon != nullptr ? s.lib->get_daemon_info(s.daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
    epoll_event ready{};
    ready.events = EPOLLIN;
    ready.data.ptr = nullptr; // the library's set
    if (s.daemon != nullptr &&
        (s.watch < 0 || library_set == nullptr ||
         ::epoll_ctl(s.watch, EPOLL_CTL_ADD, library_set->epoll_fd, &ready) != 0)) {
        s.lib->stop_daemon(s.daemon);
        s.daemon = nullptr;
        error = "cannot watch the page's connections";
        return false;
    }
    if (s.daemon == nullptr) {
        const std::string why = bind_trouble(address, address_size);
        error = "cannot listen on " + options.address + " port " + std::to_string(options.port) +
                ": " +
                (!why.empty() ? why
                 : tls        ? "the certificate or its key cannot be used"
                              : "the server did not start");
        return false;
    }
    return true;
}

int HttpServer::fd() const {
    return state_->daemon == nullptr ? -1 : state_->watch;
}

// Asks the library for the port really bound, which differs from the option when port 0 let the
// system choose.
int HttpServer::port() const {
    if (state_->daemon == nullptr) return 0;
    const MHD_DaemonInfo* info =
        state_->lib->get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : 0;
}

int HttpServer::due_ms() const {
    const State& s = *state_;
    if (s.daemon == nullptr) return -1;
    std::int64_t due = -1;
    MHD_UNSIGNED_LONG_LONG ms = 0;
    if (s.lib->get_timeout(s.daemon, &ms) == MHD_YES)
        due = static_cast<std::int64_t>(std::min<MHD_UNSIGNED_LONG_LONG>(ms, 60'000));
    const std::int64_t now = s.now();
    for (const Connection& c : s.connections) {
        if (c.in_request || c.cut || c.fd < 0) continue;
        const std::int64_t left =
            std::max<std::int64_t>(0, c.waiting_since_ms + s.options.header_deadline_ms - now);
        due = due < 0 ? left : std::min(due, left);
    }
    return static_cast<int>(due);
}

void HttpServer::run() {
    State& s = *state_;
    if (s.daemon == nullptr) return;
    // A client that hung up on a suspended stream: resumed and ended, so that the library reads
    // the hang-up and closes the connection.
    epoll_event events[16];
    const int n = ::epoll_wait(s.watch, events, 16, 0);
    for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == nullptr) continue;
        Stream& stream = *static_cast<Stream*>(events[i].data.ptr);
        stream.ending = true;
        stream.waiting.clear();
        s.resume(stream);
    }
    s.lib->run(s.daemon);
    if (s.cut_slow()) s.lib->run(s.daemon);
}

void HttpServer::push(std::string_view bytes) {
    // Nothing to send wakes no stream: a resumed stream with nothing to send is suspended at
    // once, and one resumed on every turn would never be watched for its client's hang-up.
    if (bytes.empty()) return;
    for (Stream& stream : state_->streams) {
        if (stream.ending) continue;
        if (stream.waiting.size() + bytes.size() > state_->options.stream_limit) {
            stream.waiting.clear(); // a client this far behind is dropped, not waited for
            stream.ending = true;
        } else {
            stream.waiting.append(bytes);
        }
        state_->resume(stream);
    }
}

void HttpServer::end_streams(const std::string& key) {
    for (Stream& stream : state_->streams) {
        if (stream.key != key || stream.ending) continue;
        stream.waiting.clear();
        stream.ending = true;
        state_->resume(stream);
    }
}

// An ending stream still counts until the library has released it through stream_done().
std::size_t HttpServer::streams() const {
    return state_->streams.size();
}

void HttpServer::stop() {
    State& s = *state_;
    if (s.daemon == nullptr) return;
    for (Stream& stream : s.streams) {
        stream.ending = true;
        s.resume(stream);
    }
    s.lib->run(s.daemon); // the resumed streams end
    s.lib->stop_daemon(s.daemon);
    s.daemon = nullptr;
    s.streams.clear();
    s.connections.clear();
}

} // namespace halvo::posix
