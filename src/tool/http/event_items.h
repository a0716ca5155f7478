// The events as the page draws them itself (its cards, its day view, what comes next today),
// and the facts of the week's picture it keeps room for. Pure.
#pragma once

#include "tool/schedule/resolve.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace halvo::web {

// Each event in words: [{"slot","mode","days":[0 Monday .. 6 Sunday],"minutes","units" (the
// alias where there is one),"function" (on, off, dim, raw),"level" (dim's, else null)}].
nlohmann::json EVENT_ITEMS(const std::vector<schedule::Resolved>& events);
// {"v": a version that changes with the picture, "width", "height"} of an SVG.
nlohmann::json PICTURE_FACTS(const std::string& svg);

} // namespace halvo::web
