/*
 * Turns schedule entries into the interface's records for one date and place, gathering errors and
 * warnings as it goes. RESOLVE_SCHEDULE takes the entries in order: a raw one keeps its fields,
 * while the rest get their day bits, then a start from fix_time and, for a window, an end, between
 * which WINDOW_DRAW picks the minute. An entry that ends in an error reaches neither the events
 * nor the table. CHECK_FOR_DEVICE is a separate pass over the finished result, which
 * RESOLVE_SCHEDULE does not run itself. RESOLVE_TABLE starts from records instead, reads them back
 * as entries and sends these down the same path.
 */
#include "tool/schedule/resolve.h"

#include <algorithm>
#include <cstdio>

namespace halvo::schedule {
namespace {

std::string place_word(const Location& place) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g, %.4g", place.latitude, place.longitude);
    return text;
}

} // namespace

// ISO numbers Monday 1 to Sunday 7 and the cast wants 0 to 6, so a Wednesday, 3, becomes 2.
std::uint8_t DAY_BIT_OF(std::chrono::year_month_day date) {
    const unsigned iso = std::chrono::weekday(std::chrono::sys_days(date)).iso_encoding();
    return DAY_BIT(static_cast<DAY>(iso - 1));
}

namespace {

// How a time of one entry came out for the date.
enum class Fixed { TIME, NO_SUN, ERROR };

// The minute of the day of `time` (an entry's time or one end of its window) on `date`: a fixed
// time as it stands, a sun time resolved at the place. A day without that sun event is a warning
// (NO_SUN); a sun time without a place, or an offset that leaves the day, an error (unless
// `clamp`, for a window's end: it is then held inside the day).
Fixed fix_time(const Entry& entry, const TimeSpec& time, std::chrono::year_month_day date,
               const When& when, bool clamp, int& minutes, Resolution& out) {
    // Returning here, before the place is looked at, lets a schedule of fixed times resolve with
    // no location configured.
    if (time.sun == Sun::NONE) {
        minutes = time.minutes;
        return Fixed::TIME;
    }
    const std::string word = time.sun == Sun::SUNRISE ? "sunrise" : "sunset";
    if (!when.location) {
        out.errors.push_back({entry.line, entry.time_column,
                              word + " needs the place: set `location = LAT, LON` "
                                     "in the config file"});
        return Fixed::ERROR;
    }
    Polar polar = Polar::NONE;
    const auto sun = SUN_LOCAL_MINUTES(time.sun, date, *when.location, when.offset, polar);
    if (!sun) {
        out.warnings.push_back(
            {entry.line, entry.time_column,
             "no " + word + " on " + DATE_WORD(date) + " at " + place_word(*when.location) +
                 (polar == Polar::DAY     ? ": the sun stays up all day (polar day)"
                  : polar == Polar::NIGHT ? ": the sun stays down all day (polar night)"
                                          : "") +
                 "; " +
                 (entry.slot_written ? "slot " + std::to_string(*entry.slot)
                                     : std::string("its slot")) +
                 " stays vacant for the date"});
        return Fixed::NO_SUN;
    }
    // A sun event past midnight (or before it) is still the date's; its time of day is the
    // event's, and an offset keeps it on that side of midnight.
    const int side = *sun < 0 ? -1 : *sun >= 24 * 60 ? 1 : 0;
    const int m = *sun + time.minutes;
    // Both ends of a window come this way, so an end at 1444 is held at 1439 and the draw cannot
    // leave the day.
    if (clamp) {
        minutes = std::clamp(m, 0, 24 * 60 - 1);
        return Fixed::TIME;
    }
    if (m >= 0 && m < 24 * 60) {
        minutes = m;
        return Fixed::TIME;
    }
    if (side != 0 &&
        (m < 0          ? -1
         : m >= 24 * 60 ? 1
                        : 0) == side &&
        m >= -24 * 60 && m < 2 * 24 * 60) {
        // Only a time that is out on the same side as its sun event wraps: 1444 becomes 4, that is
        // 00:04. A sunset at 23:50 with +0:30 gives 1460 with side 0 and falls through to the
        // error.
        minutes = m - side * 24 * 60;
        return Fixed::TIME;
    }
    out.errors.push_back({entry.line, entry.time_column,
                          TIME_WORD(time) + " on " + DATE_WORD(date) + " falls outside the day"});
    return Fixed::ERROR;
}

// The splitmix64 step: it spreads a small change of input over all 64 bits, so that consecutive
// day numbers do not give neighbouring draws.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

// Depends on nothing but the seed, the date and the ends, so applying the schedule again on the
// same date gives the same minute. Both ends can be drawn: 18:30-22:00 is 1110 to 1320, hence a
// remainder of 211. With end = start - 1 the divisor would be zero, so callers must check the
// order first.
int WINDOW_DRAW(const Entry& entry, std::chrono::year_month_day date, int start, int end) {
    const auto day = std::chrono::sys_days(date).time_since_epoch().count();
    const std::uint64_t r = mix(entry.window_seed ^ mix(static_cast<std::uint64_t>(day)));
    return start + static_cast<int>(r % static_cast<std::uint64_t>(end - start + 1));
}

Resolution RESOLVE_SCHEDULE(const Schedule& schedule, const When& when) {
    using namespace std::chrono;
    Resolution out;
    const std::uint8_t today = DAY_BIT_OF(when.date);
    for (const Entry& entry : schedule.entries) {
        Resolved resolved{entry, entry.time.minutes, 0, {}};
        if (entry.raw) {
            // The two zeros are ignored, since EVENT_OF_ENTRY copies a raw entry's fields. The
            // minutes and days are then read back from the record.
            resolved.event = EVENT_OF_ENTRY(entry, 0, 0);
            resolved.minutes = resolved.event.HOUR * 60 + resolved.event.MINUTE;
            resolved.days = static_cast<std::uint8_t>(resolved.event.DAYS & 0xFF);
        } else {
            resolved.days =
                entry.days.value_or(entry.mode == MODE_TOMORROW ? NEXT_DAY_BIT(today) : today);
            // A today/tomorrow event runs on its own day: that day's sun.
            auto date = when.date;
            // Going through sys_days carries over month and year ends: 31 December becomes 1
            // January. A tomorrow entry with its day written keeps when.date.
            if (!entry.days && entry.mode == MODE_TOMORROW)
                date = year_month_day{sys_days(date) + days(1)};
            // Marks the slot as taken without writing a record, so the table keeps its vacant one
            // there while `slots` still counts it.
            const auto vacate = [&] {
                if (entry.slot) out.slots.set(static_cast<std::size_t>(*entry.slot));
                out.vacated.push_back(entry);
            };
            int start = 0;
            const Fixed fixed =
                fix_time(entry, entry.time, date, when, entry.window_end.has_value(), start, out);
            if (fixed == Fixed::ERROR) continue;
            if (fixed == Fixed::NO_SUN) {
                vacate();
                continue;
            }
            resolved.minutes = start;
            if (entry.window_end) {
                int end = 0;
                const Fixed e = fix_time(entry, *entry.window_end, date, when, true, end, out);
                if (e == Fixed::ERROR) continue;
                if (e == Fixed::NO_SUN) {
                    vacate();
                    continue;
                }
                // The parser can compare fixed ends only, so a window with a sun time is checked
                // here: sunset-23:00 fails on a date whose sunset is 23:20. The substr(7) drops
                // the "random " that WHEN_WORD puts in front.
                if (end < start) {
                    out.errors.push_back({entry.line, entry.time_column,
                                          "the window " + WHEN_WORD(entry).substr(7) + " on " +
                                              DATE_WORD(date) + " ends before it starts"});
                    continue;
                }
                resolved.minutes = WINDOW_DRAW(entry, date, start, end);
            }
            resolved.event = EVENT_OF_ENTRY(entry, resolved.minutes, resolved.days);
        }
        // Slots must lie in 0 to 127, as the table index is not checked. Where two entries share
        // one, the later overwrites the earlier. An entry without a slot is listed in the events
        // but has no place in the table.
        if (entry.slot) {
            out.table[static_cast<std::size_t>(*entry.slot)] = resolved.event;
            out.slots.set(static_cast<std::size_t>(*entry.slot));
        }
        out.events.push_back(std::move(resolved));
    }
    return out;
}

std::vector<Error> CHECK_FOR_DEVICE(const Resolution& resolution) {
    std::vector<Error> errors;
    for (const Resolved& r : resolution.events) {
        if (IS_VACANT(r.event) || (r.event.MODE & 0xFF) != VACANT) continue;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04X", r.event.MODE);
        errors.push_back({r.entry.line, r.entry.raw_column,
                          std::string("raw mode ") + mode +
                              ": the interface keeps its low byte FF, a vacant slot, so the "
                              "event would never run; give the mode's low byte (0008 normal)"});
    }
    return errors;
}

Schedule SCHEDULE_OF_TABLE(const EventTable& table) {
    Schedule schedule;
    for (int slot = 0; slot < EVENT_SLOTS; ++slot)
        if (!IS_VACANT(table[static_cast<std::size_t>(slot)]))
            schedule.entries.push_back(ENTRY_OF_EVENT(slot, table[static_cast<std::size_t>(slot)]));
    return schedule;
}

std::vector<Resolved> RESOLVE_TABLE(const EventTable& table, const When& when,
                                    const tool::Config& config) {
    // Keeping only the events loses no message: entries made from records have fixed times and no
    // window, and these cannot fail above.
    std::vector<Resolved> events = RESOLVE_SCHEDULE(SCHEDULE_OF_TABLE(table), when).events;
    for (Resolved& e : events) {
        if (e.entry.raw) continue;
        // The first alias in config order with exactly these units wins. Raw entries were skipped
        // because their units stay undecoded in the fields.
        for (const tool::Alias& a : config.aliases)
            if (a.housecode == e.entry.target.housecode && a.units == e.entry.target.units) {
                e.entry.alias = a.name;
                break;
            }
    }
    return events;
}

} // namespace halvo::schedule
