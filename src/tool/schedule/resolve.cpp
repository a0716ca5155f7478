/*
 * Turns schedule entries into the timer events of one date, and a table of events back into
 * entries. Each entry gets its minutes and day bits first, then its event, which goes into the
 * list and, if the entry has a slot, into the table. An entry that cannot be resolved leaves an
 * error or a warning and the loop goes on, so the errors have to be looked at before the table is
 * taken as complete. Reading a table runs through the same resolver, so both directions yield the
 * same kind of result.
 */
#include "tool/schedule/resolve.h"

#include <cstdio>

namespace halvo::schedule {
namespace {

// Four significant digits, not four decimals: 51.5074 is shown as 51.51.
std::string place_word(const Location& place) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g, %.4g", place.latitude, place.longitude);
    return text;
}

} // namespace

// The ISO weekday runs from 1 for Monday to 7 for Sunday, while DAY starts at 0, so a Wednesday
// (3) becomes DAY 2.
std::uint8_t DAY_BIT_OF(std::chrono::year_month_day date) {
    const unsigned iso = std::chrono::weekday(std::chrono::sys_days(date)).iso_encoding();
    return DAY_BIT(static_cast<DAY>(iso - 1));
}

Resolution RESOLVE_SCHEDULE(const Schedule& schedule, const When& when) {
    using namespace std::chrono;
    Resolution out;
    const std::uint8_t today = DAY_BIT_OF(when.date);
    for (const Entry& entry : schedule.entries) {
        // For a sun entry these minutes are only the offset from sunrise or sunset until the sun
        // branch replaces them; for a clock time they are final.
        Resolved resolved{entry, entry.time.minutes, 0, {}};
        if (entry.raw) {
            // A raw record brings its own time and days, so both are read back from the event.
            // Nothing bounds them here: hour 25 gives 1500 minutes or more, which users of the
            // minutes must expect.
            resolved.event = EVENT_OF_ENTRY(entry, 0, 0);
            resolved.minutes = resolved.event.HOUR * 60 + resolved.event.MINUTE;
            resolved.days = static_cast<std::uint8_t>(resolved.event.DAYS & 0xFF);
        } else {
            // Written days win over the date, whatever the mode.
            resolved.days =
                entry.days.value_or(entry.mode == MODE_TOMORROW ? NEXT_DAY_BIT(today) : today);
            if (entry.time.sun != Sun::NONE) {
                const std::string word = entry.time.sun == Sun::SUNRISE ? "sunrise" : "sunset";
                if (!when.location) {
                    out.errors.push_back({entry.line, entry.time_column,
                                          word + " needs the place: set `location = LAT, LON` "
                                                 "in the config file"});
                    continue;
                }
                // A today/tomorrow event runs on its own day: that day's sun.
                auto date = when.date;
                // With its days written, even a tomorrow entry uses the sun of the given date.
                // Going through sys_days carries over month ends, so 31 January gives 1 February.
                if (!entry.days && entry.mode == MODE_TOMORROW)
                    date = year_month_day{sys_days(date) + days(1)};
                Polar polar = Polar::NONE;
                const auto sun =
                    SUN_LOCAL_MINUTES(entry.time.sun, date, *when.location, when.offset, polar);
                if (!sun) {
                    out.warnings.push_back(
                        {entry.line, entry.time_column,
                         "no " + word + " on " + DATE_WORD(date) + " at " +
                             place_word(*when.location) +
                             (polar == Polar::DAY     ? ": the sun stays up all day (polar day)"
                              : polar == Polar::NIGHT ? ": the sun stays down all day (polar night)"
                                                      : "") +
                             "; " +
                             (entry.slot_written ? "slot " + std::to_string(*entry.slot)
                                                 : std::string("its slot")) +
                             " stays vacant for the date"});
                    // The slot counts as the file's although its table place stays vacant; that
                    // lets a plan that keeps other events still clear this one.
                    if (entry.slot) out.slots.set(static_cast<std::size_t>(*entry.slot));
                    out.vacated.push_back(entry);
                    continue;
                }
                // A sun event past midnight (or before it) is still the date's; its time of day
                // is the event's, and an offset keeps it on that side of midnight.
                const int side = *sun < 0 ? -1 : *sun >= 24 * 60 ? 1 : 0;
                const int minutes = *sun + entry.time.minutes;
                if (minutes >= 0 && minutes < 24 * 60) {
                    resolved.minutes = minutes;
                } else if (side != 0 &&
                           (minutes < 0          ? -1
                            : minutes >= 24 * 60 ? 1
                                                 : 0) == side &&
                           minutes >= -24 * 60 && minutes < 2 * 24 * 60) {
                    // A sunset at 1450 with an offset of 20 gives 1470, stored as 30 (00:30), with
                    // the day bits left as they were. A sunset at 1430 with the same offset gives
                    // 1450, but began inside the day, so it ends in the error below.
                    resolved.minutes = minutes - side * 24 * 60;
                } else {
                    out.errors.push_back({entry.line, entry.time_column,
                                          TIME_WORD(entry.time) + " on " + DATE_WORD(date) +
                                              " falls outside the day"});
                    continue;
                }
            }
            resolved.event = EVENT_OF_ENTRY(entry, resolved.minutes, resolved.days);
        }
        // An entry without a slot is found only in the events until it is placed. When two entries
        // share a slot, the later one stands in the table and both stay in the events.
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
        // A record that is wholly vacant is meant to be so and passes; one with a mode such as
        // 01FF, not vacant as written, is reported because only its low byte counts.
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
    // Only the events are kept, in slot order; errors and warnings from the resolver are dropped.
    std::vector<Resolved> events = RESOLVE_SCHEDULE(SCHEDULE_OF_TABLE(table), when).events;
    for (Resolved& e : events) {
        if (e.entry.raw) continue;
        // The units must match exactly, so an alias for A1,3 does not name an event for A1 alone;
        // of several matches the first in the config wins.
        for (const tool::Alias& a : config.aliases)
            if (a.housecode == e.entry.target.housecode && a.units == e.entry.target.units) {
                e.entry.alias = a.name;
                break;
            }
    }
    return events;
}

} // namespace halvo::schedule
