#include "tool/http/sessions.h"

#include "tool/http/answers.h"
#include "tool/http/form.h"

#include <algorithm>
#include <vector>

namespace halvo::web {

namespace {

constexpr const char* COOKIE = "halvo_session";
constexpr std::int64_t FIRST_DELAY_MS = 1'000, LAST_DELAY_MS = 60'000;

} // namespace

Sessions::Sessions(SessionOptions options, Random random)
    : options_(options), random_(std::move(random)) {}

std::string Sessions::random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    random_(raw.data(), raw.size());
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : raw) out += {DIGITS[b >> 4], DIGITS[b & 15]};
    return out;
}

Sessions::Session* Sessions::find(const HttpRequest& request, std::int64_t now) {
    const std::string* header = request.header("cookie");
    if (header == nullptr) return nullptr;
    const std::string id = COOKIE_VALUE(*header, COOKIE);
    if (id.empty()) return nullptr;
    const auto at = sessions_.find(id);
    if (at == sessions_.end()) return nullptr;
    if (now - at->second.used_ms > options_.idle_ms) {
        sessions_.erase(at);
        return nullptr;
    }
    at->second.used_ms = now;
    return &at->second;
}

std::pair<std::string, Sessions::Session*> Sessions::open(std::int64_t now) {
    while (sessions_.size() >= options_.max_sessions) {
        const auto oldest =
            std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
                return a.second.used_ms < b.second.used_ms;
            });
        sessions_.erase(oldest);
    }
    const std::string id = random_hex(32);
    Session& session = sessions_[id];
    session = Session{random_hex(32), now};
    return {id, &session};
}

void Sessions::close_by_token(const std::string& token) {
    for (auto at = sessions_.begin(); at != sessions_.end(); ++at)
        if (SAME_SECRET(at->second.token, token)) {
            sessions_.erase(at);
            return;
        }
}

std::string Sessions::cookie(const std::string& value, bool expire) const {
    return std::string(COOKIE) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict" +
           (options_.tls ? "; Secure" : "") + (expire ? "; Max-Age=0" : "");
}

std::int64_t LoginThrottle::wait_ms(std::int64_t now) const {
    return std::max<std::int64_t>(0, next_ms_ - now);
}

void LoginThrottle::failed(std::int64_t now) {
    delay_ms_ = std::clamp(delay_ms_ * 2, FIRST_DELAY_MS, LAST_DELAY_MS);
    next_ms_ = now + delay_ms_;
}

void LoginThrottle::succeeded() {
    delay_ms_ = 0;
}

} // namespace halvo::web
