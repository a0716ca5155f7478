// Sunrise and sunset against an independent calculation: Debian's python3-ephem, run here by
// sun_oracle.py for the tables below. Both hemispheres, the solstices and equinoxes, a leap day,
// the days clocks change in Europe and in Australia, the polar day and night, and the days
// beside them where the sun only grazes the horizon.
#include "tool/schedule/resolve.h"
#include "tool/schedule/sun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace halvo::schedule {
namespace {

using namespace std::chrono;

struct Place {
    const char* name;
    double latitude;
    double longitude;
};

const Place PLACES[] = {
    {"Amsterdam", 52.37, 4.89},    {"Quito", -0.18, -78.47},     {"Sydney", -33.87, 151.21},
    {"Anchorage", 61.22, -149.90}, {"Cape Town", -33.92, 18.42}, {"Tokyo", 35.68, 139.69},
    {"Reykjavik", 64.15, -21.94},  {"Ushuaia", -54.80, -68.30},  {"Honolulu", 21.31, -157.86},
    {"Tromso", 69.65, 18.96},      {"McMurdo", -77.85, 166.67},
};
const char* const DATES[] = {"2025-03-20", "2025-06-21", "2025-09-22", "2025-12-21",
                             "2024-02-29", "2025-03-30", "2025-04-06", "2025-10-26"};

struct Day {
    Place place;
    const char* date;
};

// The last and first days with both events (or with the one that is left) beside the polar day
// and night, north and south. The sun grazes the horizon there, so the time moves by minutes
// for a fraction of an arcminute in how far below it the sun stands: a fixed 50' (no radius at
// the day's distance, no parallax) is almost two minutes off at 69.6 N on 2025-05-17.
const Day GRAZING[] = {
    {{"Tromso", 69.65, 18.96}, "2025-01-15"},    {{"Tromso", 69.65, 18.96}, "2025-05-17"},
    {{"Tromso", 69.65, 18.96}, "2025-07-26"},    {{"Tromso", 69.65, 18.96}, "2025-11-26"},
    {{"69.6 N", 69.60, 18.96}, "2025-05-16"},    {{"69.6 N", 69.60, 18.96}, "2025-05-17"},
    {{"69.6 N", 69.60, 18.96}, "2025-07-25"},    {{"McMurdo", -77.85, 166.67}, "2025-02-20"},
    {{"McMurdo", -77.85, 166.67}, "2025-04-24"}, {{"McMurdo", -77.85, 166.67}, "2025-08-19"},
    {{"McMurdo", -77.85, 166.67}, "2025-10-22"}, {{"Reykjavik", 64.15, -21.94}, "2025-06-16"},
};

// One question to the oracle: the sunrise or sunset nearest a date's solar noon.
struct Query {
    Sun which;
    const char* date;
    Location place;
};

// The oracle's answer for each query, in order: minutes after UTC midnight of the date, or "day"
// or "night" where the sun does not set or does not rise. Empty when the oracle fails (it says
// why on the test's output).
std::vector<std::string> oracle_lines(const std::vector<Query>& queries) {
    // The test's own folder, made and removed by the suite's main.
    const std::filesystem::path dir = std::getenv("XDG_RUNTIME_DIR");
    const auto in = dir / "sun_oracle.in";
    const auto out = dir / "sun_oracle.out";
    {
        std::ofstream questions(in);
        for (const Query& q : queries)
            questions << (q.which == Sun::SUNRISE ? "sunrise " : "sunset ") << q.date << ' '
                      << q.place.latitude << ' ' << q.place.longitude << '\n';
    }
    const std::string command = std::string(HALVO_SYSTEM_PYTHON) + " " + HALVO_SUN_ORACLE + " < " +
                                in.string() + " > " + out.string();
    std::vector<std::string> lines;
    if (std::system(command.c_str()) != 0) return lines;
    std::ifstream answers(out);
    for (std::string line; std::getline(answers, line);) lines.push_back(line);
    return lines;
}

// Holds SUN_UTC_MINUTES against the oracle for every day, both events: within a minute, or the
// same polar day or night. Returns how many times were compared.
int expect_agreement(const std::vector<Day>& days) {
    std::vector<Query> queries;
    for (const Day& d : days)
        for (Sun which : {Sun::SUNRISE, Sun::SUNSET})
            queries.push_back({which, d.date, {d.place.latitude, d.place.longitude}});
    const auto lines = oracle_lines(queries);
    EXPECT_EQ(lines.size(), queries.size())
        << "python3-ephem (Debian) runs the reference calculation";
    if (lines.size() != queries.size()) return 0;
    int compared = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const Query& q = queries[i];
        const std::string& expected = lines[i];
        SCOPED_TRACE(std::string(days[i / 2].place.name) + " " + q.date +
                     (q.which == Sun::SUNRISE ? " sunrise" : " sunset") + ", ephem: " + expected);
        Polar polar = Polar::NONE;
        const auto minutes = SUN_UTC_MINUTES(q.which, *DATE_OF(q.date), q.place, polar);
        if (expected == "day" || expected == "night") {
            EXPECT_FALSE(minutes) << *minutes;
            EXPECT_EQ(polar, expected == "day" ? Polar::DAY : Polar::NIGHT);
            continue;
        }
        if (!minutes) {
            ADD_FAILURE() << "no time, polar " << (polar == Polar::DAY ? "day" : "night");
            continue;
        }
        EXPECT_EQ(polar, Polar::NONE);
        EXPECT_LE(std::fabs(*minutes - std::stod(expected)), 1.0) << *minutes;
        ++compared;
    }
    return compared;
}

TEST(SunTimes, AgreeWithEphemWithinAMinute) {
    std::vector<Day> days;
    for (const Place& p : PLACES)
        for (const char* date : DATES) days.push_back({p, date});
    EXPECT_GT(expect_agreement(days), 150);
}

TEST(SunTimes, AgreeWithEphemWhereTheSunGrazesTheHorizon) {
    const std::vector<Day> days(std::begin(GRAZING), std::end(GRAZING));
    EXPECT_EQ(expect_agreement(days), 22); // two days have only a sunrise or only a sunset
}

TEST(SunTimes, PolarDayAndNightAreTold) {
    Polar polar = Polar::NONE;
    EXPECT_FALSE(SUN_UTC_MINUTES(Sun::SUNRISE, *DATE_OF("2025-06-21"), {69.65, 18.96}, polar));
    EXPECT_EQ(polar, Polar::DAY);
    EXPECT_FALSE(SUN_UTC_MINUTES(Sun::SUNSET, *DATE_OF("2025-12-21"), {69.65, 18.96}, polar));
    EXPECT_EQ(polar, Polar::NIGHT);
    EXPECT_FALSE(SUN_UTC_MINUTES(Sun::SUNSET, *DATE_OF("2025-12-21"), {-77.85, 166.67}, polar));
    EXPECT_EQ(polar, Polar::DAY);

    // Not an error: that line's slot stays vacant for the date, the rest runs.
    When when{*DATE_OF("2025-06-21"), Location{69.65, 18.96}, [](std::int64_t) { return 120; }};
    const Resolution r = RESOLVE_SCHEDULE(
        PARSE_SCHEDULE("normal daily sunset A1 on\n4 normal daily 07:00 A2 on\n", {}).schedule,
        when);
    EXPECT_TRUE(r.ok());
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(FORMAT_ERROR("f", r.warnings[0]),
              "f:1:14: no sunset on 2025-06-21 at 69.65, 18.96: the sun stays up all day (polar "
              "day); its slot stays vacant for the date");
    ASSERT_EQ(r.vacated.size(), 1u);
    EXPECT_EQ(r.vacated[0].line, 1);
    EXPECT_TRUE(IS_VACANT(r.table[0]));
    EXPECT_EQ(r.table[4], (TIMER_EVENT{8, 0x7F, 7, 0, 0x40, 0, 0x60, 0x02}));
    EXPECT_EQ(r.slots.count(), 2u); // the vacated slot is still the file's
}

// Reykjavik (UTC all year) at midsummer: the sun sets a few minutes after midnight. That is the
// sunset of the evening before, its time of day the event's, and an offset counts from it.
TEST(SunTimes, TheEveningsSunsetAfterMidnightIsThatDatesSunset) {
    const Location reykjavik{64.15, -21.94};
    const auto lines = oracle_lines({{Sun::SUNSET, "2026-06-21", reykjavik}});
    ASSERT_EQ(lines.size(), 1u) << "python3-ephem (Debian) runs the reference calculation";
    const long expected = std::lround(std::stod(lines[0]));
    ASSERT_GT(expected, 24 * 60) << "the oracle's sunset of 2026-06-21 comes after midnight";

    const UtcOffset utc = [](std::int64_t) { return 0; };
    Polar polar = Polar::NONE;
    const auto sunset =
        SUN_LOCAL_MINUTES(Sun::SUNSET, *DATE_OF("2026-06-21"), reykjavik, utc, polar);
    ASSERT_TRUE(sunset);
    EXPECT_NEAR(*sunset, expected, 1);

    const Resolution r = RESOLVE_SCHEDULE(PARSE_SCHEDULE("normal daily sunset A1 on\n"
                                                         "normal daily sunset-1:00 A2 on\n"
                                                         "normal daily sunset+0:20 A3 on\n",
                                                         {})
                                              .schedule,
                                          {*DATE_OF("2026-06-21"), reykjavik, utc});
    ASSERT_TRUE(r.ok()) << r.errors.front().message;
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0].minutes, *sunset - 24 * 60); // 00:04
    EXPECT_EQ(r.events[1].minutes, *sunset - 60);      // 23:04
    EXPECT_EQ(r.events[2].minutes, *sunset + 20 - 24 * 60);

    // An offset that takes a time of the day proper past midnight still leaves the day.
    const Resolution early =
        RESOLVE_SCHEDULE(PARSE_SCHEDULE("normal daily sunrise-4:00 A1 on\n", {}).schedule,
                         {*DATE_OF("2026-06-21"), reykjavik, utc});
    ASSERT_EQ(early.errors.size(), 1u);
    EXPECT_EQ(early.errors[0].message, "sunrise-4:00 on 2026-06-21 falls outside the day");
}

// Amsterdam's clocks go from UTC+1 to UTC+2 at 01:00 UTC on 2025-03-30; Sydney's from UTC+11 to
// UTC+10 at 16:00 UTC on 2025-04-05. The local time takes the offset of its own instant.
TEST(SunTimes, LocalTimeOnTheDayTheClocksChange) {
    const std::int64_t amsterdam_change =
        sys_days(*DATE_OF("2025-03-30")).time_since_epoch().count() * 86400 + 3600;
    const UtcOffset amsterdam = [&](std::int64_t t) { return t < amsterdam_change ? 60 : 120; };
    const std::int64_t sydney_change =
        sys_days(*DATE_OF("2025-04-05")).time_since_epoch().count() * 86400 + 16 * 3600;
    const UtcOffset sydney = [&](std::int64_t t) { return t < sydney_change ? 660 : 600; };
    Polar polar = Polar::NONE;
    // ephem: sunrise 05:19:17 UTC, sunset 18:11:25 UTC in Amsterdam; in Sydney on 2025-04-06
    // (local) sunrise 2025-04-05 20:10:55 UTC, sunset 2025-04-06 07:43:47 UTC.
    EXPECT_NEAR(
        *SUN_LOCAL_MINUTES(Sun::SUNRISE, *DATE_OF("2025-03-30"), {52.37, 4.89}, amsterdam, polar),
        7 * 60 + 19, 1);
    EXPECT_NEAR(
        *SUN_LOCAL_MINUTES(Sun::SUNSET, *DATE_OF("2025-03-30"), {52.37, 4.89}, amsterdam, polar),
        20 * 60 + 11, 1);
    const auto rise =
        SUN_LOCAL_MINUTES(Sun::SUNRISE, *DATE_OF("2025-04-06"), {-33.87, 151.21}, sydney, polar);
    const auto set =
        SUN_LOCAL_MINUTES(Sun::SUNSET, *DATE_OF("2025-04-06"), {-33.87, 151.21}, sydney, polar);
    ASSERT_TRUE(rise && set);
    Polar unused = Polar::NONE;
    const double rise_utc =
        *SUN_UTC_MINUTES(Sun::SUNRISE, *DATE_OF("2025-04-06"), {-33.87, 151.21}, unused);
    const double set_utc =
        *SUN_UTC_MINUTES(Sun::SUNSET, *DATE_OF("2025-04-06"), {-33.87, 151.21}, unused);
    EXPECT_NEAR(*rise, rise_utc + 600, 1); // before dawn the clocks have gone back
    EXPECT_NEAR(*set, set_utc + 600, 1);
    EXPECT_NEAR(rise_utc, -(3 * 60 + 49), 1); // 20:11 UTC the day before
}

} // namespace
} // namespace halvo::schedule
