#include "tool/http/web_app.h"

#include "protocol/event.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"
#include "tool/client/units.h"
#include "tool/http/form.h"
#include "tool/http/page.h"
#include "tool/schedule/plot.h"
#include "tool/schedule/resolve.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace halvo::web {

namespace {

using nlohmann::json;

constexpr const char* COOKIE = "halvo_session";
constexpr std::int64_t FIRST_DELAY_MS = 1'000, LAST_DELAY_MS = 60'000;
constexpr double MINUTES_IN_WEEK = 7 * 24 * 60;
constexpr const char* DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Nothing but this daemon's own files, never framed by another site.
const std::vector<std::pair<std::string, std::string>> PAGE_HEADERS = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src "
     "'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

HttpResponse text(int status, const std::string& body) {
    HttpResponse r{status, "text/plain; charset=utf-8", PAGE_HEADERS, body + "\n"};
    return r;
}

// Text from a request (an error quoting a field) may be any bytes: what is no UTF-8 is
// replaced, never thrown over.
std::string dumped(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

HttpResponse json_answer(int status, const json& body) {
    return {status, "application/json", PAGE_HEADERS, dumped(body)};
}

// Equal strings, in a time that depends on their lengths only.
bool same_secret(std::string_view a, std::string_view b) {
    unsigned difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

std::string replaced(std::string_view text, std::string_view mark, std::string_view by) {
    std::string out(text);
    if (const auto at = out.find(mark); at != std::string::npos) out.replace(at, mark.size(), by);
    return out;
}

std::string html_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

json state_of(const std::optional<serve::UnitState>& state) {
    json j;
    if (!state) {
        j["state"] = "unknown";
        return j;
    }
    j["state"] = state->level == serve::Level::ON    ? "on"
                 : state->level == serve::Level::DIM ? "dim"
                                                     : "off";
    j["level"] = state->level == serve::Level::DIM && state->dim ? json(*state->dim) : json();
    j["source"] = std::string(serve::source_name(state->source));
    j["at"] = serve::utc_time(state->at);
    return j;
}

} // namespace

WebApp::WebApp(WebOptions options, serve::Daemon& daemon, const tool::Config& config, Random random,
               HostWeekMinute host_minute)
    : options_(std::move(options)), daemon_(daemon), config_(config), random_(std::move(random)),
      host_minute_(std::move(host_minute)) {}

void WebApp::start() {
    daemon_.on_change([this](const serve::StateChange&) { push("units", units_json()); });
    daemon_.on_availability([this](bool, const std::string&) {
        // The controls follow the line at once; the rest comes with take_pushes().
        push("units", units_json());
    });
    last_interface_ = interface_json();
    last_events_ = daemon_.events();
}

std::string WebApp::random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    random_(raw.data(), raw.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : raw) out += {DIGITS[b >> 4], DIGITS[b & 15]};
    return out;
}

WebApp::Session* WebApp::session_of(const HttpRequest& request) {
    const std::string* header = request.header("cookie");
    if (header == nullptr) return nullptr;
    const std::string id = COOKIE_VALUE(*header, COOKIE);
    if (id.empty()) return nullptr;
    const auto at = sessions_.find(id);
    if (at == sessions_.end()) return nullptr;
    if (now() - at->second.used_ms > options_.session_idle_ms) {
        sessions_.erase(at);
        return nullptr;
    }
    at->second.used_ms = now();
    return &at->second;
}

std::string WebApp::open_session() {
    while (sessions_.size() >= options_.max_sessions) {
        const auto oldest =
            std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
                return a.second.used_ms < b.second.used_ms;
            });
        sessions_.erase(oldest);
    }
    const std::string id = random_hex(32);
    sessions_[id] = Session{random_hex(32), now()};
    return id;
}

std::string WebApp::cookie(const std::string& value, bool expire) const {
    return std::string(COOKIE) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict" +
           (options_.tls ? "; Secure" : "") + (expire ? "; Max-Age=0" : "");
}

HttpResponse WebApp::page(const Session& session) const {
    // The token twice (the script's and the log-out form's); no log-out without a login.
    const std::string once = replaced(PAGE_FILE("index.html"), "%TOKEN%", session.token);
    const std::string twice = replaced(once, "%TOKEN%", session.token);
    return {200, "text/html; charset=utf-8", PAGE_HEADERS,
            replaced(twice, "%LOGOUT%", options_.password.empty() ? "hidden" : "")};
}

HttpResponse WebApp::login_page(int status, const std::string& message) const {
    return {status, "text/html; charset=utf-8", PAGE_HEADERS,
            replaced(PAGE_FILE("login.html"), "%MESSAGE%", html_escaped(message))};
}

HttpResponse WebApp::login(const HttpRequest& request) {
    if (options_.password.empty()) return text(404, "no login here");
    if (now() < next_login_ms_) {
        HttpResponse r = login_page(429, "Too many wrong passwords: wait a moment and try again.");
        r.headers.emplace_back("Retry-After",
                               std::to_string((next_login_ms_ - now() + 999) / 1000));
        return r;
    }
    const auto form = PARSE_FORM(request.body);
    const auto at =
        form ? form->find("password") : std::map<std::string, std::string>::const_iterator();
    if (!form || at == form->end() || !same_secret(at->second, options_.password)) {
        login_delay_ms_ = std::clamp(login_delay_ms_ * 2, FIRST_DELAY_MS, LAST_DELAY_MS);
        next_login_ms_ = now() + login_delay_ms_;
        return login_page(403, "Wrong password.");
    }
    login_delay_ms_ = 0;
    HttpResponse r = text(303, "logged in");
    r.headers.emplace_back("Location", "/");
    r.headers.emplace_back("Set-Cookie", cookie(open_session()));
    return r;
}

HttpResponse WebApp::handle(const HttpRequest& request) {
    // The address the browser thinks it talks to must be ours, and so must the page that asks.
    const std::string* host = request.header("host");
    if (host == nullptr ||
        std::find(options_.hosts.begin(), options_.hosts.end(), *host) == options_.hosts.end())
        return text(421, "this server answers only to its own address");
    if (const std::string* origin = request.header("origin")) {
        if (*origin != (options_.tls ? "https://" : "http://") + *host)
            return text(403, "requests from another site are refused");
    }
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool posted = request.method == "POST";
    if (!get && !posted) return text(405, "GET or POST only");
    const std::string& path = request.path;

    if (get && (path == "/app.js" || path == "/app.css")) {
        HttpResponse r{
            200, path == "/app.js" ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8",
            PAGE_HEADERS, std::string(PAGE_FILE(path.substr(1)))};
        return r;
    }
    if (posted && path == "/login") return login(request);

    Session* session = session_of(request);
    if (session == nullptr) {
        if (get && path == "/") {
            if (!options_.password.empty()) return login_page(200, "");
            const std::string id = open_session();
            HttpResponse r = page(sessions_[id]);
            r.headers.emplace_back("Set-Cookie", cookie(id));
            return r;
        }
        return text(401, "log in first: open the page again");
    }
    if (get) {
        if (path == "/") return page(*session);
        if (path == "/state") return {200, "application/json", PAGE_HEADERS, state_json()};
        if (path == "/week.svg") return {200, "image/svg+xml", PAGE_HEADERS, week_svg()};
        if (path == "/events") {
            HttpResponse r{200, "text/event-stream", PAGE_HEADERS,
                           "retry: 2000\nevent: state\ndata: " + state_json() + "\n\n"};
            r.stream = true;
            return r;
        }
        return text(404, "no such page");
    }

    // Changes: a form with the session's token.
    const std::string* type = request.header("content-type");
    if (type == nullptr || !type->starts_with("application/x-www-form-urlencoded"))
        return text(415, "a form is expected");
    const auto form = PARSE_FORM(request.body);
    if (!form) return text(400, "the form cannot be read");
    const auto token = form->find("token");
    if (token == form->end() || !same_secret(token->second, session->token))
        return text(403, "the page's token is missing or wrong: open the page again");
    return change(path, *form);
}

HttpResponse WebApp::change(const std::string& path,
                            const std::map<std::string, std::string>& form) {
    const auto field = [&form](const char* name) {
        const auto at = form.find(name);
        return at == form.end() ? std::string() : at->second;
    };
    if (path == "/logout") {
        for (auto at = sessions_.begin(); at != sessions_.end(); ++at)
            if (same_secret(at->second.token, field("token"))) {
                sessions_.erase(at);
                break;
            }
        HttpResponse r = text(303, "logged out");
        r.headers.emplace_back("Location", "/");
        r.headers.emplace_back("Set-Cookie", cookie("", true));
        return r;
    }
    if (path == "/unit") {
        const std::string unit = field("unit"), action = field("action");
        json errors;
        try {
            if (tool::PARSE_UNITS(unit, &config_).empty()) throw tool::USAGE_ERROR("no units");
        } catch (const tool::ToolError& e) {
            errors["unit"] = e.what();
        }
        std::vector<std::string> argv = {action, unit};
        if (action == "dim") {
            try {
                argv.push_back(std::to_string(tool::PARSE_LEVEL(field("level"))));
            } catch (const tool::ToolError& e) {
                errors["level"] = e.what();
            }
        } else if (action != "on" && action != "off") {
            errors["action"] = "the action is on, off or dim";
        }
        if (!errors.empty()) return json_answer(422, {{"errors", errors}});
        return submit(std::move(argv), unit);
    }
    if (path == "/clock") return submit({"setclock"});
    if (path == "/event") {
        EventForm checked = CHECK_EVENT_FORM(form, config_);
        if (!checked.errors.empty()) return json_answer(422, {{"errors", checked.errors}});
        return submit(std::move(checked.argv));
    }
    if (path == "/event/clear") {
        try {
            (void)tool::PARSE_SLOT(field("slot"));
        } catch (const tool::ToolError& e) {
            return json_answer(422, {{"errors", {{"slot", e.what()}}}});
        }
        return submit({"event", "clear", field("slot")});
    }
    return text(404, "no such action");
}

HttpResponse WebApp::submit(std::vector<std::string> argv, const std::string& unit) {
    if (daemon_.lent())
        return json_answer(409,
                           {{"error", "the line is lent to halvo: try again when it is back"}});
    if (!daemon_.available())
        return json_answer(409, {{"error", "the line is down: the daemon tries it again"}});
    std::string words;
    for (const std::string& w : argv) words += (words.empty() ? "" : " ") + w;
    argv.insert(argv.begin(), options_.global_options.begin(), options_.global_options.end());
    const std::uint64_t id = daemon_.submit(
        std::move(argv), now(),
        [this, words](const serve::Outcome& outcome) {
            if (outcome.exit == 0) return;
            std::string why = outcome.err;
            while (!why.empty() && why.back() == '\n') why.pop_back();
            push("notice",
                 dumped(json{{"command", words}, {"exit", outcome.exit}, {"error", why}}));
        },
        {}, {serve::From::PAGE, unit});
    if (id == 0)
        return json_answer(429, {{"error", "too many commands wait for the line: try again"}});
    return json_answer(202, {{"queued", id}});
}

void WebApp::push(const char* event, const std::string& json_text) {
    pushes_ += "event: ";
    pushes_ += event;
    pushes_ += "\ndata: ";
    pushes_ += json_text;
    pushes_ += "\n\n";
}

void WebApp::log_line(const std::string& line) {
    log_.push_back(line);
    while (log_.size() > options_.log_lines) log_.pop_front();
    push("log", dumped(json(line)));
}

std::string WebApp::take_pushes() {
    if (std::string now = interface_json(); now != last_interface_) {
        last_interface_ = now;
        push("interface", now);
    }
    if (daemon_.events() != last_events_) {
        last_events_ = daemon_.events();
        ++week_;
        push("events", events_json());
    }
    if (std::string now = schedule_json(); now != last_schedule_) {
        last_schedule_ = now;
        push("schedule", now);
    }
    return std::exchange(pushes_, std::string());
}

std::string WebApp::units_json() const {
    json units = json::array();
    const bool usable = daemon_.available() && !daemon_.lent();
    std::vector<bool> named(serve::StateTable::UNITS, false);
    const auto row = [&](const std::string& name, HOUSECODE housecode, UnitSet set,
                         tool::UnitKind kind) {
        json j;
        j["name"] = name;
        j["units"] = tool::TARGET_TEXT(housecode, set);
        j["kind"] = kind == tool::UnitKind::LAMP        ? "lamp"
                    : kind == tool::UnitKind::APPLIANCE ? "appliance"
                                                        : "";
        const std::vector<int> numbers = tool::UNITS_OF(set);
        if (numbers.size() == 1) {
            j.update(state_of(daemon_.states().get(housecode, numbers[0])));
            named[static_cast<std::size_t>(housecode * 16 + numbers[0] - 1)] = true;
        }
        j["usable"] = usable;
        units.push_back(std::move(j));
    };
    for (const tool::Alias& alias : config_.aliases)
        row(alias.name, alias.housecode, alias.units, alias.kind);
    for (const serve::StateChange& known : daemon_.states().known()) {
        if (named[static_cast<std::size_t>(known.housecode * 16 + known.unit - 1)]) continue;
        UnitSet set;
        set.add(known.unit);
        row(serve::unit_name(known.housecode, known.unit), known.housecode, set,
            tool::UnitKind::UNSPECIFIED);
    }
    return dumped(units);
}

std::string WebApp::interface_json() {
    json j;
    j["line"] = daemon_.lent() ? "lent" : daemon_.available() ? "ok" : "down";
    j["events_in_use"] = COUNT_DEFINED(daemon_.events());
    const auto base = daemon_.base_housecode();
    j["base"] = base ? json(std::string(1, static_cast<char>('A' + *base))) : json();
    const std::optional<serve::BrokerState> broker =
        options_.broker ? options_.broker() : std::nullopt;
    if (!broker)
        j["broker"] = json();
    else if (broker->connected)
        j["broker"] = "connected to " + broker->address;
    else
        j["broker"] = "away: " + broker->address + ": " +
                      (broker->trouble.empty() ? "not connected yet" : broker->trouble);
    const serve::Daemon::ClockReckoning clock = daemon_.device_clock();
    if (daemon_.available()) clock_known_ = true;
    if (!clock_known_) { // no status read yet
        j["clock"] = json();
        j["offset"] = json();
        return dumped(j);
    }
    const double device = clock.minute_at(now());
    const int minute = static_cast<int>(std::fmod(std::floor(device), MINUTES_IN_WEEK));
    const int wrapped = minute < 0 ? minute + static_cast<int>(MINUTES_IN_WEEK) : minute;
    char clock_text[16];
    std::snprintf(clock_text, sizeof clock_text, "%s %02d:%02d", DAYS[wrapped / 1440],
                  wrapped % 1440 / 60, wrapped % 60);
    j["clock"] = clock_text;
    if (host_minute_) {
        double apart = std::fmod(device - host_minute_(), MINUTES_IN_WEEK);
        if (apart > MINUTES_IN_WEEK / 2) apart -= MINUTES_IN_WEEK;
        if (apart <= -MINUTES_IN_WEEK / 2) apart += MINUTES_IN_WEEK;
        j["offset"] = static_cast<int>(std::lround(apart));
    }
    return dumped(j);
}

std::string WebApp::events_json() const {
    json j;
    j["header"] = tool::EVENT_LIST_HEADER();
    json list = json::array();
    const EventTable& table = daemon_.events();
    for (int slot = 0; slot < EVENT_SLOTS; ++slot)
        if (!IS_VACANT(table[static_cast<std::size_t>(slot)]))
            list.push_back(
                {{"slot", slot},
                 {"line", tool::EVENT_LIST_LINE(slot, table[static_cast<std::size_t>(slot)])}});
    j["list"] = std::move(list);
    j["summary"] = tool::EVENT_LIST_SUMMARY(table);
    j["week"] = week_;
    return dumped(j);
}

std::string WebApp::schedule_json() {
    // A file name need not be UTF-8: what is not is replaced.
    return serve::SCHEDULE_FACTS_JSON(daemon_.schedule_facts())
        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string WebApp::state_json() {
    std::string out = "{\"units\":" + units_json() + ",\"interface\":" + interface_json() +
                      ",\"events\":" + events_json() + ",\"schedule\":" + schedule_json() +
                      ",\"log\":";
    out += dumped(json(std::vector<std::string>(log_.begin(), log_.end())));
    return out + "}";
}

std::string WebApp::week_svg() const {
    namespace sch = halvo::schedule;
    const auto days = std::chrono::floor<std::chrono::days>(
        std::chrono::sys_seconds(std::chrono::seconds(daemon_.clock().unix_seconds())));
    const sch::When when{std::chrono::year_month_day(days), std::nullopt,
                         [](std::int64_t) { return 0; }};
    return sch::PLOT_WEEK(sch::RESOLVE_TABLE(daemon_.events(), when, config_),
                          "The interface's week", when.date);
}

} // namespace halvo::web

namespace halvo::web {

std::vector<std::string> ListenAddress::hosts() const {
    const std::string port_text = ":" + std::to_string(port);
    const bool v6 = address.find(':') != std::string::npos;
    std::vector<std::string> out = {(v6 ? "[" + address + "]" : address) + port_text};
    if (loopback) out.push_back("localhost" + port_text);
    return out;
}

std::optional<ListenAddress> PARSE_LISTEN(std::string_view text, std::string& error) {
    ListenAddress listen;
    std::string_view port = text;
    listen.address = "127.0.0.1";
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) {
            error = "'" + std::string(text) + "': expected [IPV6]:PORT";
            return std::nullopt;
        }
        listen.address = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        listen.address = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (listen.address.find(':') != std::string::npos) {
            error = "'" + std::string(text) + "': an IPv6 address goes in brackets, [::1]:8290";
            return std::nullopt;
        }
    }
    const bool v6 =
        text.starts_with('[') && !listen.address.empty() &&
        listen.address.find(':') != std::string::npos &&
        listen.address.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
    bool digits_only = !port.empty() && port.size() <= 5;
    for (const char c : port) digits_only = digits_only && c >= '0' && c <= '9';
    listen.port = digits_only ? std::stoi(std::string(port)) : 0;
    if (listen.port < 1 || listen.port > 65535) {
        error = "'" + std::string(text) + "': expected [ADDR:]PORT with a port of 1 to 65535";
        return std::nullopt;
    }
    bool v4 = !v6;
    int parts = 0;
    if (v4) { // four numbers 0..255
        std::size_t from = 0;
        while (v4 && from <= listen.address.size()) {
            const std::size_t dot = std::min(listen.address.find('.', from), listen.address.size());
            const std::string part = listen.address.substr(from, dot - from);
            v4 = !part.empty() && part.size() <= 3 &&
                 part.find_first_not_of("0123456789") == std::string::npos && std::stoi(part) < 256;
            ++parts;
            from = dot + 1;
        }
        v4 = v4 && parts == 4;
    }
    if (!v4 && !v6) {
        error = "'" + listen.address + "' is no IP address (e.g. 127.0.0.1 or [::1])";
        return std::nullopt;
    }
    if (listen.address == "0.0.0.0" || listen.address == "::" || listen.address == "0::0") {
        error = "'" + std::string(text) +
                "' means every address: give the one the page is reached by (e.g. "
                "192.168.1.5:8290)";
        return std::nullopt;
    }
    listen.loopback = v6 ? listen.address == "::1" : listen.address.starts_with("127.");
    return listen;
}

} // namespace halvo::web
