/*
 * Turns event lines written as text into the records a device should hold on a given date and
 * place, and tells how a held record differs. PARSE reads the text and gives every line a slot;
 * RESOLVE uses that slot as an index, so it needs lines from a successful PARSE. RESOLVE encodes
 * days, units and function as the device stores them and turns sun times into minutes through
 * SUN_MINUTES. DIFFERENCE then compares one slot, allowing the tolerance and the doubt that
 * RESOLVE noted. Nothing is kept between calls.
 */
#include "soak/expected.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace halvo::soak {
namespace {

// The position is the bit number in the days byte, so Monday must stay first.
constexpr const char* DAY_WORDS[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Accepts one to three digits and nothing else: no sign, no blank. The length limit keeps atoi
// well inside int, and leading zeros pass, so "007" is 7.
std::optional<int> number(const std::string& s, int lo, int hi) {
    if (s.empty() || s.size() > 3) return std::nullopt;
    for (const char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    const int n = std::atoi(s.c_str());
    if (n < lo || n > hi) return std::nullopt;
    return n;
}

// Minutes of the day from h:mm. The minutes need exactly two digits: "6:05" gives 365, "6:5" is
// refused.
std::optional<int> clock_time(const std::string& s) {
    const auto colon = s.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto h = number(s.substr(0, colon), 0, 23);
    const auto m = s.size() - colon - 1 == 2 ? number(s.substr(colon + 1), 0, 59) : std::nullopt;
    if (!h || !m) return std::nullopt;
    return *h * 60 + *m;
}

// A clock time, or sunrise or sunset with an optional signed offset: "sunset-1:30" becomes SUNSET
// with -90 minutes. The offset needs its sign and its colon, so "sunset+30" is refused.
std::optional<Time> time_word(const std::string& w) {
    if (const auto t = clock_time(w)) return Time{Time::FIXED, *t};
    for (const auto& [word, kind] :
         {std::pair{"sunrise", Time::SUNRISE}, {"sunset", Time::SUNSET}}) {
        const std::string base = word;
        if (w.rfind(base, 0) != 0) continue;
        const std::string rest = w.substr(base.size());
        if (rest.empty()) return Time{kind, 0};
        if (rest[0] != '+' && rest[0] != '-') return std::nullopt;
        const auto colon = rest.find(':');
        if (colon == std::string::npos) return std::nullopt;
        const auto h = number(rest.substr(1, colon - 1), 0, 23);
        const auto m =
            rest.size() - colon - 1 == 2 ? number(rest.substr(colon + 1), 0, 59) : std::nullopt;
        if (!h || !m) return std::nullopt;
        return Time{kind, (rest[0] == '-' ? -1 : 1) * (*h * 60 + *m)};
    }
    return std::nullopt;
}

std::optional<int> day_index(const std::string& w) {
    for (int d = 0; d < 7; ++d)
        if (w == DAY_WORDS[d]) return d;
    return std::nullopt;
}

std::optional<std::uint8_t> days_word(const std::string& w) {
    if (w == "daily") return 0x7F;
    std::uint8_t bits = 0;
    std::stringstream parts(w);
    for (std::string part; std::getline(parts, part, ',');) {
        const auto dash = part.find('-');
        const auto a = day_index(part.substr(0, dash));
        const auto b = dash == std::string::npos ? a : day_index(part.substr(dash + 1));
        if (!a || !b) return std::nullopt;
        // The end is tested after its bit is set, so a single day sets one bit, and the step
        // modulo 7 lets a range cross the week's end: "fri-mon" sets bits 4, 5, 6 and 0, which is
        // 0x71.
        for (int d = *a;; d = (d + 1) % 7) {
            bits = static_cast<std::uint8_t>(bits | 1u << d);
            if (d == *b) break;
        }
    }
    return bits == 0 ? std::nullopt : std::optional(bits);
}

// Here unit 1 is bit 0: "b1-3,9" gives housecode B and units 0x0107. Unlike days, a range may not
// run backwards. The outputs may already be changed when it returns false, so use them only on
// true.
bool units_word(const std::string& w, char& house, std::uint16_t& units) {
    if (w.size() < 2 || w[0] < 'a' || w[0] > 'p') return false;
    house = static_cast<char>(w[0] - 'a' + 'A');
    units = 0;
    std::stringstream parts(w.substr(1));
    for (std::string part; std::getline(parts, part, ',');) {
        const auto dash = part.find('-');
        const auto a = number(part.substr(0, dash), 1, 16);
        const auto b = dash == std::string::npos ? a : number(part.substr(dash + 1), 1, 16);
        if (!a || !b || *b < *a) return false;
        for (int u = *a; u <= *b; ++u) units = static_cast<std::uint16_t>(units | 1u << (u - 1));
    }
    return units != 0;
}

double rad(double deg) {
    return deg * M_PI / 180.0;
}

std::int64_t days_of(std::chrono::year_month_day date) {
    return std::chrono::sys_days(date).time_since_epoch().count();
}

// Distance on a 24-hour dial, so times on either side of midnight count as close: 1439 and 1 are 2
// minutes apart, not 1438.
int circular_distance(int a, int b) {
    const int d = std::abs(a - b) % 1440;
    return std::min(d, 1440 - d);
}

} // namespace

// Stops at the first line it cannot read and names it in error; lines then holds only those before
// it. Blank and comment lines are skipped but counted, so the numbers match the text.
bool PARSE(const std::string& text, std::vector<Line>& lines, std::string& error) {
    lines.clear();
    std::stringstream in(text);
    int n = 0;
    // Slots claimed so far. Lines without a slot wait until the whole text is read, or an early
    // one could take a slot that a later line names.
    std::vector<bool> taken(sim::EVENT_PLACES, false);
    for (std::string raw; std::getline(in, raw);) {
        ++n;
        raw = lower(raw.substr(0, raw.find('#')));
        std::stringstream words(raw);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.empty()) continue;
        const auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(n) + ": " + why;
            return false;
        };
        Line line;
        line.number = n;
        std::size_t i = 0;
        if (const auto slot = number(w[0], 0, 127)) {
            line.slot = *slot;
            if (taken[static_cast<std::size_t>(*slot)]) return fail("slot used twice");
            taken[static_cast<std::size_t>(*slot)] = true;
            ++i;
        }
        // Gives an empty string once the words run out. Each reader below refuses an empty word,
        // so a line cut short fails with the message for its first missing part.
        const auto next = [&]() -> std::string { return i < w.size() ? w[i++] : std::string(); };
        const std::string mode = next();
        if (mode == "normal") {
            line.mode = sim::MODE_NORMAL;
            const auto days = days_word(next());
            if (!days) return fail("days the soak does not read");
            line.days = *days;
        } else if (mode == "today" || mode == "tomorrow") {
            // These modes take no days word; RESOLVE sets the day from the date.
            line.mode = mode == "today" ? sim::MODE_TODAY : sim::MODE_TOMORROW;
        } else {
            return fail("mode '" + mode + "' the soak does not read");
        }
        std::string t = next();
        if (t == "random") {
            const std::string span = next();
            bool found = false;
            // A dash may separate the two times or belong to an offset, so each is tried as the
            // separator until both sides read as times. In "sunset-0:30-23:00" the first leaves
            // "0:30-23:00", which is no time; the second gives sunset-0:30 and 23:00.
            // "sunset-0:30" alone is a window from sunset to 0:30.
            for (std::size_t dash = span.find('-'); dash != std::string::npos && !found;
                 dash = span.find('-', dash + 1)) {
                const auto a = time_word(span.substr(0, dash));
                const auto b = time_word(span.substr(dash + 1));
                if (a && b) line.start = *a, line.end = *b, found = true;
            }
            if (!found) return fail("a window the soak does not read");
        } else if (const auto time = time_word(t)) {
            line.start = *time;
        } else {
            return fail("a time the soak does not read");
        }
        if (!units_word(next(), line.housecode, line.units))
            return fail("units the soak does not read");
        const std::string f = next();
        if (f == "on") {
            line.function = sim::FUNCTION_ON;
        } else if (f == "off") {
            line.function = sim::FUNCTION_OFF;
        } else if (f == "dim") {
            // The level must fit the upper four bits of the byte that RESOLVE builds.
            const auto level = number(next(), 0, 15);
            if (!level) return fail("a dim level the soak does not read");
            line.function = sim::FUNCTION_DIM;
            line.level = *level;
        } else {
            return fail("a function the soak does not read");
        }
        if (i != w.size()) return fail("words after the function");
        lines.push_back(line);
    }
    // Lines without a slot take the lowest free one, in file order.
    for (Line& line : lines) {
        if (line.slot >= 0) continue;
        for (int s = 0; s < sim::EVENT_PLACES; ++s)
            if (!taken[static_cast<std::size_t>(s)]) {
                taken[static_cast<std::size_t>(s)] = true;
                line.slot = s;
                break;
            }
        if (line.slot < 0) {
            error = "more than 128 events";
            return false;
        }
    }
    return true;
}

// The sunrise equation, giving minutes after local midnight of the date. The result is not rounded
// or wrapped and may fall outside 0 to 1440. Empty when the sun does not cross the horizon that
// day.
std::optional<double> SUN_MINUTES(bool sunrise, std::chrono::year_month_day date,
                                  const Location& place, const Zone& zone, bool& borderline) {
    // 10957 days lie between 1970-01-01 and 2000-01-01, so 2000-01-02 gives 1.0008.
    const double n = static_cast<double>(days_of(date) - 10957) + 0.0008; // days since J2000.0
    // Longitude counts positive to the east: at 90 degrees east, noon comes a quarter of a day
    // earlier.
    const double jstar = n - place.longitude / 360.0;
    const double m = std::fmod(357.5291 + 0.98560028 * jstar, 360.0);
    const double c =
        1.9148 * std::sin(rad(m)) + 0.0200 * std::sin(rad(2 * m)) + 0.0003 * std::sin(rad(3 * m));
    const double lambda = std::fmod(m + c + 180.0 + 102.9372, 360.0);
    const double transit =
        2451545.0 + jstar + 0.0053 * std::sin(rad(m)) - 0.0069 * std::sin(rad(2 * lambda));
    const double sin_d = std::sin(rad(lambda)) * std::sin(rad(23.4397));
    const double cos_d = std::sqrt(1 - sin_d * sin_d);
    const double phi = rad(place.latitude);
    // Cosine of the angle the earth turns between noon and the event. The sun's centre is taken at
    // 0.833 degrees below the horizon, which allows for refraction and the sun's radius.
    const double cos_w = (std::sin(rad(-0.833)) - std::sin(phi) * sin_d) / (std::cos(phi) * cos_d);
    // Near 1 or -1 a tiny change in the input moves the time by many minutes or removes it. Set
    // before the return below, so that the caller gets it with an empty answer too.
    borderline = std::abs(cos_w) > 0.97;
    if (cos_w > 1 || cos_w < -1) return std::nullopt;
    const double w = std::acos(cos_w) * 180.0 / M_PI;
    // Degrees to a fraction of a day: 90 degrees is 0.25, six hours before or after noon.
    const double jd = transit + (sunrise ? -w : w) / 360.0;
    const double unix = (jd - 2440587.5) * 86400.0;
    // The offset is asked for the moment of the event itself, so a change of clocks earlier that
    // day is counted.
    const int offset = zone.offset_minutes(static_cast<std::int64_t>(unix));
    return (unix + 60.0 * offset - static_cast<double>(days_of(date)) * 86400.0) / 60.0;
}

Expected RESOLVE(const std::vector<Line>& lines, std::chrono::year_month_day date,
                 const Location& place, const Zone& zone) {
    Expected out{};
    const std::int64_t day = days_of(date);
    const auto day_bit = [](std::int64_t d) {
        // Day 0 gives 3, Thursday's bit. The added 7 keeps the remainder positive for dates before
        // 1970.
        const int monday0 = static_cast<int>(((d % 7) + 7 + 3) % 7); // 1970-01-01: a Thursday
        return static_cast<std::uint8_t>(1u << monday0);
    };
    for (const Line& line : lines) {
        Expect& e = out[static_cast<std::size_t>(line.slot)];
        e = Expect{};
        e.line = line.number;
        e.vacant = false;
        sim::EventRecord& r = e.record;
        r.mode = line.mode;
        r.days = line.mode == sim::MODE_NORMAL  ? line.days
                 : line.mode == sim::MODE_TODAY ? day_bit(day)
                                                : day_bit(day + 1);
        // The device's order is the reverse of the line's: unit 1 is 0x80 and unit 8 is 0x01. The
        // second byte does the same for 9 to 16.
        for (int u = 1; u <= 8; ++u)
            if (line.units & (1u << (u - 1)))
                r.units_1_8 |= static_cast<std::uint8_t>(1u << (8 - u));
        for (int u = 9; u <= 16; ++u)
            if (line.units & (1u << (u - 1)))
                r.units_9_16 |= static_cast<std::uint8_t>(1u << (16 - u));
        r.housecode = static_cast<std::uint8_t>(sim::housecode_code(line.housecode));
        // Level in the upper four bits, function in the lower four. A level counts only for dim;
        // on and off store 0 there.
        r.level_function = static_cast<std::uint8_t>(
            (line.function == sim::FUNCTION_DIM ? line.level : 0) * 16 + line.function);
        // Each end's minute of the day; none: the slot stays vacant (or may, near the pole).
        bool either = false, none = false;
        // A fixed time leaves the tolerance alone, so one sun time at either end is enough to
        // widen it for the whole window.
        const auto resolve = [&](const Time& t, int& tolerance) -> int {
            if (t.kind == Time::FIXED) return t.minutes;
            tolerance = std::abs(place.latitude) < 60 ? SUN_TOLERANCE_MIN : SUN_TOLERANCE_FAR_MIN;
            bool borderline = false;
            const auto sun = SUN_MINUTES(t.kind == Time::SUNRISE, date, place, zone, borderline);
            either = either || borderline;
            if (!sun) {
                none = true;
                return 0;
            }
            const int at = static_cast<int>(std::lround(*sun));
            const int with = at + t.minutes;
            // A time pushed out of its day leaves the outcome open: sunset at 1430 with +0:30
            // makes 1460, which wraps to 20 and sets either.
            if (at < 0 || at >= 1440 || with < 0 || with >= 1440) either = true;
            return ((with % 1440) + 1440) % 1440;
        };
        e.lo = resolve(line.start, e.tolerance);
        e.hi = line.end ? resolve(*line.end, e.tolerance) : e.lo;
        if (line.end && e.hi < e.lo) either = true;
        if (none && !either) e.vacant = true;
        e.either = either;
    }
    return out;
}

// Text for the messages of DIFFERENCE. An unknown mode is printed as its number, so that a damaged
// record can still be shown.
std::string RECORD_TEXT(const sim::EventRecord& r) {
    if (r.vacant()) return "vacant";
    std::string s = r.mode == sim::MODE_NORMAL     ? "normal"
                    : r.mode == sim::MODE_TODAY    ? "today"
                    : r.mode == sim::MODE_TOMORROW ? "tomorrow"
                                                   : "mode " + std::to_string(r.mode);
    s += " days ";
    for (int d = 0; d < 7; ++d)
        if (r.days & (1u << d)) s += std::string(sim::day_name(d)) + ",";
    char hm[64];
    std::snprintf(hm, sizeof hm, " %02d:%02d ", r.hour, r.minute);
    s += hm;
    s += sim::housecode_letter(r.housecode);
    for (int u = 1; u <= 16; ++u) {
        const bool on = u <= 8 ? r.units_1_8 & (1u << (8 - u)) : r.units_9_16 & (1u << (16 - u));
        if (on) s += std::to_string(u) + ",";
    }
    s += " function " + std::to_string(r.level_function & 0x0F) + " level " +
         std::to_string(r.level_function >> 4);
    return s;
}

// An empty string means the slot is acceptable. The checks go from vacancy to the fields that must
// match exactly, and last to the time, which has some play.
std::string DIFFERENCE(const Expect& e, const sim::EventRecord& r) {
    if (e.vacant) return r.vacant() ? "" : "holds " + RECORD_TEXT(r) + ", should be vacant";
    if (r.vacant()) return e.either ? "" : "vacant, should hold line " + std::to_string(e.line);
    sim::EventRecord want = e.record, got = r;
    // Hour and minute are cleared in both copies, so this comparison covers only the other fields.
    want.hour = got.hour = 0;
    want.minute = got.minute = 0;
    if (!(want == got))
        return "holds " + RECORD_TEXT(r) + ", line " + std::to_string(e.line) + " is " +
               RECORD_TEXT(e.record);
    // With the outcome in doubt, the right fields are enough and the time is not judged.
    if (e.either) return "";
    const int m = r.hour * 60 + r.minute;
    const bool inside = e.lo <= e.hi ? m >= e.lo && m <= e.hi : m >= e.lo || m <= e.hi;
    // The tolerance extends the window at both ends and is measured across midnight: with 3
    // minutes, 23:59 passes for a wanted 0:01. Without a window lo equals hi, so this is a plain
    // plus or minus.
    if (inside || circular_distance(m, e.lo) <= e.tolerance ||
        circular_distance(m, e.hi) <= e.tolerance)
        return "";
    char buf[96];
    std::snprintf(buf, sizeof buf, "at %02d:%02d, line %d wants %02d:%02d-%02d:%02d (+-%d min)",
                  r.hour, r.minute, e.line, e.lo / 60, e.lo % 60, e.hi / 60, e.hi % 60,
                  e.tolerance);
    return buf;
}

} // namespace halvo::soak
