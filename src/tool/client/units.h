// The arguments the companion tools take, read and checked before anything is sent: UNITS
// (`A1`, `A1,3,5-7`, `A1-16` or an alias from the config file), DAYS (`Mon-Fri`, `Sat,Sun`,
// `daily`, `weekdays`), a day, HH:MM, a housecode, a level, a slot, an event's mode and function.
// Each refusal is a USAGE_ERROR whose message names the argument and what it accepts. The READ_
// forms say none in place of throwing, for readers that place their own errors (the schedule).
#pragma once

#include "protocol/values.h"
#include "tool/client/config.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace halvo::tool {

// Units of one housecode: one direct command's worth.
struct Target {
    HOUSECODE housecode = A;
    UnitSet units;
    friend bool operator==(const Target&, const Target&) = default;
};

// `A1,3,5-7` and the like, without aliases. None when `text` is not of that form; throws when
// it is but a unit is out of range.
std::optional<Target> PARSE_TARGET(std::string_view text);
// One UNITS argument: a target or an alias of `config` (null: no aliases).
std::vector<Target> PARSE_UNITS(std::string_view arg, const Config* config);
// Several UNITS arguments, merged: one target per housecode, in the order first named.
std::vector<Target> PARSE_UNITS_LIST(const std::vector<std::string>& args, const Config* config);

HOUSECODE PARSE_HOUSECODE(std::string_view arg);
int PARSE_LEVEL(std::string_view arg); // 0 brightest .. 15 dimmest
int PARSE_SLOT(std::string_view arg);  // 0 .. 127

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
};
TimeOfDay PARSE_TIME(std::string_view arg);    // HH:MM, 00:00 .. 23:59
DAY PARSE_DAY(std::string_view arg);           // Mon .. Sun, any case
std::uint8_t PARSE_DAYS(std::string_view arg); // day bits: `Mon-Fri`, `Sat,Sun`, `daily`

std::uint16_t PARSE_MODE(std::string_view arg);    // normal, security, today, tomorrow
std::uint8_t PARSE_FUNCTION(std::string_view arg); // on, off, dim (FUNCTION_DIM)

// Day bits of a list of items, any case: `daily`, `weekdays`, `weekends`, a day (`Mon` or
// `Monday`), a range (`Mon-Fri`; `Fri-Mon` wraps over the week's end). Never 0.
std::optional<std::uint8_t> READ_DAYS(std::string_view text);
std::optional<std::uint16_t> READ_MODE(std::string_view text);
std::optional<std::uint8_t> READ_FUNCTION(std::string_view text);

} // namespace halvo::tool
