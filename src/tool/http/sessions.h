// Who the page knows: the sessions a way in opens (the password's login, or on loopback the
// start's secret token), each named by its cookie and holding the token its forms carry; the
// login forms handed out, each bound to a cookie of its own before any login, so that only the
// page's own form can log in; and the wait that wrong passwords earn, by address. Pure:
// randomness comes in as a function, time as the daemon's clock.
#pragma once

#include "platform/http_message.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace halvo::web {

// Fills the bytes from the system's cryptographic generator.
using Random = std::function<void(std::uint8_t* bytes, std::size_t count)>;

struct SessionOptions {
    bool tls = false;                          // the cookies are Secure and __Host-
    std::size_t max_sessions = 64;             // the oldest goes first
    std::int64_t idle_ms = 7 * 24 * 3'600'000; // unused this long: gone
};

class Sessions {
  public:
    struct Session {
        std::string key;   // what names its event streams (never the cookie)
        std::string token; // what the session's forms carry
        std::int64_t used_ms = 0;
    };

    Sessions(SessionOptions options, Random random);

    // The session the request's cookie names, marked used now; null when there is none or it
    // went unused too long (it ends then).
    Session* find(const HttpRequest& request, std::int64_t now);
    // A new session, the oldest making room: the cookie's value and the session.
    std::pair<std::string, Session*> open(std::int64_t now);
    // Ends the session whose forms carry `token`.
    void close_by_token(const std::string& token);
    // Ends the sessions unused too long.
    void sweep(std::int64_t now);
    // The keys of the sessions that ended since the last call (logged out, unused too long,
    // pushed out by newer ones), for their streams to end too.
    std::vector<std::string> take_ended() { return std::exchange(ended_, {}); }
    bool ended_waiting() const { return !ended_.empty(); }

    // A login form's token, bound to a cookie of its own (`login_cookie` sets it): made for
    // each login page, good for one try within an hour. At most 64 are kept, at most 4 for one
    // `address` (its oldest goes first), so that one address fetching login pages does not
    // push out the forms of others.
    std::pair<std::string, std::string> open_login_form(const std::string& address,
                                                        std::int64_t now); // cookie, token
    // True when the request's login cookie names a form handed out with `token`; the form is
    // used up either way.
    bool take_login_form(const HttpRequest& request, const std::string& token, std::int64_t now);

    // The Set-Cookie values: the session's cookie (or, with `expire`, its removal), the login
    // form's. Under TLS they are named __Host-..., Secure, for this host alone.
    std::string cookie(const std::string& value, bool expire = false) const;
    std::string login_cookie(const std::string& value, bool expire = false) const;
    // `bytes` random bytes as lower-case hex.
    std::string random_hex(std::size_t bytes);

  private:
    struct LoginForm {
        std::string token;
        std::string address;
        std::int64_t made_ms = 0;
    };
    std::string named(const char* name, const std::string& value, bool expire) const;
    void end(std::map<std::string, Session>::iterator at);

    SessionOptions options_;
    Random random_;
    std::map<std::string, Session> sessions_;      // by the cookie's value
    std::map<std::string, LoginForm> login_forms_; // by the login cookie's value
    std::vector<std::string> ended_;
};

// Each wrong password from an address doubles the time before that address's next try is heard
// (1 s to 60 s); a right one starts it over. Over every address together at most `ceiling`
// wrong tries are heard a minute, so that many addresses at once gain little; the owner's own
// tries wait only while that many came within the minute.
class LoginThrottle {
  public:
    explicit LoginThrottle(std::size_t ceiling = 30) : ceiling_(ceiling) {}
    // How long until a try from `address` is heard; 0: now.
    std::int64_t wait_ms(const std::string& address, std::int64_t now) const;
    void failed(const std::string& address, std::int64_t now);
    void succeeded(const std::string& address);

  private:
    struct Wait {
        std::int64_t next_ms = 0;
        std::int64_t delay_ms = 0;
    };
    std::size_t ceiling_;
    std::map<std::string, Wait> addresses_;
    std::deque<std::int64_t> recent_; // the wrong tries of the last minute, from every address
};

} // namespace halvo::web
