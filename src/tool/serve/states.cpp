/*
 * Keeps the last known state of each unit and carries it between reports, the state file and the
 * text and JSON shown to people and scripts. CLASSIFY works out a report's source and dim level,
 * which are what StateTable::apply needs to overwrite the units the report names. The file, the
 * text and the JSON are all built from known(), so they share one order. Reading back,
 * READ_STATE_LINES checks the header and gives each line to PARSE_STATE_LINE.
 */
#include "tool/serve/states.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace halvo::serve {

std::string_view source_name(Source source) {
    switch (source) {
    case Source::INTERFACE_TIMER: return "interface-timer";
    case Source::INTERFACE_PANEL: return "interface-panel";
    case Source::CLIENT: return "client";
    case Source::PAGE: return "page";
    case Source::HOME_ASSISTANT: return "home-assistant";
    case Source::KEEPER: return "keeper";
    case Source::SCENE: return "scene";
    case Source::TIMER: return "timer";
    }
    return "client";
}

std::optional<Source> SOURCE_NAMED(std::string_view word) {
    if (word == "command") return Source::CLIENT;
    // Searching by source_name keeps each word in one place. A source added to the enumeration
    // must join this list too, or lines written with its word will not be read back.
    for (const Source s :
         {Source::INTERFACE_TIMER, Source::INTERFACE_PANEL, Source::CLIENT, Source::PAGE,
          Source::HOME_ASSISTANT, Source::KEEPER, Source::SCENE, Source::TIMER})
        if (source_name(s) == word) return s;
    return std::nullopt;
}

Source SOURCE_OF(From from) {
    switch (from) {
    case From::CLIENT: return Source::CLIENT;
    case From::PAGE: return Source::PAGE;
    case From::HOME_ASSISTANT: return Source::HOME_ASSISTANT;
    case From::KEEPER: return Source::KEEPER;
    case From::SCENE: return Source::SCENE;
    case From::TIMER: return Source::TIMER;
    }
    return Source::CLIENT;
}

std::string unit_name(HOUSECODE housecode, int unit) {
    return std::string(1, HOUSECODE_CHAR(housecode)) + std::to_string(unit);
}

namespace {

// The function of a table event as a report carries it. A dim has another code there, so without
// the change no dim event would match.
std::uint8_t reported_function(std::uint16_t level_function) {
    const std::uint8_t f = FUNCTION_OF(static_cast<std::uint8_t>(level_function & 0xFF));
    return f == FUNCTION_DIM ? FUNCTION_DIM_REPORTED : f;
}

} // namespace

// Compares the report with each slot of the table and starts from the default origin, the front
// panel, which stands when nothing matches. With several matches the first one's slot is kept, and
// its level only while the later ones agree.
Origin CLASSIFY(const Report& report, const EventTable& events, DeviceMinute now) {
    const int current = MINUTE_OF_WEEK(static_cast<DAY>(now.day), now.hour, now.minute);
    Origin origin;
    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
        const TIMER_EVENT& e = events[static_cast<std::size_t>(slot)];
        // The unit sets must be equal: an event for A3 and A5 does not match a report of A3 alone.
        if (IS_VACANT(e) || e.HOUSECODE_CODE != report.housecode_code ||
            UnitSet::of_bytes(static_cast<std::uint8_t>(e.UNITS_1_8),
                              static_cast<std::uint8_t>(e.UNITS_9_16)) != report.units ||
            reported_function(e.LEVEL_FUNCTION) != report.function)
            continue;
        // Within a minute of its run, on the event's day nearest the device's minute.
        const auto near = [&](int minute) {
            const auto day = NEAREST_DAY(e.DAYS, e.HOUR, minute, current);
            return day && day->apart <= 1;
        };
        bool due = false;
        if (e.MODE == MODE_SECURITY) {
            // The device picks the minute within the hour.
            for (int m = 0; m < 60 && !due; ++m) due = near(m);
        } else if (e.MODE == MODE_NORMAL || e.MODE == MODE_TODAY || e.MODE == MODE_TOMORROW) {
            due = near(e.MINUTE);
        }
        if (!due) continue;
        const std::optional<int> level =
            report.function == FUNCTION_DIM_REPORTED
                ? std::optional<int>(LEVEL_OF(static_cast<std::uint8_t>(e.LEVEL_FUNCTION & 0xFF)))
                : std::nullopt;
        // Once the level is cleared it stays cleared: with events at 5, 7 and 5, the second
        // empties it and the third differs from empty.
        if (origin.source != Source::INTERFACE_TIMER) {
            origin = Origin{Source::INTERFACE_TIMER, level, slot};
        } else if (origin.dim != level) {
            origin.dim.reset(); // two events due that dim to different levels: which ran is unknown
        }
    }
    return origin;
}

// Builds one state and copies it to each unit of the report. An unknown housecode code or an
// unhandled function returns before the table is touched. A unit is listed in the result even if
// its state is the same as before.
std::vector<StateChange> StateTable::apply(const Report& report, Source source,
                                           std::optional<int> dim, std::int64_t at) {
    std::vector<StateChange> changes;
    const auto letter = HOUSECODE_OF_CODE(report.housecode_code);
    if (!letter) return changes;
    UnitState state;
    state.at = at;
    state.source = source;
    switch (report.function) {
    case FUNCTION_ON: state.level = Level::ON; break;
    case FUNCTION_OFF: state.level = Level::OFF; break;
    case FUNCTION_DIM_REPORTED:
    case FUNCTION_DIM:
        state.level = Level::DIM;
        state.dim = dim;
        break;
    default: return changes;
    }
    for (int unit = 1; unit <= 16; ++unit) {
        if (!report.units.has(unit)) continue;
        // Sixteen places per housecode, units counted from 1: B3 is at 1 * 16 + 3 - 1 = 18, and
        // known() turns 18 back into B and 3.
        units_[static_cast<std::size_t>(*letter * 16 + unit - 1)] = state;
        changes.push_back(StateChange{*letter, unit, state});
    }
    return changes;
}

std::vector<StateChange> StateTable::known() const {
    std::vector<StateChange> all;
    for (int i = 0; i < UNITS; ++i)
        if (units_[static_cast<std::size_t>(i)])
            all.push_back(StateChange{static_cast<HOUSECODE>(i / 16), i % 16 + 1,
                                      *units_[static_cast<std::size_t>(i)]});
    return all;
}

namespace {

constexpr std::string_view HEADER = "halvo unit states 1";

std::string level_words(const UnitState& s) {
    switch (s.level) {
    case Level::OFF: return "off";
    case Level::ON: return "on";
    case Level::DIM: return "dim " + (s.dim ? std::to_string(*s.dim) : std::string("?"));
    }
    return "off";
}

// Splits at spaces only and drops empty words, so repeated spaces do no harm, but a tab stays part
// of its word.
std::vector<std::string> split(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = line.find(' ', at);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        if (stop > at) words.emplace_back(line.substr(at, stop - at));
        at = stop + 1;
    }
    return words;
}

// Reads decimal digits alone, so a sign or a space is refused, while leading zeros pass. With a
// high of 15, "16" fails at its second digit: 1 is more than (15 - 6) / 10, which is 0.
bool number(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Refused once past `high`, before it could overflow.
        if (value > (high - (c - '0')) / 10) return false;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high;
}

} // namespace

std::string STATE_LINE(const StateChange& c) {
    return unit_name(c.housecode, c.unit) + " " + level_words(c.state) + " " +
           std::to_string(c.state.at) + " " + std::string(source_name(c.state.source)) + "\n";
}

// Checks the words from left to right and writes `change` only when all of them hold, so a failed
// line leaves it untouched.
bool PARSE_STATE_LINE(std::string_view line, StateChange& change, std::string& why) {
    const std::vector<std::string> w = split(line);
    const auto fail = [&why](const std::string& text) {
        why = text;
        return false;
    };
    long long unit = 0, level = 0, seconds = 0;
    if (w.empty()) return fail("no unit");
    if (w[0].size() < 2 || w[0][0] < 'A' || w[0][0] > 'P' || !number(w[0].substr(1), 1, 16, unit))
        return fail("no unit " + w[0]);
    UnitState s;
    // Where the time stands: word 2 after on or off, word 3 after a dim, whose level takes a
    // place. "B3 dim 7 1767052800 page" thus needs 3 + 2 = 5 words.
    std::size_t next = 2;
    if (w.size() >= 2 && w[1] == "on") {
        s.level = Level::ON;
    } else if (w.size() >= 2 && w[1] == "off") {
        s.level = Level::OFF;
    } else if (w.size() >= 3 && w[1] == "dim") {
        s.level = Level::DIM;
        if (w[2] != "?") {
            if (!number(w[2], 0, 15, level)) return fail("no dim level " + w[2]);
            s.dim = static_cast<int>(level);
        }
        next = 3;
    } else {
        return fail("no state (on, off, dim LEVEL) for " + w[0]);
    }
    if (w.size() != next + 2) return fail("a state line is: UNIT STATE SECONDS SOURCE");
    if (!number(w[next], 0, 1LL << 62, seconds)) return fail("no time " + w[next]);
    s.at = seconds;
    const std::optional<Source> source = SOURCE_NAMED(w[next + 1]);
    if (!source) return fail("no source " + w[next + 1]);
    s.source = *source;
    change = StateChange{static_cast<HOUSECODE>(w[0][0] - 'A'), static_cast<int>(unit), s};
    return true;
}

std::string StateTable::serialize() const {
    std::string text = std::string(HEADER) + "\n";
    for (const StateChange& c : known()) text += STATE_LINE(c);
    return text;
}

bool READ_STATE_LINES(std::string_view text, std::string_view header, std::string_view what,
                      const std::function<void(const StateChange&)>& each, std::string& error) {
    int number_of_line = 0;
    bool headed = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        ++number_of_line;
        if (!headed) {
            // The header must be the very first line, with no blank before it. Leaving the loop
            // here, like an empty text that never enters it, ends in the error below.
            if (line != header) break;
            headed = true;
            continue;
        }
        if (split(line).empty()) continue;
        StateChange change;
        std::string why;
        if (!PARSE_STATE_LINE(line, change, why)) {
            error = "line " + std::to_string(number_of_line) + ": " + why;
            return false;
        }
        each(change);
    }
    if (!headed) {
        error = "line 1: this is no file of " + std::string(what);
        return false;
    }
    return true;
}

// Fills a table of its own and copies it over last, so an error on a late line cannot leave half
// the file in place. A unit named twice keeps its later line. PARSE_STATE_LINE's limits keep the
// index in range.
bool StateTable::deserialize(std::string_view text, std::string& error) {
    std::array<std::optional<UnitState>, UNITS> units{};
    if (!READ_STATE_LINES(
            text, HEADER, "unit states",
            [&units](const StateChange& c) {
                units[static_cast<std::size_t>(c.housecode * 16 + c.unit - 1)] = c.state;
            },
            error))
        return false;
    units_ = units;
    return true;
}

// Works in whole days with years counted from 1 March, which puts the leap day at a year's end.
// 1767052800 is day 20452 with no seconds over, and comes out as 2025-12-30T00:00:00Z.
std::string utc_time(std::int64_t seconds) {
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    // The floor above keeps this from 0 to 86399 for times before 1970 too: -1 gives day -1 and
    // 86399, or 23:59:59.
    const std::int64_t rest = seconds - days * 86400;
    // Moves day 0 to 0000-03-01, the start of a 400-year era of 146097 days. In the example 739920
    // falls in era 5 with 9435 days over.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // Takes out the leap days before dividing by 365: (9435 - 6) / 365 is year 25 of the era, and
    // day 304 of it follows.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March run in groups of five that total 153 days, so 304 gives month 9 and day
    // 30; 9 + 3 is December. January and February come out as 10 and 11 and belong to the next
    // civil year.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest % 3600 / 60), static_cast<long long>(rest % 60));
    return text;
}

std::string states_text(const StateTable& table) {
    std::string text;
    for (const StateChange& c : table.known())
        text += unit_name(c.housecode, c.unit) + " " + level_words(c.state) + " " +
                utc_time(c.state.at) + " " + std::string(source_name(c.state.source)) + "\n";
    return text;
}

nlohmann::ordered_json SCHEDULE_FACTS_JSON(const std::optional<tool::ScheduleFacts>& schedule) {
    const auto text = [](const std::optional<std::string>& t) {
        return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json();
    };
    nlohmann::ordered_json j;
    // A schedule without a file name counts as none, so its other facts are not shown either.
    const bool kept = schedule && !schedule->file.empty();
    j["file"] = kept ? nlohmann::ordered_json(schedule->file) : nlohmann::ordered_json();
    j["applied"] = kept ? text(schedule->applied) : nlohmann::ordered_json();
    j["next_resolve"] = kept ? text(schedule->next_resolve) : nlohmann::ordered_json();
    return j;
}

std::string states_json(const StateTable& table, const std::optional<tool::ScheduleFacts>& schedule,
                        const std::optional<nlohmann::ordered_json>& status) {
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (const StateChange& c : table.known()) {
        nlohmann::ordered_json unit;
        unit["state"] = c.state.level == Level::ON    ? "on"
                        : c.state.level == Level::OFF ? "off"
                                                      : "dim";
        if (c.state.level == Level::DIM)
            unit["level"] = c.state.dim ? nlohmann::ordered_json(*c.state.dim) : nullptr;
        unit["time"] = utc_time(c.state.at);
        // "command" as before for every command's state (scripts test it), and who in "by".
        unit["source"] = BY_COMMAND(c.state.source) ? std::string("command")
                                                    : std::string(source_name(c.state.source));
        unit["by"] = std::string(source_name(c.state.source));
        all[unit_name(c.housecode, c.unit)] = unit;
    }
    all["schedule"] = SCHEDULE_FACTS_JSON(schedule); // no unit's name
    if (status)
        for (const char* key : {"schedule_refused", "states"})
            if (const auto found = status->find(key); found != status->end()) all[key] = *found;
    // The file's name need not be UTF-8: what is not is replaced.
    return all.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace halvo::serve
