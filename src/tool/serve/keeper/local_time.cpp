/*
 * Turns instants into local days, minutes of the week and log text by adding the clock's offset
 * for the instant and dividing with rounding down. Local seconds are not instants: the offset has
 * to come off again to get back, and NEXT_LOCAL_CHANGE does so while allowing for an offset that
 * changes on the way.
 */
#include "tool/serve/keeper/local_time.h"

#include "protocol/values.h"

#include <cstdio>
#include <cstdlib>

namespace halvo::serve {

std::int64_t FLOOR_DIV(std::int64_t a, std::int64_t b) {
    // Integer division cuts toward zero, so one is taken off when a remainder is left and the
    // signs differ: -1 by 86400 gives 0 - 1 = -1, the day before 1970. b must not be zero.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

std::int64_t LOCAL_SECONDS(Clock& clock, std::int64_t unix) {
    return unix + 60 * static_cast<std::int64_t>(clock.utc_offset_minutes(unix));
}

int LOCAL_WEEK_MINUTE(std::int64_t local) {
    const std::int64_t day = LOCAL_DAY(local);
    // The second % 7 keeps days before 1970 within 0 to 6: day -4 gives -1, then 6, a Sunday.
    const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);
    return weekday * 24 * 60 + static_cast<int>((local - day * DAY_SECONDS) / 60);
}

std::chrono::year_month_day DATE_OF_DAY(std::int64_t day) {
    return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(day)));
}

std::string DATE_TEXT(std::chrono::year_month_day date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::string OFFSET_TEXT(int minutes) {
    char text[16];
    const int m = std::abs(minutes);
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
    return text;
}

std::string WEEK_MINUTE_TEXT(int m) {
    char text[16];
    std::snprintf(text, sizeof text, "%s %02d:%02d", std::string(DAY_NAMES[m / 1440]).c_str(),
                  m / 60 % 24, m % 60);
    return text;
}

std::string LOCAL_TIME_TEXT(Clock& clock, std::int64_t unix) {
    const int offset = clock.utc_offset_minutes(unix);
    const std::int64_t local = unix + 60LL * offset;
    const std::int64_t day = LOCAL_DAY(local);
    const std::int64_t second = local - day * DAY_SECONDS;
    char text[32];
    std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d%s", DATE_TEXT(DATE_OF_DAY(day)).c_str(),
                  static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                  static_cast<int>(second % 60), OFFSET_TEXT(offset).c_str());
    return text;
}

std::int64_t NEXT_LOCAL_CHANGE(Clock& clock, std::int64_t unix) {
    const int offset = clock.utc_offset_minutes(unix);
    const std::int64_t midnight = (LOCAL_DAY(LOCAL_SECONDS(clock, unix)) + 1) * DAY_SECONDS;
    std::int64_t next = midnight - 60LL * offset;
    // Reckoned again with the offset at the first guess: when it goes from 60 to 120 minutes
    // before midnight, midnight comes 3600 s earlier.
    next = midnight - 60LL * clock.utc_offset_minutes(next);
    if (clock.utc_offset_minutes(next) != offset) {
        std::int64_t lo = unix, hi = next; // offset(lo) is now's, offset(hi) another
        // Halves the span until lo and hi are neighbouring seconds; hi is then the first second of
        // the new offset, given a single change within the span.
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            (clock.utc_offset_minutes(mid) == offset ? lo : hi) = mid;
        }
        next = hi;
    }
    return next;
}

} // namespace halvo::serve
