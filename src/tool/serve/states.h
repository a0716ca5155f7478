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
//     B3 dim 7 1767052800 command
//     B4 dim ? 1767052800 interface-panel
// (unit, state, level for a dim, Unix seconds, source). Pure: no I/O.
#pragma once

#include "protocol/event.h"
#include "protocol/replies.h"
#include "protocol/values.h"
#include "tool/client/schedule_facts.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::serve {

enum class Source { INTERFACE_TIMER, INTERFACE_PANEL, COMMAND };
std::string_view source_name(Source source);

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

// "2026-12-30T07:05:00Z".
std::string utc_time(std::int64_t seconds);
// `cp290 states`: one line per known unit, "A1 on 2026-12-30T07:05:00Z interface-timer"; or the
// same as a JSON object keyed by unit.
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
