// The page's answers as the routes build them: the headers every answer carries (nothing but the
// daemon's own files, never framed by another site), plain text and JSON answers, and the small
// text helpers the page's files are filled with. Pure.
#pragma once

#include "platform/http_message.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo::web {

// Content-Security-Policy, nosniff, the referrer policy and private, no-cache (kept for the
// back/forward cache, asked again before each use). The referrer policy is same-origin: the
// page's own forms then carry its Origin (with no-referrer a browser sends `Origin: null`, which
// the Origin check refuses), and no other site hears of the page.
const std::vector<std::pair<std::string, std::string>>& PAGE_HEADERS();

HttpResponse TEXT_ANSWER(int status, const std::string& body);
HttpResponse JSON_ANSWER(int status, const nlohmann::json& body);
// A 303 to `location`.
HttpResponse SEE_OTHER(const std::string& location, const std::string& body);

// Text from a request (an error quoting a field) may be any bytes: what is no UTF-8 is
// replaced, never thrown over.
std::string DUMPED(const nlohmann::json& value);

// Equal strings, in a time that depends on their lengths only.
bool SAME_SECRET(std::string_view a, std::string_view b);

// `text` with its first `mark` replaced by `by`.
std::string REPLACED(std::string_view text, std::string_view mark, std::string_view by);
std::string HTML_ESCAPED(std::string_view text);

} // namespace halvo::web
