// The daemon's reckoning of local time: days and minutes of the week from seconds since 1970,
// and their words in the log.
#pragma once

#include "protocol/values.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace halvo::serve {

inline constexpr std::int64_t DAY_SECONDS = 24 * 60 * 60;
// The interface's clock is read and set in the first half of a minute, so that a clock set at a
// minute's start reads as that minute when checked.
inline constexpr std::int64_t HALF_MINUTE = 30;

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The minute of the week (0: Monday 00:00) of a local time in seconds since 1970 (a Thursday).
int minute_of_week(std::int64_t local);
// "+02:00"
std::string offset_text(int minutes);
// "Mon 08:05"
std::string week_minute_text(int minute_of_week);
std::chrono::year_month_day date_of_day(std::int64_t day);
// "2027-01-02"
std::string date_text(std::chrono::year_month_day date);

} // namespace halvo::serve
