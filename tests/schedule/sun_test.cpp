// Sunrise and sunset against an independent calculation: Debian's python3-ephem, run here by
// sun_oracle.py for the tables below. Both hemispheres, the solstices and equinoxes, a leap day,
// the days clocks change in Europe and in Australia, the polar day and night, and the days
// beside them where the sun only grazes the horizon.
#include "tool/schedule/resolve.h"
#include "tool/schedule/sun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

// The days either side of each edge of the polar day and night in 2027, north and south, from
// the Arctic circle to 78 degrees. On the first and last days of the polar day the sun dips below
// the horizon for minutes around midnight, half a day from noon: at Tromso on 2027-05-18 for
// 43 minutes, 5' deep, a sunrise at 23:01 UTC the evening before and no sunset. Where a day has
// one event only (RISE, SET) the oracle finds no clear other one: the sun stays down at noon and
// ephem's search lands on another day.
enum Events : std::uint8_t { BOTH, RISE, SET };
struct Edge {
    Place place;
    const char* date;
    Events events;
};
constexpr Place TROMSO{"Tromso", 69.65, 18.96};
constexpr Place KANGERLUSSUAQ{"Kangerlussuaq", 67.00, -50.70};
constexpr Place LONGYEARBYEN{"Longyearbyen", 78.22, 15.65};
constexpr Place MCMURDO{"McMurdo", -77.85, 166.67};
constexpr Place DAVIS{"Davis", -68.58, 77.97};
constexpr Place SOUTH_66{"66.6 S", -66.60, 140.00};
const Edge POLAR_EDGES[] = {
    // Tromso: the polar night ends, the polar day begins and ends, the polar night begins.
    {TROMSO, "2027-01-13", BOTH},
    {TROMSO, "2027-01-14", RISE},
    {TROMSO, "2027-01-15", BOTH},
    {TROMSO, "2027-05-17", BOTH},
    {TROMSO, "2027-05-18", BOTH},
    {TROMSO, "2027-05-19", BOTH},
    {TROMSO, "2027-07-25", BOTH},
    {TROMSO, "2027-07-26", BOTH},
    {TROMSO, "2027-07-27", BOTH},
    {TROMSO, "2027-11-27", BOTH},
    {TROMSO, "2027-11-28", SET},
    {TROMSO, "2027-11-29", BOTH},
    // Just inside the Arctic circle, far west of its zone: the events fall in the next UTC day.
    {KANGERLUSSUAQ, "2027-06-01", BOTH},
    {KANGERLUSSUAQ, "2027-06-02", BOTH},
    {KANGERLUSSUAQ, "2027-06-03", BOTH},
    {KANGERLUSSUAQ, "2027-07-09", BOTH},
    {KANGERLUSSUAQ, "2027-07-10", BOTH},
    {KANGERLUSSUAQ, "2027-07-11", BOTH},
    {LONGYEARBYEN, "2027-02-14", BOTH},
    {LONGYEARBYEN, "2027-02-15", RISE},
    {LONGYEARBYEN, "2027-02-16", BOTH},
    {LONGYEARBYEN, "2027-04-17", BOTH},
    {LONGYEARBYEN, "2027-04-18", BOTH},
    {LONGYEARBYEN, "2027-04-19", BOTH},
    {LONGYEARBYEN, "2027-08-23", BOTH},
    {LONGYEARBYEN, "2027-08-24", BOTH},
    {LONGYEARBYEN, "2027-08-25", BOTH},
    {LONGYEARBYEN, "2027-10-26", BOTH},
    {LONGYEARBYEN, "2027-10-27", SET},
    {LONGYEARBYEN, "2027-10-28", BOTH},
    // South: the polar day in the southern summer.
    {MCMURDO, "2027-02-18", BOTH},
    {MCMURDO, "2027-02-19", BOTH},
    {MCMURDO, "2027-02-20", BOTH},
    {MCMURDO, "2027-04-24", BOTH},
    {MCMURDO, "2027-04-25", SET},
    {MCMURDO, "2027-04-26", BOTH},
    {MCMURDO, "2027-08-17", BOTH},
    {MCMURDO, "2027-08-18", RISE},
    {MCMURDO, "2027-08-19", BOTH},
    {MCMURDO, "2027-10-22", BOTH},
    {MCMURDO, "2027-10-23", BOTH},
    {MCMURDO, "2027-10-24", BOTH},
    {DAVIS, "2027-01-17", BOTH},
    {DAVIS, "2027-01-18", BOTH},
    {DAVIS, "2027-01-19", BOTH},
    {DAVIS, "2027-06-02", BOTH},
    {DAVIS, "2027-06-03", SET},
    {DAVIS, "2027-06-04", BOTH},
    {DAVIS, "2027-07-09", BOTH},
    {DAVIS, "2027-07-10", RISE},
    {DAVIS, "2027-07-11", BOTH},
    {DAVIS, "2027-11-23", BOTH},
    {DAVIS, "2027-11-24", BOTH},
    {DAVIS, "2027-11-25", BOTH},
    // Too near the circle for a polar night (refraction lifts the sun), not for a polar day.
    {SOUTH_66, "2027-01-05", BOTH},
    {SOUTH_66, "2027-01-06", BOTH},
    {SOUTH_66, "2027-01-07", BOTH},
    {SOUTH_66, "2027-12-06", BOTH},
    {SOUTH_66, "2027-12-07", BOTH},
    {SOUTH_66, "2027-12-08", BOTH},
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

// One event of one day at one place, for the tables.
struct Asked {
    Place place;
    const char* date;
    Sun which;
};

// Holds SUN_UTC_MINUTES against the oracle for every asked event: within a minute, or the same
// polar day or night. Returns how many times were compared.
int expect_agreement(const std::vector<Asked>& asked) {
    std::vector<Query> queries;
    for (const Asked& a : asked)
        queries.push_back({a.which, a.date, {a.place.latitude, a.place.longitude}});
    const auto lines = oracle_lines(queries);
    EXPECT_EQ(lines.size(), queries.size())
        << "python3-ephem (Debian) runs the reference calculation";
    if (lines.size() != queries.size()) return 0;
    int compared = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const Query& q = queries[i];
        const std::string& expected = lines[i];
        SCOPED_TRACE(std::string(asked[i].place.name) + " " + q.date +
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

// Both events of every day.
int expect_agreement(const std::vector<Day>& days) {
    std::vector<Asked> asked;
    for (const Day& d : days)
        for (Sun which : {Sun::SUNRISE, Sun::SUNSET}) asked.push_back({d.place, d.date, which});
    return expect_agreement(asked);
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

TEST(SunTimes, AgreeWithEphemAtTheEdgesOfPolarDayAndNight) {
    std::vector<Asked> asked;
    for (const Edge& e : POLAR_EDGES) {
        if (e.events != SET) asked.push_back({e.place, e.date, Sun::SUNRISE});
        if (e.events != RISE) asked.push_back({e.place, e.date, Sun::SUNSET});
    }
    EXPECT_GT(expect_agreement(asked), 50); // the rest are polar on both sides
}

// Tromso's last night before the polar day, in local time (UTC+2): the sun sets at 00:19 on
// 2027-05-18, which is the sunset of 2027-05-17, and rises again at 01:01, the sunrise of
// 2027-05-18; that day has no sunset. A sunrise line runs that day, a sunset line's slot is vacant.
TEST(SunTimes, TheLastShortNightBeforeThePolarDayHasItsSunrise) {
    const Location tromso{TROMSO.latitude, TROMSO.longitude};
    const UtcOffset summer = [](std::int64_t) { return 120; };
    const auto lines = oracle_lines({{Sun::SUNSET, "2027-05-17", tromso},
                                     {Sun::SUNRISE, "2027-05-18", tromso},
                                     {Sun::SUNSET, "2027-05-18", tromso}});
    ASSERT_EQ(lines.size(), 3u) << "python3-ephem (Debian) runs the reference calculation";
    ASSERT_EQ(lines[2], "day");
    Polar polar = Polar::NONE;
    const auto sunset =
        SUN_LOCAL_MINUTES(Sun::SUNSET, *DATE_OF("2027-05-17"), tromso, summer, polar);
    ASSERT_TRUE(sunset);
    EXPECT_NEAR(*sunset, std::stod(lines[0]) + 120, 1);
    EXPECT_EQ(*sunset / 60, 24); // past midnight, yet the evening's
    const auto sunrise =
        SUN_LOCAL_MINUTES(Sun::SUNRISE, *DATE_OF("2027-05-18"), tromso, summer, polar);
    ASSERT_TRUE(sunrise);
    EXPECT_NEAR(*sunrise, std::stod(lines[1]) + 120, 1);
    EXPECT_EQ(*sunrise / 60, 1);
    EXPECT_FALSE(SUN_LOCAL_MINUTES(Sun::SUNSET, *DATE_OF("2027-05-18"), tromso, summer, polar));
    EXPECT_EQ(polar, Polar::DAY);

    const Resolution r = RESOLVE_SCHEDULE(
        PARSE_SCHEDULE("normal daily sunrise A1 on\nnormal daily sunset A1 off\n", {}).schedule,
        {*DATE_OF("2027-05-18"), tromso, summer});
    ASSERT_TRUE(r.ok()) << r.errors.front().message;
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].minutes, *sunrise);
    ASSERT_EQ(r.vacated.size(), 1u);
    EXPECT_EQ(r.vacated[0].line, 2);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].message.find("no sunset on 2027-05-18"), std::string::npos)
        << r.warnings[0].message;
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
