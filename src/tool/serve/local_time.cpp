/*
 * Turns whole seconds and day counts of local time into calendar values and fixed-width text for
 * the log. Nothing is kept between calls.
 */
#include "tool/serve/local_time.h"

#include <cstdio>
#include <cstdlib>

namespace halvo::serve {

int minute_of_week(std::int64_t local) {
    const std::int64_t day = floor_div(local, DAY_SECONDS);
    // Day 0 is a Thursday and Monday counts as 0, hence the 3. The second modulo keeps days before
    // 1970 in range: day -4 gives -1, then 6, Sunday.
    const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);
    return weekday * 24 * 60 + static_cast<int>((local - day * DAY_SECONDS) / 60);
}

std::string offset_text(int minutes) {
    char text[16];
    const int m = std::abs(minutes);
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
    return text;
}

std::string week_minute_text(int m) {
    char text[16];
    std::snprintf(text, sizeof text, "%s %02d:%02d", std::string(DAY_NAMES[m / 1440]).c_str(),
                  m / 60 % 24, m % 60);
    return text;
}

std::chrono::year_month_day date_of_day(std::int64_t day) {
    return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(day)));
}

std::string date_text(std::chrono::year_month_day date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

} // namespace halvo::serve
