/*
 * Turns resolved schedule events into the JSON the page draws from, and reads a version and a size
 * out of an SVG's text. The two functions are independent and keep no state.
 */
#include "tool/http/event_items.h"

#include "tool/client/event_text.h"
#include "tool/http/schedule_editor.h"

#include <cstdlib>
#include <cstring>

namespace halvo::web {

using nlohmann::json;

json EVENT_ITEMS(const std::vector<schedule::Resolved>& events) {
    // An explicit array, so that no events give [] and not null; the same holds for the days.
    json items = json::array();
    for (const schedule::Resolved& r : events) {
        json days = json::array();
        // Bit d stands for day d: a mask of 0x21 has bits 0 and 5 set and gives [0,5].
        for (int d = 0; d < 7; ++d)
            if (r.days & (1 << d)) days.push_back(d);
        const schedule::Entry& e = r.entry;
        // A function other than on or off counts as dim, here and in the "function" text below, so
        // the two tests must change together.
        const bool dim = !e.raw && e.function != FUNCTION_ON && e.function != FUNCTION_OFF;
        items.push_back(
            {{"slot", e.slot.value_or(0)},
             {"mode", e.raw ? std::string("raw") : std::string(tool::MODE_NAME(e.mode))},
             {"days", std::move(days)},
             {"minutes", r.minutes},
             {"units",
              e.alias.empty() ? tool::TARGET_TEXT(e.target.housecode, e.target.units) : e.alias},
             {"function", e.raw                        ? "raw"
                          : e.function == FUNCTION_ON  ? "on"
                          : e.function == FUNCTION_OFF ? "off"
                                                       : "dim"},
             {"level", dim ? json(e.level) : json()}});
    }
    return items;
}

json PICTURE_FACTS(const std::string& svg) {
    const std::size_t open = svg.find("<svg");
    const auto size_of = [&](const char* name) {
        // The leading space keeps "stroke-width" from matching "width".
        const std::string mark = std::string(" ") + name + "=\"";
        const std::size_t at = svg.find(mark, open == std::string::npos ? 0 : open);
        // atoi stops at the first character that is no digit, so "800px" gives 800; an absent
        // attribute gives 0.
        return at == std::string::npos ? 0 : std::atoi(svg.c_str() + at + mark.size());
    };
    return {{"v", SCHEDULE_ETAG(svg).substr(1, 16)},
            {"width", size_of("width")},
            {"height", size_of("height")}};
}

} // namespace halvo::web
