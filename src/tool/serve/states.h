// Each unit's last known state, as the reports on the power line leave it: on, off, or dimmed
// with its level when known, with the time and what sent the command. X-10 modules answer
// nothing, so a unit no report has named is not in the table.
//
// A report names housecode, units and function but no dim level. `CLASSIFY` decides where a
// report the interface sent on its own came from: one that matches a timer event of the uploaded
// table due at the device's current minute is that event's (and a dim takes its level); any
// other is a key of the front panel. The device's minute is known to the daemon only within a
// minute (its status reply has no seconds, and a report may wait behind an exchange), so the
// minutes either side of it count as current too.
//
// The file: a first line "halvo unit states 1", then one line per unit:
//     A1 on 1767052800 interface-timer
//     B3 dim 7 1767052800 page
//     B4 dim ? 1767052800 interface-panel
// (unit, state, level for a dim, Unix seconds, source). A command's state names who asked for it
// (client, page, home-assistant, keeper, scene, timer); a file written before says "command",
// read as a client's. Pure: no I/O.
#pragma once

#include "protocol/event.h"
#include "protocol/replies.h"
#include "protocol/values.h"
#include "tool/client/schedule_facts.h"
#include "tool/serve/queue_policy.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::serve {

// The interface's own reports (a timer event, a key of the front panel), or a command's and who
// asked for it (queue_policy.h's From). COMMAND: a client's, as the files written before say.
enum class Source {
    INTERFACE_TIMER,
    INTERFACE_PANEL,
    CLIENT,
    PAGE,
    HOME_ASSISTANT,
    KEEPER,
    SCENE,
    TIMER,
    COMMAND = CLIENT,
};
// "interface-timer", "interface-panel", "client", "page", "home-assistant", "keeper", "scene",
// "timer".
std::string_view source_name(Source source);
// The word back; none for a word that names no source. "command" (the files written before) is
// a client's.
std::optional<Source> SOURCE_NAMED(std::string_view word);
// The source of the states a command of `from` makes.
Source SOURCE_OF(From from);
inline bool BY_COMMAND(Source source) {
    return source != Source::INTERFACE_TIMER && source != Source::INTERFACE_PANEL;
}

enum class Level { OFF, ON, DIM };

struct UnitState {
    Level level = Level::OFF;
    std::optional<int> dim; // 0 brightest .. 15 dimmest, only for DIM; none: not known
    std::int64_t at = 0;    // Unix seconds
    Source source = Source::COMMAND;
    friend bool operator==(const UnitState&, const UnitState&) = default;
};

// One unit's new state.
struct StateChange {
    HOUSECODE housecode = A;
    int unit = 1;
    UnitState state;
};

// "A1" to "P16".
std::string unit_name(HOUSECODE housecode, int unit);

// Where a report came from, and the dim level its event sets.
struct Origin {
    Source source = Source::INTERFACE_PANEL;
    std::optional<int> dim;
    int slot = -1; // the matching event's, for a timer
};

// The device's time, as the daemon reckons it.
struct DeviceMinute {
    int day = 0; // 0 Monday .. 6 Sunday
    int hour = 0;
    int minute = 0;
};
Origin CLASSIFY(const Report& report, const EventTable& events, DeviceMinute now);

class StateTable {
  public:
    static constexpr int UNITS = HOUSECODE_COUNT * UNITS_PER_HOUSECODE;

    // The report's function for each of its units. Functions that leave lamp and appliance
    // modules as they are change nothing. Returns the changes made.
    std::vector<StateChange> apply(const Report& report, Source source, std::optional<int> dim,
                                   std::int64_t at);
    const std::optional<UnitState>& get(HOUSECODE housecode, int unit) const {
        return units_[static_cast<std::size_t>(static_cast<int>(housecode) * 16 + unit - 1)];
    }
    // Every known unit, A1 first.
    std::vector<StateChange> known() const;
    void clear() { units_ = {}; }

    std::string serialize() const;
    // False with the line that is wrong in `error`; the table is left as it was then.
    bool deserialize(std::string_view text, std::string& error);

    friend bool operator==(const StateTable&, const StateTable&) = default;

  private:
    std::array<std::optional<UnitState>, UNITS> units_{};
};

// One unit's state as a line of the file ("B3 dim 7 1767052800 page\n"), and back: false with
// what is wrong in `why`.
std::string STATE_LINE(const StateChange& change);
bool PARSE_STATE_LINE(std::string_view line, StateChange& change, std::string& why);
// A file of such lines after its `header` line (blank lines passed over): each change given to
// `each`, in order. False with "line N: WHY" at the first line that is none ("line 1: this is
// no file of WHAT" when the header is missing); `each` may have been given the lines before it.
bool READ_STATE_LINES(std::string_view text, std::string_view header, std::string_view what,
                      const std::function<void(const StateChange&)>& each, std::string& error);

// "2026-12-30T07:05:00Z".
std::string utc_time(std::int64_t seconds);
// `cp290 states`: one line per known unit, "A1 on 2026-12-30T07:05:00Z interface-timer"; or the
// same as a JSON object keyed by unit, where "source" is "interface-timer", "interface-panel" or
// "command" and "by" the source's own word (who asked, for a command).
std::string states_text(const StateTable& table);
// With "schedule": {"file", "applied", "next_resolve"} (strings, or null when none); given the
// daemon's status (status_snapshot.h), its "schedule_refused" and "states" after it.
std::string states_json(const StateTable& table,
                        const std::optional<tool::ScheduleFacts>& schedule = std::nullopt,
                        const std::optional<nlohmann::ordered_json>& status = std::nullopt);
// The kept schedule's facts as {"file", "applied", "next_resolve"}, null where none (all of
// them when there is no schedule or its file is empty).
nlohmann::ordered_json SCHEDULE_FACTS_JSON(const std::optional<tool::ScheduleFacts>& schedule);

} // namespace halvo::serve
