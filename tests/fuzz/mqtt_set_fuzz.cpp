// Any bytes as the payload of a `set` message; the first byte's low bit picks the unit's kind
// (0 a lamp, 1 an appliance). The parser never crashes and either refuses with a reason or asks
// for ON, OFF, or (a lamp only) DIM at a level from 0 to 15. What it accepts survives the trip
// through the state payload: the state the daemon keeps once its command ran, as the bridge
// shows it, parses back to a request that leaves a state shown the same, so Home Assistant's
// echo of a state is never read as something else.

#include "tool/mqtt/entities.h"
#include "tool/mqtt/payload.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace halvo;
using namespace halvo::mqtt;

namespace {

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// The state the daemon's table keeps for A1 once the command ran and the interface reported it
// (with the level the command sent, as the daemon's tap gives it).
serve::UnitState state_after(std::uint8_t level_function) {
    Report report;
    report.housecode_code = HOUSECODE_CODE_OF(A);
    report.function = FUNCTION_OF(level_function) == FUNCTION_DIM ? FUNCTION_DIM_REPORTED
                                                                  : FUNCTION_OF(level_function);
    report.units.add(1);
    serve::StateTable table;
    table.apply(report, serve::Source::COMMAND,
                FUNCTION_OF(level_function) == FUNCTION_DIM
                    ? std::optional<int>(LEVEL_OF(level_function))
                    : std::nullopt,
                0);
    return table.get(A, 1).value_or(serve::UnitState{});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Kind kind = data[0] & 1 ? Kind::APPLIANCE : Kind::LAMP;
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    const ParsedSet parsed = PARSE_SET(kind, payload);
    if (!parsed.request) {
        check(!parsed.error.empty(), "a refusal without a reason");
        return 0;
    }
    check(parsed.error.empty(), "an accepted payload with an error");
    check(payload.size() <= MAX_SET_PAYLOAD, "an over-long payload accepted");
    const SetRequest& request = *parsed.request;
    const std::uint8_t byte = LEVEL_FUNCTION_OF_REQUEST(request);
    if (!request.on) {
        check(!request.level && byte == 0x03, "off with a level, or not OFF");
    } else if (request.level) {
        check(kind == Kind::LAMP, "an appliance dimmed");
        check(*request.level >= 0 && *request.level <= 15, "a level outside 0..15");
        check(byte == (*request.level << 4 | 0x05), "a dim's byte");
    } else {
        check(byte == 0x02, "on without a level is not ON");
    }
    const std::string shown = STATE_PAYLOAD(kind, state_after(byte));
    const ParsedSet again = PARSE_SET(kind, shown);
    check(again.request &&
              STATE_PAYLOAD(kind, state_after(LEVEL_FUNCTION_OF_REQUEST(*again.request))) == shown,
          "the state payload does not parse back");
    return 0;
}
