// What the daemon tells of itself, built once by STATUS_SNAPSHOT from its parts and read by every
// reader: the page, the bridge, `info` and `states --json`, and the service manager's status line.
//
//     const StatusSnapshot s = STATUS_SNAPSHOT({line, kept, states, schedule_keeper, clock});
//     STATUS_SNAPSHOT_JSON(s);   // {"line": {"state": "open", "why": null}, "device_clock": ...}
//     STATUS_SNAPSHOT_LINE(s);   // "line open, 12 timer events, clock 0 min off, schedule ..."
#pragma once

#include "tool/client/schedule_facts.h"
#include "tool/serve/clock.h"
#include "tool/serve/keeper/kept_interface.h"
#include "tool/serve/keeper/schedule_keeper.h"
#include "tool/serve/keeper/states_keeper.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvo::serve {

enum class LineState { OPEN, LENT, DOWN };

struct StatusSnapshot {
    LineState line = LineState::DOWN;
    std::string line_why; // lent or down: why ("the line is lent to the menu program", errno's)
    // The device's clock as reckoned ("MON 10:05"), and how far it is ahead of local time.
    std::string device_clock;
    int clock_ahead_minutes = 0;
    std::optional<char> base_housecode; // 'A'..'P'; none before a status read
    bool table_known = false;
    int events_defined = 0; // of the kept table (the last known when not known)
    std::optional<tool::ScheduleFacts> schedule; // none: no schedule kept
    std::optional<ScheduleKeeper::Refusal> refusal;
    std::string states; // "saved", or "not saved since 2027-01-02T16:40:00Z: REASON"
    // When the daemon last wrote the interface back after a power cut (Unix seconds); none: never.
    std::optional<std::int64_t> last_recovery;
    // The scenes that run now, by name, in the order they were started.
    std::vector<std::string> scenes_running;
};

struct StatusParts {
    LineState line;
    std::string line_why;
    KeptInterface& kept;
    const StatesKeeper& states;
    ScheduleKeeper* schedule; // null: none kept
    Clock& clock;
    std::optional<std::int64_t> last_recovery = {};
    std::vector<std::string> scenes_running = {};
};

StatusSnapshot STATUS_SNAPSHOT(const StatusParts& parts);
nlohmann::ordered_json STATUS_SNAPSHOT_JSON(const StatusSnapshot& snapshot);
// One line for the service manager (systemd's STATUS=).
std::string STATUS_SNAPSHOT_LINE(const StatusSnapshot& snapshot);

} // namespace halvo::serve
