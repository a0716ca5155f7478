/*
 * Takes each request through a fixed row of checks and gives back one answer. handle() calls
 * route(), which tests host, origin and method, lets static files and the two ways in through, and
 * asks for a session before anything else. Reads are then answered from the model or the editor;
 * changes need the session's token too, and most of them become a command that submit() puts into
 * the daemon's queue. A command's result comes later, through a callback that pushes a notice to
 * the model when it failed. Sessions, throttle and model are shared by all requests.
 */
#include "tool/http/web_app.h"

#include "tool/client/error.h"
#include "tool/client/units.h"
#include "tool/http/answers.h"
#include "tool/http/compress.h"
#include "tool/http/form.h"
#include "tool/http/page.h"
#include "tool/http/static_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace halvo::web {

namespace {

using nlohmann::json;

// What the address's token is answered with: on to the page at once.
constexpr std::string_view WELCOME =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"refresh\" content=\"0;url=/\"><title>CP-290</title></head>\n"
    "<body><p><a href=\"/\">Open the page</a></p></body></html>\n";

} // namespace

// options_ is declared first in the class and so is filled first; the members after it read
// options_, since the parameter has been moved from. The daemon and the config are held by
// reference and must outlive this object.
WebApp::WebApp(WebOptions options, serve::Daemon& daemon, const tool::Config& config, Random random,
               HostWeekMinute host_minute)
    : options_(std::move(options)), daemon_(daemon), config_(config),
      sessions_({options_.tls, options_.max_sessions, options_.session_idle_ms}, std::move(random)),
      model_(daemon, config, options_.broker, options_.log_lines, std::move(host_minute)),
      editor_(daemon, config, options_.schedule_files, options_.utc_offset) {}

HttpResponse WebApp::page(const Sessions::Session& session) {
    // The token twice (the script's and the log-out form's); no log-out without a login.
    const std::string once = REPLACED(PAGE_FILE("index.html"), "%TOKEN%", session.token);
    const std::string twice = REPLACED(once, "%TOKEN%", session.token);
    // The state inside the page, so that it is drawn before the first paint; no `<` in it can
    // close the script element that holds it.
    std::string state;
    for (const char c : model_.state_json()) {
        if (c == '<')
            state += "\\u003c";
        else
            state += c;
    }
    // %STATE% is filled in last: the state holds free text, and a mark such as %LOGOUT% inside it
    // would otherwise be replaced as well.
    return {200, "text/html; charset=utf-8", PAGE_HEADERS(),
            REPLACED(REPLACED(WITH_PAGE_NAMES(twice), "%LOGOUT%",
                              options_.password.empty() ? "hidden" : ""),
                     "%STATE%", state)};
}

// Each call opens a new login form, so a page shown after a failed try carries a fresh token and
// cookie and can be sent at once.
HttpResponse WebApp::login_page(const HttpRequest& request, int status,
                                const std::string& message) {
    // The two halves part here: the token goes into the form, the cookie into the header. login()
    // hands both back to the sessions, the cookie within the request.
    const auto [cookie, token] = sessions_.open_login_form(request.peer, now());
    HttpResponse r{status, "text/html; charset=utf-8", PAGE_HEADERS(),
                   REPLACED(REPLACED(WITH_PAGE_NAMES(PAGE_FILE("login.html")), "%MESSAGE%",
                                     HTML_ESCAPED(message)),
                            "%CSRF%", token)};
    r.headers.emplace_back("Set-Cookie", sessions_.login_cookie(cookie));
    return r;
}

HttpResponse WebApp::too_many(const HttpRequest& request, std::int64_t wait_ms) {
    HttpResponse r =
        options_.password.empty()
            ? TEXT_ANSWER(429, "too many wrong tries: wait a moment and try again")
            : login_page(request, 429, "Too many wrong passwords: wait a moment and try again.");
    // Rounded up to whole seconds: 1500 ms gives 2, and 1 ms gives 1 instead of a 0 that would
    // invite a retry at once.
    r.headers.emplace_back("Retry-After", std::to_string((wait_ms + 999) / 1000));
    return r;
}

// The order matters: the throttle comes before the body is read, so a waiting address cannot test
// a password, and the form's token comes before the password, so an outdated form is not counted
// as a wrong try.
HttpResponse WebApp::login(const HttpRequest& request) {
    if (options_.password.empty()) return TEXT_ANSWER(404, "no login here");
    if (const std::int64_t wait = throttle_.wait_ms(request.peer, now()); wait > 0)
        return too_many(request, wait);
    const auto form = PARSE_FORM(request.body);
    // Null both for a body that cannot be parsed and for a missing field; otherwise a pointer into
    // `form`, which lives to the end of login().
    const auto field = [&form](const char* name) -> const std::string* {
        if (!form) return nullptr;
        const auto at = form->find(name);
        return at == form->end() ? nullptr : &at->second;
    };
    // Only the form of a login page this daemon gave out, in the browser it gave it to.
    const std::string* csrf = field("csrf");
    if (csrf == nullptr || !sessions_.take_login_form(request, *csrf, now()))
        return login_page(request, 403, "The login form was out of date: try again.");
    const std::string* password = field("password");
    if (password == nullptr || !SAME_SECRET(*password, options_.password)) {
        throttle_.failed(request.peer, now());
        return login_page(request, 403, "Wrong password.");
    }
    throttle_.succeeded(request.peer);
    HttpResponse r = SEE_OTHER("/", "logged in");
    r.headers.emplace_back("Set-Cookie", sessions_.cookie(sessions_.open(now()).first));
    // A second Set-Cookie beside the first: the headers are a list, so the session's cookie is not
    // overwritten.
    r.headers.emplace_back("Set-Cookie", sessions_.login_cookie("", true));
    return r;
}

HttpResponse WebApp::token_login(const HttpRequest& request, const std::string& token) {
    if (const std::int64_t wait = throttle_.wait_ms(request.peer, now()); wait > 0)
        return too_many(request, wait);
    // Without a page_token each try is refused before the comparison, so an empty `?token=` cannot
    // match an unset one. Such a try counts as failed as well.
    if (options_.page_token.empty() || !SAME_SECRET(token, options_.page_token)) {
        throttle_.failed(request.peer, now());
        return TEXT_ANSWER(403, "this address's token is wrong or out of date: run `cp290 page` "
                                "on this host for the page's address");
    }
    throttle_.succeeded(request.peer);
    // The token leaves the address bar: the answer sends the browser on to the bare address. Not
    // by a 303: a redirect goes on in the navigation that brought the token, and when another
    // site (or a file, as `cp290 page --open` gives) started that one, the browser would not send
    // the SameSite=Strict cookie with it. The page's own move to / is of this site.
    HttpResponse r{200, "text/html; charset=utf-8", PAGE_HEADERS(), std::string(WELCOME)};
    r.headers.emplace_back("Set-Cookie", sessions_.cookie(sessions_.open(now()).first));
    return r;
}

std::vector<std::string> WebApp::take_ended_streams() {
    // Swept first, so that sessions which have just run out are among the ended ones returned by
    // this same call.
    sessions_.sweep(now());
    return sessions_.take_ended();
}

// The one place where answers are compressed, as each return of route() passes through here. A
// static file may arrive with its Content-Encoding already set by SERVE_STATIC().
HttpResponse WebApp::handle(const HttpRequest& request) {
    HttpResponse r = route(request);
    COMPRESS_ANSWER(request, r);
    return r;
}

HttpResponse WebApp::route(const HttpRequest& request) {
    // The address the browser thinks it talks to must be ours, and so must the page that asks.
    const std::string* host = request.header("host");
    if (host == nullptr ||
        std::find(options_.hosts.begin(), options_.hosts.end(), *host) == options_.hosts.end())
        return TEXT_ANSWER(421, "this server answers only to its own address");
    if (const std::string* origin = request.header("origin")) {
        if (*origin != (options_.tls ? "https://" : "http://") + *host)
            return TEXT_ANSWER(403, "requests from another site are refused");
    }
    // HEAD takes the same way as GET through all routes below.
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool posted = request.method == "POST";
    if (!get && !posted) return TEXT_ANSWER(405, "GET or POST only");
    const std::string& path = request.path;

    // What anyone may have: the page's own files and the way in.
    if (get)
        if (auto r = SERVE_STATIC(request)) return *r;
    // Before the session check, since whoever logs in has no session yet; login() does its own
    // checks.
    if (posted && path == "/login") return login(request);

    // A way in: the secret of the loopback page's address.
    if (get && path == "/" && !request.query.empty()) {
        const auto query = PARSE_FORM(request.query);
        // This goes ahead even when the browser already has a session. A query without a token
        // falls through to the ordinary page.
        if (query && query->count("token") > 0) return token_login(request, query->at("token"));
    }

    // The one check of who asks, before any handler.
    Sessions::Session* session = sessions_.find(request, now());
    if (session == nullptr) {
        if (get && path == "/") {
            if (!options_.password.empty()) return login_page(request, 200, "");
            return TEXT_ANSWER(401, "the page opens at the address `cp290 page` prints: run it "
                                    "on this host");
        }
        return TEXT_ANSWER(401, "log in first: open the page again");
    }
    if (get) {
        // Below this point `session` is not null, and each handler can rely on it.
        if (path == "/") return page(*session);
        HttpResponse r = read(path);
        // Ties the stream to its session: the same key comes out of take_ended_streams() when that
        // session ends.
        if (r.stream) r.stream_key = session->key;
        return r;
    }

    // Changes: a form with the session's token.
    const std::string* type = request.header("content-type");
    // A prefix test, so that a parameter such as "; charset=UTF-8" may follow.
    if (type == nullptr || !type->starts_with("application/x-www-form-urlencoded"))
        return TEXT_ANSWER(415, "a form is expected");
    const auto form = PARSE_FORM(request.body);
    if (!form) return TEXT_ANSWER(400, "the form cannot be read");
    const auto token = form->find("token");
    if (token == form->end() || !SAME_SECRET(token->second, session->token))
        return TEXT_ANSWER(403, "the page's token is missing or wrong: open the page again");
    if (path == "/logout") {
        // Given the form's own copy of the token, which stays valid while the session it names is
        // being closed.
        sessions_.close_by_token(token->second);
        HttpResponse r = SEE_OTHER("/", "logged out");
        r.headers.emplace_back("Set-Cookie", sessions_.cookie("", true));
        return r;
    }
    // The header pointer is null when the browser sent no If-Match; save() must deal with that
    // case.
    if (path == "/schedule") return editor_.save(*form, request.header("if-match"));
    return change(path, *form);
}

HttpResponse WebApp::read(const std::string& path) {
    if (path == "/state") return {200, "application/json", PAGE_HEADERS(), model_.state_json()};
    if (path == "/week.svg") return {200, "image/svg+xml", PAGE_HEADERS(), model_.week_svg()};
    if (path == "/schedule") return editor_.file();
    if (path == "/schedule/start") return editor_.start();
    if (path == "/events") {
        // The first event travels in the body, so a new or reconnected stream starts from the full
        // state. `retry` asks the browser to wait 2 s before it connects again, and the blank line
        // ends the event. The JSON must stay on one line, as a line break would end its `data:`
        // field.
        HttpResponse r{200, "text/event-stream", PAGE_HEADERS(),
                       "retry: 2000\nevent: state\ndata: " + model_.state_json() + "\n\n"};
        r.stream = true;
        return r;
    }
    return TEXT_ANSWER(404, "no such page");
}

HttpResponse WebApp::change(const std::string& path,
                            const std::map<std::string, std::string>& form) {
    // A missing field reads as an empty one, so both meet the same checks below.
    const auto field = [&form](const char* name) {
        const auto at = form.find(name);
        return at == form.end() ? std::string() : at->second;
    };
    if (path == "/unit") {
        const std::string unit = field("unit"), action = field("action");
        // Stays null, which counts as empty, until a field fails. The checks go on after a
        // failure, so that one answer can mark several wrong fields.
        json errors;
        try {
            // Parsed only to check it: the command keeps the text as typed. An empty list is
            // thrown inside the same try, so that it is reported like a parse error.
            if (tool::PARSE_UNITS(unit, &config_).empty()) throw tool::USAGE_ERROR("no units");
        } catch (const tool::ToolError& e) {
            errors["unit"] = e.what();
        }
        // Starts as "on" with level 0, so the action "on" needs no branch of its own, and `level`
        // is read only for "dim".
        serve::UnitCommand command{unit, serve::Switch::ON, 0};
        if (action == "dim") {
            command.function = serve::Switch::DIM;
            try {
                command.level = tool::PARSE_LEVEL(field("level"));
            } catch (const tool::ToolError& e) {
                errors["level"] = e.what();
            }
        } else if (action == "off") {
            command.function = serve::Switch::OFF;
        } else if (action != "on") {
            errors["action"] = "the action is on, off or dim";
        }
        if (!errors.empty()) return JSON_ANSWER(422, {{"errors", errors}});
        return submit({command, {serve::From::PAGE, unit}, {}});
    }
    if (path == "/clock") return submit({serve::SetClock{}, {serve::From::PAGE, {}}, {}});
    if (path == "/scene") {
        const std::string name = field("scene");
        // A scene is looked up by its exact name, and the name sent on is the config's.
        for (const tool::Scene& scene : config_.scenes)
            if (scene.name == name)
                return submit({serve::StartScene{scene.name}, {serve::From::PAGE, {}}, {}});
        return JSON_ANSWER(422, {{"errors", {{"scene", "no scene '" + name + "' in the config"}}}});
    }
    if (path == "/schedule/check") return editor_.check(form);
    if (path == "/event") {
        EventForm checked = CHECK_EVENT_FORM(form, config_);
        if (!checked.errors.empty()) return JSON_ANSWER(422, {{"errors", checked.errors}});
        return submit({checked.event, {serve::From::PAGE, {}}, {}});
    }
    if (path == "/event/clear") {
        int slot = 0;
        try {
            slot = tool::PARSE_SLOT(field("slot"));
        } catch (const tool::ToolError& e) {
            return JSON_ANSWER(422, {{"errors", {{"slot", e.what()}}}});
        }
        return submit({serve::EventClear{slot}, {serve::From::PAGE, {}}, {}});
    }
    return TEXT_ANSWER(404, "no such action");
}

// The last step of the commands built in change(). A lent or unavailable line is answered with 409
// before anything is queued; a queue that takes no more gives 429. The 202 means queued, not done:
// a later failure reaches the page as a notice, and success sends none from here.
HttpResponse WebApp::submit(serve::CommandRequest request) {
    if (daemon_.lent())
        return JSON_ANSWER(409,
                           {{"error", "the line is lent to halvo: try again when it is back"}});
    if (!daemon_.available())
        return JSON_ANSWER(409, {{"error", "the line is down: the daemon tries it again"}});
    // Taken before the global options are added, so a notice names the command without them.
    const std::string words = serve::REQUEST_TEXT(request);
    request.options = options_.global_options;
    // The callback may run after this call has returned, so it holds its own copy of `words`. It
    // also holds `this`, so the WebApp must still exist when a queued command ends.
    const std::uint64_t id =
        daemon_.submit_request(request, now(), [this, words](const serve::Outcome& outcome) {
            if (outcome.exit == 0) return;
            // Trailing line breaks are cut, so "no answer\n\n" is shown as "no answer"; those
            // inside the text stay.
            std::string why = outcome.err;
            while (!why.empty() && why.back() == '\n') why.pop_back();
            model_.push("notice",
                        DUMPED(json{{"command", words}, {"exit", outcome.exit}, {"error", why}}));
        });
    // No command was queued under id 0, so the callback is not relied on here and the refusal is
    // told directly.
    if (id == 0)
        return JSON_ANSWER(429, {{"error", "too many commands wait for the line: try again"}});
    return JSON_ANSWER(202, {{"queued", id}});
}

} // namespace halvo::web
