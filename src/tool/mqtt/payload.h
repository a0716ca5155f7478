// The payloads of `set` messages, as Home Assistant sends them: for a lamp (a JSON-schema light)
// `{"state":"ON","brightness":9}` on the scale of 16, for an appliance `ON` or `OFF`. Pure.
#pragma once

#include "tool/mqtt/entities.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::mqtt {

// What a `set` asks for: on (at a level when one is given) or off.
struct SetRequest {
    bool on = false;
    std::optional<int> level; // 0 brightest .. 15 dimmest; only with on
    friend bool operator==(const SetRequest&, const SetRequest&) = default;
};

struct ParsedSet {
    std::optional<SetRequest> request; // none: refused, see error
    std::string error;                 // why, naming what was wrong
};

// Longer payloads are refused before they are read.
inline constexpr std::size_t MAX_SET_PAYLOAD = 512;

// A lamp takes the JSON object (`state` ON/OFF, `brightness` 0..16 where 0 means off; other
// members such as `transition` are ignored) or a bare `ON`/`OFF`; an appliance takes `ON` or
// `OFF`. Surrounding white space is ignored. Never throws.
ParsedSet PARSE_SET(Kind kind, std::string_view payload);

// The level-and-function byte of a request: ON, OFF, or DIM at its level.
std::uint8_t LEVEL_FUNCTION_OF_REQUEST(const SetRequest& request);

} // namespace halvo::mqtt
