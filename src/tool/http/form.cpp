/*
 * Splits and decodes form bodies, finds a cookie by name, and turns the event form's fields into
 * an event request. A posted body goes through PARSE_FORM first, and its map then goes to
 * CHECK_EVENT_FORM, which gathers every field's error before it decides whether to build the
 * request. Malformed bodies give no map at all, while bad field values come back as messages by
 * field name.
 */
#include "tool/http/form.h"

#include "tool/http/hex_digit.h"

#include "protocol/event.h"
#include "protocol/values.h"
#include "tool/client/error.h"
#include "tool/client/units.h"

#include <functional>

namespace halvo::web {

namespace {

std::optional<std::string> decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must be there: "%2" has size 2 and is refused at i = 0, "%20" has size 3
            // and passes.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HEX_DIGIT(text[i + 1]), low = HEX_DIGIT(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, an A. Output is not read again, so "%2B" stays a plus
            // and does not become a space.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::map<std::string, std::string>> PARSE_FORM(std::string_view body) {
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        const std::size_t amp = body.find('&');
        // Split before decoding, so that an escaped & or = stays part of its name or value.
        const std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        const auto name = decoded(pair.substr(0, eq));
        const auto value =
            decoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name || !value || name->empty()) return std::nullopt;
        // Names are compared once decoded, so "a=1&%61=2" is a duplicate and refuses the whole
        // body.
        if (!fields.emplace(*name, *value).second) return std::nullopt;
    }
    return fields;
}

std::string COOKIE_VALUE(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t semi = header.find(';');
        const std::string_view pair = trimmed(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        const std::size_t eq = pair.find('=');
        // The first cookie of that name wins. Its value is returned undecoded and may itself
        // contain an equals sign; a missing cookie and an empty one look the same to the caller.
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
    }
    return {};
}

EventForm CHECK_EVENT_FORM(const std::map<std::string, std::string>& fields,
                           const tool::Config& config) {
    EventForm form;
    const auto field = [&fields](const char* name) {
        const auto at = fields.find(name);
        // A missing field reads as empty text, so its reader decides what to say about it.
        return at == fields.end() ? std::string() : std::string(trimmed(at->second));
    };
    // Each field through the reader `event set` gives it; its refusal is the field's error.
    const auto check = [&form](const char* name, const std::function<void()>& read) {
        // Only a ToolError becomes a field's message; other exceptions leave the function.
        try {
            read();
            return true;
        } catch (const tool::ToolError& e) {
            form.errors[name] = e.what();
            return false;
        }
    };
    const std::string slot = field("slot"), mode = field("mode"), days = field("days"),
                      time = field("time"), units = field("units"), function = field("function"),
                      level = field("level");
    // These defaults stand when a reader refuses its field: a bad mode counts as normal, so the
    // days are still checked and their error is shown along with the mode's.
    std::uint16_t mode_code = MODE_NORMAL;
    std::uint8_t function_code = FUNCTION_ON;
    int slot_number = 0, level_number = 0;
    check("slot", [&] { slot_number = tool::PARSE_SLOT(slot); });
    check("mode", [&] { mode_code = tool::PARSE_MODE(mode); });
    const bool one_day = mode_code == MODE_TODAY || mode_code == MODE_TOMORROW;
    if (!one_day) check("days", [&] { (void)tool::PARSE_DAYS(days); });
    check("time", [&] { (void)tool::PARSE_TIME(time); });
    check("units", [&] {
        const auto targets = tool::PARSE_UNITS(units, &config);
        // A list that spans two housecodes gives more than one target, and a target without units
        // names nothing to switch.
        if (targets.size() != 1 || targets[0].units.empty())
            throw tool::USAGE_ERROR("units '" + units +
                                    "': an event switches units of one housecode");
    });
    const bool function_ok =
        check("function", [&] { function_code = tool::PARSE_FUNCTION(function); });
    const bool dim = function_ok && function_code == FUNCTION_DIM;
    // A level sent along with another function is neither checked nor kept.
    if (dim) check("level", [&] { level_number = tool::PARSE_LEVEL(level); });
    if (!form.errors.empty()) return form;
    // Filled by position, so the order must stay that of EventSet's fields. Days sent for a
    // one-day mode are dropped here.
    form.event = {slot_number,
                  mode,
                  one_day ? std::string() : days,
                  time,
                  units,
                  function,
                  dim ? std::optional<int>(level_number) : std::nullopt};
    form.argv = serve::REQUEST_WORDS(serve::CommandRequest{form.event, {}, {}});
    return form;
}

} // namespace halvo::web
