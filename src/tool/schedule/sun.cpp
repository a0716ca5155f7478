#include "tool/schedule/sun.h"

#include <algorithm>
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

namespace {

// How far, in degrees, the sun's centre stands above the altitude at which its upper limb meets
// the horizon, at `minutes` after UTC midnight of the day whose Julian day at midnight is `jd0`.
// Everything (declination, equation of time, distance) is taken at that instant: near the polar
// day the sun dips below the horizon for minutes around midnight, and the declination of noon,
// half a day off, would keep it up.
double height_above_rise_and_set(double jd0, double minutes, const Location& place) {
    const SunPosition sun = position_at(jd0 + minutes / 1440.0);
    const double hour_angle = (minutes + sun.equation_of_time + 4.0 * place.longitude) / 4.0 - 180;
    const double lat = rad(place.latitude);
    const double sine = std::sin(lat) * std::sin(sun.declination) +
                        std::cos(lat) * std::cos(sun.declination) * std::cos(rad(hour_angle));
    return deg(std::asin(std::clamp(sine, -1.0, 1.0))) -
           (90.0 - zenith_of_rise_and_set(sun.distance));
}

// The instant in [low, high] where `height` is highest (`sign` 1) or lowest (-1), for a height
// that rises then falls (or falls then rises) there: golden-section search to well below a second.
template <typename Height> double extreme_in(double low, double high, double sign, Height height) {
    constexpr double GOLDEN = 0.6180339887498949;
    double a = high - GOLDEN * (high - low), b = low + GOLDEN * (high - low);
    double ha = sign * height(a), hb = sign * height(b);
    while (high - low > 1e-4) {
        if (ha > hb) {
            high = b;
            b = a;
            hb = ha;
            a = high - GOLDEN * (high - low);
            ha = sign * height(a);
        } else {
            low = a;
            a = b;
            ha = hb;
            b = low + GOLDEN * (high - low);
            hb = sign * height(b);
        }
    }
    return (low + high) / 2;
}

// The instant in [below, above] where `height` crosses 0, going from negative at `below` to
// non-negative at `above` (either may be the later one): bisection to well below a second.
template <typename Height> double crossing_in(double below, double above, Height height) {
    while (std::fabs(above - below) > 1e-4) {
        const double middle = (below + above) / 2;
        (height(middle) < 0 ? below : above) = middle;
    }
    return (below + above) / 2;
}

} // namespace

std::optional<double> SUN_UTC_MINUTES(Sun which, std::chrono::year_month_day date,
                                      const Location& place, Polar& polar) {
    polar = Polar::NONE;
    const double jd0 = julian_day(date);
    const double sign = which == Sun::SUNRISE ? -1.0 : 1.0;
    // Most days: the hour angle at which the sun meets the horizon, solved with the sun's place
    // at the event, first estimated at noon, then again at each estimate until the time stands
    // still. Where some estimate finds the sun not meeting the horizon at all, or the time does
    // not settle, the day is near the polar day or night, and the search below decides.
    double minutes = 720.0 - 4.0 * place.longitude;
    for (int round = 0; round < 6; ++round) {
        const SunPosition sun = position_at(jd0 + minutes / 1440.0);
        const double lat = rad(place.latitude);
        const double cos_hour_angle = std::cos(rad(zenith_of_rise_and_set(sun.distance))) /
                                          (std::cos(lat) * std::cos(sun.declination)) -
                                      std::tan(lat) * std::tan(sun.declination);
        if (cos_hour_angle > 1.0 || cos_hour_angle < -1.0) break;
        const double next = 720.0 - 4.0 * place.longitude - sun.equation_of_time +
                            sign * 4.0 * deg(std::acos(cos_hour_angle));
        if (round > 0 && std::fabs(next - minutes) < 0.001) return next;
        minutes = next;
    }
    const auto height = [&](double at) { return height_above_rise_and_set(jd0, at, place); };
    // The sun climbs from its lowest, about half a day before noon, to noon, and sinks from noon
    // to its lowest after it. The sunrise is where it crosses the horizon on the way up, the
    // sunset on the way down; where the sun stays above at its lowest, or below at its highest,
    // there is none. Times are searched, not solved at noon's position, so a dip of a few
    // minutes below the horizon at the edge of the polar day counts.
    const double estimate = SOLAR_NOON_UTC_MINUTES(date, place);
    const double noon = extreme_in(estimate - 60, estimate + 60, 1.0, height);
    if (height(noon) < 0) {
        polar = Polar::NIGHT;
        return std::nullopt;
    }
    // Searched between the noons either side, six hours in from each: the sun's lowest lies
    // there, and the height runs one way to it and the other way after.
    const double lowest = sign > 0 ? extreme_in(noon + 360, noon + 1080, -1.0, height)
                                   : extreme_in(noon - 1080, noon - 360, -1.0, height);
    if (height(lowest) >= 0) {
        polar = Polar::DAY;
        return std::nullopt;
    }
    return crossing_in(lowest, noon, height);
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
