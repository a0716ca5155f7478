/*
 * Keeps in memory who may use the page: login forms awaiting their one try, open sessions, and the
 * waits of addresses that sent wrong passwords. A login gives its form back to take_login_form(),
 * and open() makes the session that find() looks up on later requests. Every way a session ends
 * goes through end(), which notes its key for take_ended(). LoginThrottle only reckons: its user
 * must ask wait_ms() before hearing a try and report the outcome with failed() or succeeded().
 */
#include "tool/http/sessions.h"

#include "tool/http/answers.h"
#include "tool/http/form.h"

#include <algorithm>

namespace halvo::web {

namespace {

constexpr const char* COOKIE = "halvo_session";
constexpr const char* LOGIN_COOKIE = "halvo_login";
constexpr std::size_t MAX_LOGIN_FORMS = 64, MAX_LOGIN_FORMS_AN_ADDRESS = 4;
constexpr std::int64_t LOGIN_FORM_MS = 3'600'000;
constexpr std::int64_t FIRST_DELAY_MS = 1'000, LAST_DELAY_MS = 60'000;
constexpr std::int64_t MINUTE_MS = 60'000;
// An address is forgotten this long after its wait ended; the oldest goes when there are more.
constexpr std::int64_t FORGET_MS = 10 * MINUTE_MS;
constexpr std::size_t MAX_ADDRESSES = 4096;

// The cookie's value in the request under its name (__Host-NAME under TLS).
std::string cookie_in(const HttpRequest& request, const std::string& name) {
    const std::string* header = request.header("cookie");
    return header == nullptr ? std::string() : COOKIE_VALUE(*header, name);
}

} // namespace

Sessions::Sessions(SessionOptions options, Random random)
    : options_(options), random_(std::move(random)) {}

// Two digits a byte, the high half first: 0xa7 becomes "a7", and 32 bytes make 64 characters.
std::string Sessions::random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    random_(raw.data(), raw.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : raw) out += {DIGITS[b >> 4], DIGITS[b & 15]};
    return out;
}

void Sessions::end(std::map<std::string, Session>::iterator at) {
    ended_.push_back(at->second.key);
    sessions_.erase(at);
}

// Under TLS only the __Host- name is looked for, so a cookie under the plain name counts for
// nothing. The returned pointer holds until that session is ended, since a std::map does not move
// its entries.
Sessions::Session* Sessions::find(const HttpRequest& request, std::int64_t now) {
    const std::string id =
        cookie_in(request, (options_.tls ? std::string("__Host-") : std::string()) + COOKIE);
    if (id.empty()) return nullptr;
    const auto at = sessions_.find(id);
    if (at == sessions_.end()) return nullptr;
    if (now - at->second.used_ms > options_.idle_ms) {
        end(at);
        return nullptr;
    }
    // Each use starts the idle time over and also puts the session last in line when open() has to
    // make room.
    at->second.used_ms = now;
    return &at->second;
}

std::pair<std::string, Sessions::Session*> Sessions::open(std::int64_t now) {
    while (sessions_.size() >= options_.max_sessions) {
        end(std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second.used_ms < b.second.used_ms;
        }));
    }
    // Three separate draws, so neither the token in the forms nor the key of the streams tells
    // anything of the cookie's value.
    const std::string id = random_hex(32);
    Session& session = sessions_[id];
    session.token = random_hex(32);
    session.key = random_hex(16);
    session.used_ms = now;
    return {id, &session};
}

void Sessions::close_by_token(const std::string& token) {
    for (auto at = sessions_.begin(); at != sessions_.end(); ++at)
        if (SAME_SECRET(at->second.token, token)) return end(at);
}

void Sessions::sweep(std::int64_t now) {
    for (auto at = sessions_.begin(); at != sessions_.end();) {
        // Taken before end() may erase `at`, from which the loop could then no longer step on.
        const auto next = std::next(at);
        if (now - at->second.used_ms > options_.idle_ms) end(at);
        at = next;
    }
}

std::pair<std::string, std::string> Sessions::open_login_form(const std::string& address,
                                                              std::int64_t now) {
    std::erase_if(login_forms_,
                  [now](const auto& form) { return now - form.second.made_ms > LOGIN_FORM_MS; });
    const auto oldest = [this](auto keep) {
        auto at = login_forms_.end();
        for (auto f = login_forms_.begin(); f != login_forms_.end(); ++f)
            if (keep(f->second) &&
                (at == login_forms_.end() || f->second.made_ms < at->second.made_ms))
                at = f;
        return at;
    };
    const auto mine = [&address](const LoginForm& f) { return f.address == address; };
    // An address at its limit gives up its own oldest form first: with 64 forms in all, 4 of them
    // its own, 63 remain and the next test removes nobody else's.
    if (static_cast<std::size_t>(
            std::count_if(login_forms_.begin(), login_forms_.end(), [&mine](const auto& f) {
                return mine(f.second);
            })) >= MAX_LOGIN_FORMS_AN_ADDRESS)
        login_forms_.erase(oldest(mine));
    if (login_forms_.size() >= MAX_LOGIN_FORMS)
        login_forms_.erase(oldest([](const LoginForm&) { return true; }));
    const std::string id = random_hex(32);
    LoginForm& form = login_forms_[id];
    form.token = random_hex(32);
    form.address = address;
    form.made_ms = now;
    return {id, form.token};
}

bool Sessions::take_login_form(const HttpRequest& request, const std::string& token,
                               std::int64_t now) {
    const std::string id =
        cookie_in(request, (options_.tls ? std::string("__Host-") : std::string()) + LOGIN_COOKIE);
    const auto at = login_forms_.find(id);
    if (id.empty() || at == login_forms_.end()) return false;
    const bool good =
        now - at->second.made_ms <= LOGIN_FORM_MS && SAME_SECRET(at->second.token, token);
    // Removed whether the token fitted or not, so a form cannot serve to try one token after
    // another; an unknown cookie removes nothing.
    login_forms_.erase(at);
    return good;
}

// A browser drops a cookie only for a Set-Cookie with the same name and path, so the removal is
// built here too and differs by Max-Age=0.
std::string Sessions::named(const char* name, const std::string& value, bool expire) const {
    // __Host-: Secure, Path=/ and no Domain, so no other host (a subdomain) can set it.
    return (options_.tls ? "__Host-" : "") + std::string(name) + "=" + value +
           "; Path=/; HttpOnly; SameSite=Strict" + (options_.tls ? "; Secure" : "") +
           (expire ? "; Max-Age=0" : "");
}

std::string Sessions::cookie(const std::string& value, bool expire) const {
    return named(COOKIE, value, expire);
}

std::string Sessions::login_cookie(const std::string& value, bool expire) const {
    return named(LOGIN_COOKIE, value, expire);
}

std::int64_t LoginThrottle::wait_ms(const std::string& address, std::int64_t now) const {
    std::int64_t wait = 0;
    if (const auto at = addresses_.find(address); at != addresses_.end())
        wait = std::max<std::int64_t>(0, at->second.next_ms - now);
    // The minute's wrong tries, all addresses together: at the ceiling, the oldest must age out.
    const auto minute = std::find_if(recent_.begin(), recent_.end(),
                                     [now](std::int64_t at) { return now - at < MINUTE_MS; });
    // Times are added in order, so all from `minute` on are recent. With a ceiling of 30 and 30
    // wrong tries, the oldest 20 s old, the wait is 40 s, or the address's own if that is longer.
    if (static_cast<std::size_t>(recent_.end() - minute) >= ceiling_)
        wait = std::max(wait, *minute + MINUTE_MS - now);
    return wait;
}

void LoginThrottle::failed(const std::string& address, std::int64_t now) {
    while (!recent_.empty() && now - recent_.front() >= MINUTE_MS) recent_.pop_front();
    recent_.push_back(now);
    std::erase_if(addresses_, [now](const auto& a) { return now - a.second.next_ms > FORGET_MS; });
    // Only a new address needs room; the one whose wait ends first goes, so the longest waits are
    // kept.
    if (addresses_.size() >= MAX_ADDRESSES && addresses_.find(address) == addresses_.end()) {
        addresses_.erase(std::min_element(
            addresses_.begin(), addresses_.end(),
            [](const auto& a, const auto& b) { return a.second.next_ms < b.second.next_ms; }));
    }
    Wait& wait = addresses_[address];
    // A new entry starts at 0, which the clamp lifts to 1 s; then come 2, 4, 8, 16 and 32 s, and
    // the seventh wrong try in a row gives 60 s, not 64.
    wait.delay_ms = std::clamp(wait.delay_ms * 2, FIRST_DELAY_MS, LAST_DELAY_MS);
    wait.next_ms = now + wait.delay_ms;
}

// Clears the address's own wait but leaves its wrong tries in `recent_`, where they still count
// toward the ceiling.
void LoginThrottle::succeeded(const std::string& address) {
    addresses_.erase(address);
}

} // namespace halvo::web
