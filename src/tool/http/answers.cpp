/*
 * Builds the responses the routes return, all with one shared header list, and holds the string
 * helpers for JSON, comparison, templates and escaping. SEE_OTHER builds on TEXT_ANSWER, and
 * JSON_ANSWER on DUMPED.
 */
#include "tool/http/answers.h"

#include <algorithm>

namespace halvo::web {

const std::vector<std::pair<std::string, std::string>>& PAGE_HEADERS() {
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src "
         "'self'; manifest-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri "
         "'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "same-origin"},
        // Kept for the back/forward cache, asked again before each use: the session's token in
        // the page is good only while its session is.
        {"Cache-Control", "private, no-cache"},
    };
    return headers;
}

HttpResponse TEXT_ANSWER(int status, const std::string& body) {
    return {status, "text/plain; charset=utf-8", PAGE_HEADERS(), body + "\n"};
}

HttpResponse JSON_ANSWER(int status, const nlohmann::json& body) {
    return {status, "application/json", PAGE_HEADERS(), DUMPED(body)};
}

HttpResponse SEE_OTHER(const std::string& location, const std::string& body) {
    // r owns its copy of the headers, so adding Location does not alter the shared list.
    HttpResponse r = TEXT_ANSWER(303, body);
    r.headers.emplace_back("Location", location);
    return r;
}

std::string DUMPED(const nlohmann::json& value) {
    // -1 gives compact output on one line; the replace handler puts U+FFFD where the default one
    // would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool SAME_SECRET(std::string_view a, std::string_view b) {
    // Unequal lengths must count on their own: the shorter string is padded with zeros below, so
    // "a" and "a" plus a zero byte would otherwise match.
    unsigned difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        // Differences are gathered without leaving early, so the time does not show where the
        // first one is.
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

std::string REPLACED(std::string_view text, std::string_view mark, std::string_view by) {
    std::string out(text);
    // Without the mark the text comes back unchanged, and later marks stay. The inserted text is
    // not searched again.
    if (const auto at = out.find(mark); at != std::string::npos) out.replace(at, mark.size(), by);
    return out;
}

// Works in one pass over the input, so the ampersands it adds are not escaped again: a<b&c becomes
// a&lt;b&amp;c. Both quote marks are covered, so the result also fits inside a quoted attribute.
std::string HTML_ESCAPED(std::string_view text) {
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

} // namespace halvo::web
