// Sunrise and sunset for a place and a date, by the NOAA solar calculator's equations (the sun's
// apparent position from Meeus's low-precision series): the instant the sun's upper limb meets
// the sea-level horizon, with the standard 34' of refraction, the sun's radius and parallax at
// its distance of the day. The instant is solved with the sun's position at that instant, not at
// noon's, and searched for where the sun only grazes the horizon, so the edge days of the polar
// day and night (a dip of minutes below the horizon around midnight) get their events. Their local
// times come through the host's offset from UTC at that instant. Pure: the offset is handed in.
#pragma once

#include "tool/schedule/schedule.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace halvo::schedule {

struct Location {
    double latitude = 0;  // degrees, north positive
    double longitude = 0; // degrees, east positive
};

// Minutes east of UTC that local time is at the instant `utc_seconds` (seconds since 1970 UTC).
using UtcOffset = std::function<int(std::int64_t utc_seconds)>;

enum class Polar : std::uint8_t { NONE, DAY, NIGHT }; // the sun stays up, or stays down

// Minutes after UTC midnight of `date` (may be below 0 or past 1440) of the sunrise or sunset
// nearest that day at `place`, or none with `polar` saying why.
std::optional<double> SUN_UTC_MINUTES(Sun which, std::chrono::year_month_day date,
                                      const Location& place, Polar& polar);

// The sun's highest point on `date` at `place`, in minutes after UTC midnight.
double SOLAR_NOON_UTC_MINUTES(std::chrono::year_month_day date, const Location& place);

// The sunrise or sunset of the local `date`, in whole minutes after its local midnight (rounded
// to the nearest minute): the sunrise before the day's solar noon, the sunset after it. Far
// north in summer that sunset comes after midnight (1440 or more), a sunrise may come before it
// (below 0). None with `polar` set when the sun does not rise or set that day.
std::optional<int> SUN_LOCAL_MINUTES(Sun which, std::chrono::year_month_day date,
                                     const Location& place, const UtcOffset& offset, Polar& polar);

// "2025-06-21"
std::string DATE_WORD(std::chrono::year_month_day date);
// A date in that form, or none.
std::optional<std::chrono::year_month_day> DATE_OF(std::string_view word);

} // namespace halvo::schedule
