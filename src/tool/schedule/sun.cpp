#include "tool/schedule/sun.h"

#include <cmath>
#include <cstdio>

namespace halvo::schedule {
namespace {

constexpr double PI = 3.14159265358979323846;
double rad(double deg) {
    return deg * PI / 180.0;
}
double deg(double rad) {
    return rad * 180.0 / PI;
}

struct SunPosition {
    double declination;      // radians
    double equation_of_time; // minutes
    double distance;         // astronomical units
};

// The sun's declination, the equation of time and the sun's distance at Julian day `jd`.
SunPosition position_at(double jd) {
    const double t = (jd - 2451545.0) / 36525.0;
    const double l0 = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double c = std::sin(rad(m)) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                     std::sin(rad(2 * m)) * (0.019993 - 0.000101 * t) +
                     std::sin(rad(3 * m)) * 0.000289;
    const double omega = 125.04 - 1934.136 * t;
    const double lambda = l0 + c - 0.00569 - 0.00478 * std::sin(rad(omega));
    const double eps0 =
        23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
    const double eps = eps0 + 0.00256 * std::cos(rad(omega));
    const double declination = std::asin(std::sin(rad(eps)) * std::sin(rad(lambda)));
    const double y = std::pow(std::tan(rad(eps) / 2), 2);
    const double eot = y * std::sin(2 * rad(l0)) - 2 * e * std::sin(rad(m)) +
                       4 * e * y * std::sin(rad(m)) * std::cos(2 * rad(l0)) -
                       0.5 * y * y * std::sin(4 * rad(l0)) - 1.25 * e * e * std::sin(2 * rad(m));
    const double true_anomaly = m + c;
    const double distance = 1.000001018 * (1 - e * e) / (1 + e * std::cos(rad(true_anomaly)));
    return {declination, 4 * deg(eot), distance};
}

double julian_day(std::chrono::year_month_day date) {
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    return 2440587.5 + static_cast<double>(days); // 1970-01-01T00:00Z is JD 2440587.5
}

// The zenith distance of the sun's centre when its upper limb stands at the horizon seen from sea
// level: 34' of refraction, plus the sun's radius, less its parallax (the horizon is the
// observer's, not the earth's centre's). Radius and parallax shrink with the distance: the
// radius is 16.3' in January and 15.7' in July, which moves a grazing sunset near the polar
// circle by minutes.
double zenith_of_rise_and_set(double distance) {
    constexpr double REFRACTION = 34.0 / 60.0;          // degrees
    constexpr double RADIUS_AT_1_AU = 959.63 / 3600.0;  // degrees
    constexpr double PARALLAX_AT_1_AU = 8.794 / 3600.0; // degrees
    return 90.0 + REFRACTION + (RADIUS_AT_1_AU - PARALLAX_AT_1_AU) / distance;
}

} // namespace

double SOLAR_NOON_UTC_MINUTES(std::chrono::year_month_day date, const Location& place) {
    const double estimate = 720.0 - 4.0 * place.longitude;
    return estimate - position_at(julian_day(date) + estimate / 1440.0).equation_of_time;
}

std::optional<double> SUN_UTC_MINUTES(Sun which, std::chrono::year_month_day date,
                                      const Location& place, Polar& polar) {
    polar = Polar::NONE;
    const double jd0 = julian_day(date);
    const double sign = which == Sun::SUNRISE ? -1.0 : 1.0;
    // First at the day's solar noon, then again at the estimate: the sun moves on meanwhile.
    double minutes = 720.0 - 4.0 * place.longitude;
    for (int round = 0; round < 3; ++round) {
        const SunPosition sun = position_at(jd0 + minutes / 1440.0);
        const double lat = rad(place.latitude);
        const double cos_hour_angle = std::cos(rad(zenith_of_rise_and_set(sun.distance))) /
                                          (std::cos(lat) * std::cos(sun.declination)) -
                                      std::tan(lat) * std::tan(sun.declination);
        if (cos_hour_angle > 1.0) {
            polar = Polar::NIGHT;
            return std::nullopt;
        }
        if (cos_hour_angle < -1.0) {
            polar = Polar::DAY;
            return std::nullopt;
        }
        const double hour_angle = deg(std::acos(cos_hour_angle));
        minutes = 720.0 - 4.0 * place.longitude - sun.equation_of_time + sign * 4.0 * hour_angle;
    }
    return minutes;
}

std::optional<int> SUN_LOCAL_MINUTES(Sun which, std::chrono::year_month_day date,
                                     const Location& place, const UtcOffset& offset, Polar& polar) {
    using namespace std::chrono;
    // The date's sunrise is the one before its solar noon and its sunset the one after, even
    // where that lies past midnight (a summer evening far north). So the UTC day is the one
    // whose solar noon falls on the local date: the date itself, or the day either side where
    // the place lies far from its zone's meridian.
    const auto seconds_of = [](year_month_day day, double minutes) {
        return static_cast<std::int64_t>(
            std::floor(static_cast<double>(sys_days(day).time_since_epoch().count()) * 86400.0 +
                       minutes * 60.0));
    };
    for (int shift : {0, -1, 1}) {
        const year_month_day day{sys_days(date) + days(shift)};
        const double noon = SOLAR_NOON_UTC_MINUTES(day, place);
        const double local_noon = noon + offset(seconds_of(day, noon)) + shift * 1440.0;
        if (local_noon < 0 || local_noon >= 1440) continue;
        const auto utc = SUN_UTC_MINUTES(which, day, place, polar);
        if (!utc) return std::nullopt;
        return static_cast<int>(std::lround(*utc + offset(seconds_of(day, *utc)) + shift * 1440.0));
    }
    polar = Polar::NONE; // no zone is that far from its meridian
    return std::nullopt;
}

std::string DATE_WORD(std::chrono::year_month_day date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()) % 10000,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::optional<std::chrono::year_month_day> DATE_OF(std::string_view word) {
    int y = 0;
    unsigned m = 0, d = 0;
    char end = 0;
    const std::string text(word);
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &end) != 3)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(m),
                                           std::chrono::day(d)};
    if (!date.ok() || y < 1900) return std::nullopt;
    return date;
}

} // namespace halvo::schedule
