/*
 * Adds up a scene's waits, reads and writes them as text, and compares scene names. Lengths are
 * whole milliseconds throughout, so what READ_WAIT returns can go straight to WAIT_TEXT.
 */
#include "tool/client/scene.h"

#include <algorithm>
#include <cctype>

namespace halvo::tool {

std::int64_t Scene::length_ms() const {
    std::int64_t total = 0;
    // A command step holds -1 in wait_ms, so it must stay out of the sum.
    for (const SceneStep& step : steps)
        if (step.is_wait()) total += step.wait_ms;
    return total;
}

std::optional<std::int64_t> READ_WAIT(std::string_view text) {
    // At most five digits and a unit letter: the product cannot overflow, yet 86400s, exactly 24
    // h, still fits.
    if (text.size() < 2 || text.size() > 6) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    std::int64_t unit = 0;
    switch (text.back()) {
    case 's':
    case 'S': unit = 1000; break;
    case 'm':
    case 'M': unit = 60 * 1000; break;
    case 'h':
    case 'H': unit = 60 * 60 * 1000; break;
    default: return std::nullopt;
    }
    if (value * unit > LONGEST_SCENE_WAIT_MS) return std::nullopt;
    return value * unit;
}

std::string WAIT_TEXT(std::int64_t ms) {
    const std::int64_t s = ms / 1000;
    std::string text;
    // Zero parts are dropped: 5400000 ms is 5400 s, which gives 1 h 30 min and no seconds.
    const auto part = [&text](std::int64_t n, const char* unit) {
        if (n == 0) return;
        text += (text.empty() ? "" : " ") + std::to_string(n) + " " + unit;
    };
    part(s / 3600, "h");
    part(s / 60 % 60, "min");
    part(s % 60, "s");
    return text.empty() ? "0 s" : text;
}

bool SAME_SCENE_NAME(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // std::tolower is undefined for a negative char, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace halvo::tool
