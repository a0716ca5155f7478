// A schedule as a person writes it: one timer event a line, in words, with an optional slot
// number, times of day or times relative to sunrise and sunset, and aliases standing for units.
//
//     # slot  mode      days      time          units        function
//       0     normal    Mon-Fri   07:00         porch        on
//             normal    Sat,Sun   sunset+0:30   A5           dim 9
//             today               23:00         B3           off
//       7     raw       0008 007F 0017 003B 00FF 00FF 0060 0002
//       9     normal    daily     random 18:30-22:00          A3           on
//
// `random START-END` is a window: each date the time is drawn inside it (its ends fixed times or
// sun times), from a seed made of the date and the line's own words, so the same date always
// draws the same time and another date another one; a vacation's lamps come on at a different
// time each evening.
//
// A `raw` line gives the eight fields of the record in hex, for what words cannot say (a mode or
// function the device does not define, a high byte an old file holds).
//
// Pure: no device, no files. Errors carry their line and column; nothing is partly parsed.
#pragma once

#include "protocol/event.h"
#include "protocol/values.h"
#include "tool/client/units.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::schedule {

// An alias from the config file: a name for units of one housecode.
using Target = tool::Target;
using Aliases = std::map<std::string, Target, tool::AliasOrder>; // case ignored

enum class Sun : std::uint8_t { NONE, SUNRISE, SUNSET };

// A time of day: minutes after midnight, or an offset in minutes from sunrise or sunset.
struct TimeSpec {
    Sun sun = Sun::NONE;
    int minutes = 0;
    friend bool operator==(const TimeSpec&, const TimeSpec&) = default;
};

// One line of a schedule. Words as written are kept where a report or picture names them.
struct Entry {
    int line = 0;              // 1-based line of the file
    std::optional<int> slot;   // 0..127; set for every entry once slots are assigned
    bool slot_written = false; // the line named its slot
    bool raw = false;          // fields given in hex
    std::array<std::uint16_t, EVENT_BYTES> fields{}; // raw lines only
    std::uint16_t mode = MODE_NORMAL;
    std::optional<std::uint8_t> days; // none: a today/tomorrow line that leaves the day to the date
    TimeSpec time;
    // A window (`random START-END`): `time` is its start, this its end, and the seed of its draw
    // (the line's words: the same line draws the same time on the same date wherever it stands).
    std::optional<TimeSpec> window_end;
    std::uint64_t window_seed = 0;
    int time_column = 0; // where the time stands, for errors found when resolving
    int raw_column = 0;  // where a raw line's first field stands
    Target target;
    std::string alias; // the alias written for the units, if one was
    std::uint8_t function = FUNCTION_ON;
    int level = 0; // dim only: 0 brightest .. 15
};

struct Error {
    int line = 0;
    int column = 0;
    std::string message;
};

struct Schedule {
    std::vector<Entry> entries;
};

struct Parsed {
    Schedule schedule;
    std::vector<Error> errors; // in line order; the schedule is not to be used when any
    bool ok() const { return errors.empty(); }
};

// Parses `text` with `aliases`, then gives every entry without a slot the lowest free slot in
// file order. Errors: unknown words, bad numbers or times, an undefined alias, a slot used twice,
// more than 128 events.
Parsed PARSE_SCHEDULE(std::string_view text, const Aliases& aliases);

// `FILE:LINE:COLUMN: message`, the form compilers use, so editors jump to it.
std::string FORMAT_ERROR(std::string_view file, const Error& error);

// The words of the columns that are the schedule's own; days, units and mode are written as
// every companion tool writes them (tool/client/event_text.h: DAYS_TEXT, TARGET_TEXT, MODE_NAME).
std::string TIME_WORD(const TimeSpec& time); // 07:00, sunset-0:30
std::string WHEN_WORD(const Entry& entry);   // the time, or the window: random 18:30-22:00
std::string FUNCTION_WORD(std::uint8_t function, int level); // on, off, dim 9

// The entry for a table's slot, in words when words say it exactly, else as a raw line.
Entry ENTRY_OF_EVENT(int slot, const TIMER_EVENT& event);
// The record an entry stands for once its time of day and its day are fixed; `days` stands in
// for a today/tomorrow entry without a day.
TIMER_EVENT EVENT_OF_ENTRY(const Entry& entry, int minutes_of_day, std::uint8_t days);

// One schedule line with its slot, in aligned columns; `comment`, when given, follows a `#`.
std::string FORMAT_LINE(const Entry& entry, std::string_view comment = {});
// The column heading that FORMAT_LINE's columns line up under.
std::string HEADING_LINE();

} // namespace halvo::schedule
