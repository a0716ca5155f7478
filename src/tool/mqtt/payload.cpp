/*
 * Turns the bytes of a `set` message into a SetRequest or a reason for refusal, and a request into
 * the device's level-and-function byte. PARSE_SET() checks the length, trims, tries the bare
 * words, and hands what is left to lamp_json() for a lamp. Refusals go through refused(), so a
 * result has either a request or an error text.
 */
#include "tool/mqtt/payload.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace halvo::mqtt {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<bool> on_off(std::string_view word) {
    if (word == "ON") return true;
    if (word == "OFF") return false;
    return std::nullopt;
}

std::string shown(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 40)) out += c >= ' ' && c < 0x7F ? char(c) : '?';
    return text.size() > 40 ? out + "..." : out;
}

ParsedSet refused(std::string why) {
    return {std::nullopt, std::move(why)};
}

ParsedSet lamp_json(std::string_view text) {
    using nlohmann::json;
    // The last argument turns exceptions off: bad JSON gives a discarded value instead of a throw.
    const json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return refused("not a JSON object nor ON/OFF: \"" + shown(text) + "\"");
    SetRequest request;
    const auto state = doc.find("state");
    if (state != doc.end()) {
        const auto on =
            state->is_string() ? on_off(state->get_ref<const std::string&>()) : std::nullopt;
        if (!on) return refused("\"state\" must be \"ON\" or \"OFF\"");
        request.on = *on;
    } else {
        request.on = true; // a brightness alone turns the lamp on at it
    }
    const auto brightness = doc.find("brightness");
    // With "state" OFF the brightness is not even checked.
    if (brightness != doc.end() && request.on) {
        if (!brightness->is_number()) return refused("\"brightness\" must be a number");
        const double value = brightness->get<double>();
        // Reading a double lets 9.0 pass as 9, while 9.5 is refused.
        if (!(value >= 0 && value <= BRIGHTNESS_SCALE) || std::floor(value) != value)
            return refused("\"brightness\" must be a whole number from 0 to 16");
        // Zero turns the lamp off even beside "state" ON; 16 becomes level 0 and 1 becomes level
        // 15.
        if (value == 0)
            request.on = false;
        else
            request.level = LEVEL_OF_BRIGHTNESS(static_cast<int>(value));
    } else if (state == doc.end()) {
        return refused("neither \"state\" nor \"brightness\" given");
    }
    return {request, {}};
}

} // namespace

ParsedSet PARSE_SET(Kind kind, std::string_view payload) {
    if (payload.size() > MAX_SET_PAYLOAD)
        return refused("a payload of " + std::to_string(payload.size()) + " bytes (at most " +
                       std::to_string(MAX_SET_PAYLOAD) + ")");
    const std::string_view text = trimmed(payload);
    if (const auto on = on_off(text)) return {SetRequest{*on, std::nullopt}, {}};
    if (kind == Kind::APPLIANCE) return refused("not ON or OFF: \"" + shown(text) + "\"");
    return lamp_json(text);
}

std::uint8_t LEVEL_FUNCTION_OF_REQUEST(const SetRequest& request) {
    // Off is tested first, so a level left in an off request has no effect.
    if (!request.on) return LEVEL_FUNCTION_OF(0, FUNCTION_OFF);
    if (request.level) return LEVEL_FUNCTION_OF(*request.level, FUNCTION_DIM);
    return LEVEL_FUNCTION_OF(0, FUNCTION_ON);
}

} // namespace halvo::mqtt
