// The page the daemon serves (`cp290 serve --http`), as requests and answers: which requests
// are let in, the session and its token, the page's data as JSON, and the commands its buttons
// and its event form put into the daemon's one queue. Pure: the server (platform/posix/http/)
// hands each request in; randomness and the host's clock come in as functions; time is the
// daemon's clock. Everything runs on the daemon's thread.
//
// Who gets in:
//   - the Host header must name the bound address (`hosts`), so that a page of another site
//     whose name was pointed at this address (DNS rebinding) is refused; an Origin header, when
//     there is one, must be this address's own;
//   - with a password, a login (POST /login) sets the session cookie; without one (loopback
//     only) the page's first load does. The cookie is HttpOnly, SameSite=Strict, and Secure
//     under TLS. Each wrong password doubles the time before the next try is heard (1 s to 60 s);
//   - every request that changes anything is a POST whose form carries the session's token.
//
// What it offers:
//   GET  /             the page (or the login form)          GET /app.js, /app.css
//   GET  /state        everything the page shows, as JSON    GET /week.svg  the week's picture
//   GET  /events       a stream of Server-Sent Events: `state` first (as /state), then `units`,
//                      `interface`, `events`, `schedule` and `log` as each changes, and
//                      `notice` when a command failed
//   POST /unit         unit=NAME action=on|off|dim [level=0..15]
//   POST /clock        the interface's clock set to the host's
//   POST /event        the fields of `cp290 event set`; /event/clear slot=N
//   POST /login        password=...        POST /logout
#pragma once

#include "platform/http_message.h"
#include "tool/client/config.h"
#include "tool/serve/broker_state.h"
#include "tool/serve/daemon.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::web {

// Fills the bytes from the system's cryptographic generator.
using Random = std::function<void(std::uint8_t* bytes, std::size_t count)>;
// The host's local time as minutes since Monday 00:00, with the seconds as a fraction.
using HostWeekMinute = std::function<double()>;

struct WebOptions {
    std::vector<std::string> hosts; // the Host header's accepted values: "127.0.0.1:8290", ...
    bool tls = false;
    std::string password;                    // empty: no login (a loopback address only)
    std::vector<std::string> global_options; // before each command: what names the line
    serve::BrokerSource broker;              // the bridge's broker; empty: no bridge
    std::size_t log_lines = 200;
    std::size_t max_sessions = 64;                     // the oldest goes first
    std::int64_t session_idle_ms = 7 * 24 * 3'600'000; // unused this long: gone
};

class WebApp {
  public:
    WebApp(WebOptions options, serve::Daemon& daemon, const tool::Config& config, Random random,
           HostWeekMinute host_minute);
    WebApp(const WebApp&) = delete;
    WebApp& operator=(const WebApp&) = delete;

    // Follows the daemon's states and line from now on.
    void start();
    HttpResponse handle(const HttpRequest& request);
    // A line of the daemon's log: kept (the last `log_lines`) and pushed.
    void log_line(const std::string& line);
    // What the streams are to be sent since the last call, the interface and the event list
    // brought up to date first; SSE-framed.
    std::string take_pushes();
    bool pushes_waiting() const { return !pushes_.empty(); }

    // The page's data: {"units":[...],"interface":{...},"events":{...},"schedule":{...},
    // "log":[...]}; the schedule the daemon keeps as {"file","applied","next_resolve"}, each a
    // string or null.
    std::string state_json();
    std::string week_svg() const;

  private:
    struct Session {
        std::string token;
        std::int64_t used_ms = 0;
    };

    std::int64_t now() { return daemon_.clock().monotonic_ms(); }
    std::string random_hex(std::size_t bytes);
    Session* session_of(const HttpRequest& request);
    std::string open_session(); // returns the cookie's value
    std::string cookie(const std::string& value, bool expire = false) const;
    HttpResponse page(const Session& session) const;
    HttpResponse login_page(int status, const std::string& message) const;
    HttpResponse login(const HttpRequest& request);
    HttpResponse change(const std::string& path, const std::map<std::string, std::string>& form);
    // Into the daemon's queue as the page's; `unit`: the unit it is for (a newer one for the same
    // unit replaces it while it waits).
    HttpResponse submit(std::vector<std::string> argv, const std::string& unit = {});
    void push(const char* event, const std::string& json);

    std::string units_json() const;
    std::string interface_json();
    std::string events_json() const;
    std::string schedule_json();

    WebOptions options_;
    serve::Daemon& daemon_;
    const tool::Config& config_;
    Random random_;
    HostWeekMinute host_minute_;
    std::map<std::string, Session> sessions_;
    std::deque<std::string> log_;
    std::string pushes_;
    std::string last_interface_;
    std::string last_schedule_;
    EventTable last_events_ = VACANT_TABLE();
    bool clock_known_ = false; // the line has been open once: the reckoning means something
    std::uint64_t week_ = 0;   // the week picture's version, for the page to fetch it again
    std::int64_t next_login_ms_ = 0;
    std::int64_t login_delay_ms_ = 0;
};

} // namespace halvo::web

namespace halvo::web {

// Where the page is served: `PORT` (on 127.0.0.1), `ADDR:PORT` or `[IPV6]:PORT`.
struct ListenAddress {
    std::string address;
    int port = 0;
    bool loopback = false;
    // What a browser puts in the Host header for it ("127.0.0.1:8290", "localhost:8290").
    std::vector<std::string> hosts() const;
};
// None with the reason in `error`. An address that means every address (0.0.0.0, ::) is
// refused: the Host check needs the one the page is reached by.
std::optional<ListenAddress> PARSE_LISTEN(std::string_view text, std::string& error);

} // namespace halvo::web
