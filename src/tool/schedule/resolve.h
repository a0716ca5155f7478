// A parsed schedule made into the table the interface runs: sun times turned into the times of
// one date at one place, today and tomorrow into that date's day, every entry into its slot.
// Pure: the date, the place and the host's offset from UTC are handed in.
#pragma once

#include "tool/schedule/schedule.h"
#include "tool/schedule/sun.h"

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
    bool ok() const { return errors.empty(); }
};

// Errors, at the time's column: a sun time without a location, a day without sunrise or sunset
// there (polar day or night), an offset that leaves the day.
Resolution RESOLVE_SCHEDULE(const Schedule& schedule, const When& when);

// What a resolved schedule cannot be on the interface, at the raw field's line and column: a raw
// mode such as 01FF, whose low byte FF (all the interface keeps of a field) marks a vacant slot.
// The event would never run, and apply would send it again on every run. Files that only hold
// records (convert, export) keep such a record; what goes to the interface refuses it.
std::vector<Error> CHECK_FOR_DEVICE(const Resolution& resolution);

// The day bit of a date.
std::uint8_t DAY_BIT_OF(std::chrono::year_month_day date);

// The entries of a table's defined slots, in slot order, as ENTRY_OF_EVENT gives them.
Schedule SCHEDULE_OF_TABLE(const EventTable& table);

} // namespace halvo::schedule
