// Sunrise and sunset against an independent calculation: Debian's python3-astral, run here for
// the table below. Both hemispheres, the solstices and equinoxes, a leap day, the days clocks
// change in Europe and in Australia, and the polar day and night.
#include "tool/schedule/resolve.h"
#include "tool/schedule/sun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// One question to the oracle: the sunrise ("-1") or sunset ("1") nearest a date's solar noon.
struct Query {
    const char* sign;
    const char* date;
    double latitude;
    double longitude;
};

// The oracle's minutes after UTC midnight of the date, or "none" where the sun does not rise or
// set; one line per query.
std::vector<std::string> oracle_lines(const std::vector<Query>& queries) {
    std::ostringstream script;
    // astral 1.6's sunrise_utc takes the sun's place at 0h UTC, which is minutes off where the
    // declination moves fast (near the equinoxes, far from the equator); the oracle takes
    // astral's own declination, equation of time and hour angle at the event's instant instead.
    script << "import astral, datetime, math\n"
              "a = astral.Astral()\n"
              "def m(sign, d, lat, lon):\n"
              "    jd = a._julianday(d)\n"
              "    minutes = 720 - 4 * lon\n"
              "    for _ in range(4):\n"
              "        t = a._jday_to_jcentury(jd + minutes / 1440)\n"
              "        try:\n"
              "            ha = math.degrees(a._hour_angle(lat, a._sun_declination(t), 90.833))\n"
              "        except ValueError:\n"
              "            return 'none'\n"
              "        minutes = 720 - 4 * lon + sign * 4 * ha - a._eq_of_time(t)\n"
              "    return '%.3f' % minutes\n";
    for (const Query& q : queries)
        script << "print(m(" << q.sign << ", datetime.date.fromisoformat('" << q.date << "'), "
               << q.latitude << ", " << q.longitude << "))\n";
    const auto dir = std::filesystem::temp_directory_path();
    const auto py = dir / ("halvo_sun_oracle_" + std::to_string(getpid()) + "_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".py");
    const auto out = py.string() + ".out";
    std::ofstream(py) << script.str();
    const int status = std::system(("/usr/bin/python3 " + py.string() + " > " + out).c_str());
    std::vector<std::string> lines;
    if (status == 0) {
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::filesystem::remove(py);
    std::filesystem::remove(out);
    return lines;
}

// Every place, date and event, in the order of the loops below.
std::vector<std::string> oracle_lines() {
    std::vector<Query> queries;
    for (const Place& p : PLACES)
        for (const char* date : DATES)
            for (const char* f : {"-1", "1"}) queries.push_back({f, date, p.latitude, p.longitude});
    return oracle_lines(queries);
}

TEST(SunTimes, AgreeWithAstralWithinAMinute) {
    const auto lines = oracle_lines();
    ASSERT_EQ(lines.size(), std::size(PLACES) * std::size(DATES) * 2)
        << "python3-astral (Debian) runs the reference calculation";
    std::size_t i = 0;
    int compared = 0;
    for (const Place& p : PLACES)
        for (const char* date : DATES)
            for (Sun which : {Sun::SUNRISE, Sun::SUNSET}) {
                const std::string& expected = lines[i++];
                Polar polar = Polar::NONE;
                const auto minutes =
                    SUN_UTC_MINUTES(which, *DATE_OF(date), {p.latitude, p.longitude}, polar);
                const std::string what = std::string(p.name) + " " + date +
                                         (which == Sun::SUNRISE ? " sunrise" : " sunset");
                if (expected == "none") {
                    EXPECT_FALSE(minutes) << what;
                    EXPECT_NE(polar, Polar::NONE) << what;
                    continue;
                }
                ASSERT_TRUE(minutes) << what;
                EXPECT_LE(std::fabs(*minutes - std::stod(expected)), 1.0)
                    << what << ": " << *minutes << " against " << expected;
                ++compared;
            }
    EXPECT_GT(compared, 150);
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
    const auto lines = oracle_lines({{"1", "2026-06-21", reykjavik.latitude, reykjavik.longitude}});
    ASSERT_EQ(lines.size(), 1u) << "python3-astral (Debian) runs the reference calculation";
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
    // astral: sunrise 05:19:46 UTC, sunset 18:10:06 UTC in Amsterdam; in Sydney on 2025-04-06
    // (local) sunrise 2025-04-05 20:09 UTC, sunset 2025-04-06 07:37 UTC.
    EXPECT_NEAR(
        *SUN_LOCAL_MINUTES(Sun::SUNRISE, *DATE_OF("2025-03-30"), {52.37, 4.89}, amsterdam, polar),
        7 * 60 + 20, 1);
    EXPECT_NEAR(
        *SUN_LOCAL_MINUTES(Sun::SUNSET, *DATE_OF("2025-03-30"), {52.37, 4.89}, amsterdam, polar),
        20 * 60 + 10, 1);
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
    EXPECT_NEAR(rise_utc, -(3 * 60 + 51), 2); // 20:09 UTC the day before
}

} // namespace
} // namespace halvo::schedule
