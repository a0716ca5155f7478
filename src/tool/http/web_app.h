// The page the daemon serves (`cp290 serve --http`), as requests and answers: the routes, each
// request to its handler after the one check of who asks (Host, Origin, the session and its
// token), and the commands its buttons and its event form put into the daemon's one queue.
// The sessions are sessions.h's, what the page shows page_model.h's. Pure: the server
// (platform/posix/http/) hands each request in; randomness and the host's clock come in as
// functions; time is the daemon's clock. Everything runs on the daemon's thread.
//
// Who gets in:
//   - the Host header must name the bound address (`hosts`), so that a page of another site
//     whose name was pointed at this address (DNS rebinding) is refused; an Origin header, when
//     there is one, must be this address's own;
//   - a session cookie, set by one of the ways in: on loopback the start's secret token in the
//     page's address (`/?token=...`, as `cp290 page` prints it), which the answer trades for
//     the cookie and takes out of the address bar (the answer moves on to `/` at once); or the
//     password's login (POST /login), whose form carries a token bound to a cookie of its own from
//     the login page, so that only that form logs in. The cookie is HttpOnly, SameSite=Strict, and
//     under TLS Secure and named __Host-halvo_session. Each wrong password or token doubles the
//     time before the next try from that address is heard (1 s to 60 s), and all addresses together
//     are heard at most 30 times a minute;
//   - every request that changes anything is a POST whose form carries the session's token;
//   - an event stream belongs to its session and ends when the session does.
//
// What it offers:
//   GET  /             the page (or the login form), the first state inside it
//   GET  /?token=...   the loopback page's way in: the cookie, and on to /
//   GET  /state        everything the page shows, as JSON    GET /week.svg  the week's picture
//   GET  /events       a stream of Server-Sent Events: `state` first (as /state), then `units`,
//                      `interface`, `events`, `schedule`, `scenes` and `log` as each changes, and
//                      `notice` when a command failed
//   POST /unit         unit=NAME action=on|off|dim [level=0..15]
//   POST /clock        the interface's clock set to the host's
//   POST /scene        scene=NAME: a scene of the config started (`cp290 scene NAME`)
//   POST /event        the fields of `cp290 event set`; /event/clear slot=N
//   POST /login        password=... csrf=...        POST /logout
//   GET/POST /schedule, /schedule/check, GET /schedule/start: the editor (schedule_editor.h)
//   the page's own files under versioned names (static_files.h); answers in gzip where taken
#pragma once

#include "platform/http_message.h"
#include "tool/client/config.h"
#include "tool/http/listen.h"
#include "tool/http/page_model.h"
#include "tool/http/schedule_editor.h"
#include "tool/http/sessions.h"
#include "tool/serve/broker_state.h"
#include "tool/serve/daemon.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvo::web {

struct WebOptions {
    std::vector<std::string> hosts; // the Host header's accepted values: "127.0.0.1:8290", ...
    bool tls = false;
    std::string password;   // empty: no login (a loopback address only)
    std::string page_token; // loopback: the secret of the page's address; empty: none
    std::vector<std::string> global_options; // before each command: what names the line
    serve::BrokerSource broker;              // the bridge's broker; empty: no bridge
    std::size_t log_lines = 200;
    std::size_t max_sessions = 64;                     // the oldest goes first
    std::int64_t session_idle_ms = 7 * 24 * 3'600'000; // unused this long: gone
    ScheduleFiles schedule_files;   // the kept schedule's file, for the page's editor
    schedule::UtcOffset utc_offset; // the host's time zone; empty: UTC
};

class WebApp {
  public:
    WebApp(WebOptions options, serve::Daemon& daemon, const tool::Config& config, Random random,
           HostWeekMinute host_minute);
    WebApp(const WebApp&) = delete;
    WebApp& operator=(const WebApp&) = delete;

    // Follows the daemon's states and line from now on.
    void start() { model_.start(); }
    HttpResponse handle(const HttpRequest& request);
    // A line of the daemon's log: kept (the last `log_lines`) and pushed.
    void log_line(const std::string& line) { model_.log_line(line); }
    // What the streams are to be sent since the last call (PageModel::take_pushes).
    std::string take_pushes() { return model_.take_pushes(); }
    bool pushes_waiting() const { return model_.pushes_waiting() || sessions_.ended_waiting(); }
    // The stream keys (HttpResponse::stream_key) of the sessions that ended since the last
    // call, those unused too long among them: their streams are to end.
    std::vector<std::string> take_ended_streams();

    std::string state_json() { return model_.state_json(); }
    std::string week_svg() const { return model_.week_svg(); }

  private:
    std::int64_t now() { return daemon_.clock().monotonic_ms(); }
    HttpResponse route(const HttpRequest& request);
    HttpResponse page(const Sessions::Session& session);
    HttpResponse login_page(const HttpRequest& request, int status, const std::string& message);
    HttpResponse login(const HttpRequest& request);
    HttpResponse token_login(const HttpRequest& request, const std::string& token);
    HttpResponse too_many(const HttpRequest& request, std::int64_t wait_ms);
    HttpResponse read(const std::string& path);
    HttpResponse change(const std::string& path, const std::map<std::string, std::string>& form);
    // Into the daemon's queue as the page's; `unit`: the unit it is for (a newer one for the same
    // unit replaces it while it waits).
    HttpResponse submit(serve::CommandRequest request);

    WebOptions options_;
    serve::Daemon& daemon_;
    const tool::Config& config_;
    Sessions sessions_;
    LoginThrottle throttle_;
    PageModel model_;
    ScheduleEditor editor_;
};

} // namespace halvo::web
