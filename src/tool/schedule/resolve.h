// A parsed schedule made into the table the interface runs: sun times turned into the times of
// one date at one place, today and tomorrow into that date's day, every entry into its slot.
// Pure: the date, the place and the host's offset from UTC are handed in.
#pragma once

#include "tool/client/config.h"
#include "tool/schedule/schedule.h"
#include "tool/schedule/sun.h"

#include <bitset>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace halvo::schedule {

struct When {
    std::chrono::year_month_day date; // the day the schedule is applied for
    std::optional<Location> location; // from the config; needed only by sun times
    UtcOffset offset;                 // the host's time zone
};

// An entry with its time of day and days fixed.
struct Resolved {
    Entry entry;
    int minutes = 0;       // after midnight, as the record holds it (raw: its hour and minute)
    std::uint8_t days = 0; // the record's day bits
    TIMER_EVENT event{};
};

struct Resolution {
    std::vector<Resolved> events; // in file order
    EventTable table = VACANT_TABLE();
    std::vector<Error> errors;
    // Lines whose sunrise or sunset does not happen on the date (polar day or night): each has a
    // warning, and its slot stays vacant for the date while the rest of the schedule runs.
    std::vector<Entry> vacated;
    std::vector<Error> warnings;
    std::bitset<EVENT_SLOTS> slots; // every slot a line takes, a vacated line's too
    bool ok() const { return errors.empty(); }
};

// Errors, at the time's column: a sun time without a location, an offset that leaves the day.
// The sunset of a date is that evening's even when it comes after midnight, and the sunrise
// that morning's even before it: the event's time is then that time of day, and an offset
// counts from it (a sunset at 00:04, sunset-1:00 at 23:04). A day without the sunrise or
// sunset at the place is a warning, not an error.
// A window (`random START-END`) draws its time for the date from the line's seed, inside its
// ends as resolved for that date; an end past the day is held inside it; a window that ends
// before it starts is an error for the date.
Resolution RESOLVE_SCHEDULE(const Schedule& schedule, const When& when);

// The minute a window's entry draws on `date` between its resolved ends (start <= end).
int WINDOW_DRAW(const Entry& entry, std::chrono::year_month_day date, int start, int end);

// What a resolved schedule cannot be on the interface, at the raw field's line and column: a raw
// mode such as 01FF, whose low byte FF (all the interface keeps of a field) marks a vacant slot.
// The event would never run, and apply would send it again on every run. Files that only hold
// records (convert, export) keep such a record; what goes to the interface refuses it.
std::vector<Error> CHECK_FOR_DEVICE(const Resolution& resolution);

// The day bit of a date.
std::uint8_t DAY_BIT_OF(std::chrono::year_month_day date);

// The entries of a table's defined slots, in slot order, as ENTRY_OF_EVENT gives them.
Schedule SCHEDULE_OF_TABLE(const EventTable& table);

// A table's events resolved for `when`, each named by the config's alias for exactly its units
// where there is one (the week's picture of a table: A3 shows as porch).
std::vector<Resolved> RESOLVE_TABLE(const EventTable& table, const When& when,
                                    const tool::Config& config);

} // namespace halvo::schedule
