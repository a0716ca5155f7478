// The soak's own reading of a schedule file and its own resolution of it for a local date, so
// that what the interface should hold is not worked out by the code under test. It reads the
// forms the soak's schedules use:
//
//     [SLOT] normal DAYS TIME UNITS FUNCTION      DAYS: daily, Mon-Fri, Sat,Sun, Tue,Thu-Sat
//     [SLOT] today|tomorrow TIME UNITS FUNCTION   TIME: 07:00, sunrise, sunset-0:30, sunrise+1:15,
//                                                       random 18:30-22:00, random sunset-22:00
//                                                 UNITS: A5, B1,3, C2-4; FUNCTION: on, off, dim N
//
// Sun times come from the textbook sunrise equation (mean anomaly, equation of centre, ecliptic
// longitude, transit, hour angle at -0.833 degrees), not from the project's solar calculator. The
// equation is within about 2 minutes of python3-ephem at 52 and 34 degrees and about 5 at 70
// (soak_parts_test.cpp), so a sun time is held to within the tolerance below, and a date within a
// few days of polar day or night may have the slot vacant or not. A window's draw is held only to
// lie inside its ends.
#pragma once

#include "sim/memory.h"
#include "soak/zone.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvo::soak {

inline constexpr int SUN_TOLERANCE_MIN = 3;
// Beyond 60 degrees the sun crosses the horizon at a slant and a small error in its position is
// minutes on the clock.
inline constexpr int SUN_TOLERANCE_FAR_MIN = 12;

struct Location {
    double latitude = 0;
    double longitude = 0;
};

struct Time {
    enum Kind { FIXED, SUNRISE, SUNSET } kind = FIXED;
    int minutes = 0; // of the day, or the offset from the sun time
};

struct Line {
    int number = 0;
    int slot = -1;
    std::uint8_t mode = sim::MODE_NORMAL;
    std::uint8_t days = 0; // normal only
    Time start;
    std::optional<Time> end; // a window
    char housecode = 'A';
    std::uint16_t units = 0; // bit u-1 for unit u
    std::uint8_t function = sim::FUNCTION_ON;
    int level = 0;
};

// False with "line N: ..." in `error` for anything outside the forms above.
bool PARSE(const std::string& text, std::vector<Line>& lines, std::string& error);

// What one slot should hold on a date.
struct Expect {
    bool vacant = true;
    bool either = false;     // near polar day or night: vacant, or the event at any time
    sim::EventRecord record; // its hour and minute not compared: see lo, hi
    int lo = 0, hi = 0;      // the minute of the day lies in [lo - tolerance, hi + tolerance]
    int tolerance = 0;
    int line = 0;
};

using Expected = std::array<Expect, sim::EVENT_PLACES>;

// The sunrise or sunset of the local date, in minutes after its local midnight; none when the
// sun does not rise or set; `borderline` when the date is near that.
std::optional<double> SUN_MINUTES(bool sunrise, std::chrono::year_month_day date,
                                  const Location& place, const Zone& zone, bool& borderline);

Expected RESOLVE(const std::vector<Line>& lines, std::chrono::year_month_day date,
                 const Location& place, const Zone& zone);

// Empty when the record is what the slot should hold; else what differs.
std::string DIFFERENCE(const Expect& expect, const sim::EventRecord& record);
// "normal Mon-Fri 07:00 A1 on" for a log.
std::string RECORD_TEXT(const sim::EventRecord& record);

} // namespace halvo::soak
