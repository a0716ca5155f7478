// The host's local time as the keeper's tasks reckon and write it: days since 1970, minutes of
// the week (0: Monday 00:00), and the words of the log ("MON 10:05", "+02:00",
// "2026-06-15T00:00:05+02:00"). Pure.
#pragma once

#include "tool/serve/clock.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace halvo::serve {

inline constexpr std::int64_t DAY_SECONDS = 24 * 60 * 60;

std::int64_t FLOOR_DIV(std::int64_t a, std::int64_t b);
// Local seconds since 1970 of the instant `unix` by `clock`'s offset.
std::int64_t LOCAL_SECONDS(Clock& clock, std::int64_t unix);
// The local day (days since 1970) of local seconds.
inline std::int64_t LOCAL_DAY(std::int64_t local) {
    return FLOOR_DIV(local, DAY_SECONDS);
}
// The minute of the week of local seconds (1970-01-01 was a Thursday).
int LOCAL_WEEK_MINUTE(std::int64_t local);
std::chrono::year_month_day DATE_OF_DAY(std::int64_t day);
std::string DATE_TEXT(std::chrono::year_month_day date); // 2026-06-15
std::string OFFSET_TEXT(int minutes);                    // +02:00
std::string WEEK_MINUTE_TEXT(int minute_of_week);        // Mon 10:05
// 2026-06-15T00:00:05+02:00, at `clock`'s offset for the instant.
std::string LOCAL_TIME_TEXT(Clock& clock, std::int64_t unix);
// The instant of the next local midnight after `unix`, or of the next change of the offset from
// UTC when it comes first.
std::int64_t NEXT_LOCAL_CHANGE(Clock& clock, std::int64_t unix);

} // namespace halvo::serve
