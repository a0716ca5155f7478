// Who the page knows: the sessions a login (or, without a password, the page's first load) opens,
// each named by its cookie and holding the token its forms carry, and the wait that wrong
// passwords earn. Pure: randomness comes in as a function, time as the daemon's clock.
#pragma once

#include "platform/http_message.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace halvo::web {

// Fills the bytes from the system's cryptographic generator.
using Random = std::function<void(std::uint8_t* bytes, std::size_t count)>;

struct SessionOptions {
    bool tls = false;                          // the cookie is Secure
    std::size_t max_sessions = 64;             // the oldest goes first
    std::int64_t idle_ms = 7 * 24 * 3'600'000; // unused this long: gone
};

class Sessions {
  public:
    struct Session {
        std::string token; // what the session's forms carry
        std::int64_t used_ms = 0;
    };

    Sessions(SessionOptions options, Random random);

    // The session the request's cookie names, marked used now; null when there is none or it
    // went unused too long (it is gone then).
    Session* find(const HttpRequest& request, std::int64_t now);
    // A new session, the oldest making room: the cookie's value and the session.
    std::pair<std::string, Session*> open(std::int64_t now);
    // Ends the session whose forms carry `token`.
    void close_by_token(const std::string& token);
    // The Set-Cookie value that sets the session's cookie (or, with `expire`, removes it).
    std::string cookie(const std::string& value, bool expire = false) const;
    // `bytes` random bytes as lower-case hex.
    std::string random_hex(std::size_t bytes);

  private:
    SessionOptions options_;
    Random random_;
    std::map<std::string, Session> sessions_; // by the cookie's value
};

// Each wrong password doubles the time before the next try is heard (1 s to 60 s); a right one
// starts it over.
class LoginThrottle {
  public:
    // How long until a try is heard; 0: now.
    std::int64_t wait_ms(std::int64_t now) const;
    void failed(std::int64_t now);
    void succeeded();

  private:
    std::int64_t next_ms_ = 0;
    std::int64_t delay_ms_ = 0;
};

} // namespace halvo::web
