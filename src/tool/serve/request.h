// What the page and the bridge ask the daemon for, as typed requests: a unit switched or dimmed,
// the interface's clock set to the host's, an event set or cleared, a scene started; each with who asks
// (queue_policy.h). The daemon runs one as a job through the very command `cp290` runs for it
// (its words from REQUEST_WORDS, read by cp290's own parser and handler), so the page, the
// bridge and the command line send the same bytes and get the same answers and exit codes. The
// socket's clients send their arguments as they are. Pure.
#pragma once

#include "tool/serve/queue_policy.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvo::serve {

enum class Switch { ON, OFF, DIM };

// `cp290 on|off|dim TARGETS [LEVEL]`.
struct UnitCommand {
    std::string targets; // units as cp290 takes them: an alias, "A3", "A3,5"
    Switch function = Switch::ON;
    int level = 0; // 0 brightest .. 15 dimmest, for DIM
    friend bool operator==(const UnitCommand&, const UnitCommand&) = default;
};
// `cp290 setclock`: the host's local time.
struct SetClock {
    friend bool operator==(const SetClock&, const SetClock&) = default;
};
// `cp290 event set SLOT MODE [DAYS] HH:MM UNITS FUNCTION [LEVEL]`, its fields as the command
// reads them (checked before: the page's form takes each through the command's own reader).
struct EventSet {
    int slot = 0;
    std::string mode;
    std::string days; // empty for a mode of one day (today, tomorrow)
    std::string time;
    std::string units;
    std::string function;
    std::optional<int> level; // for a dim
    friend bool operator==(const EventSet&, const EventSet&) = default;
};
// `cp290 event clear SLOT`.
struct EventClear {
    int slot = 0;
    friend bool operator==(const EventClear&, const EventClear&) = default;
};

// `cp290 scene NAME`: a scene of the config started (its waits run in the daemon).
struct StartScene {
    std::string name;
    friend bool operator==(const StartScene&, const StartScene&) = default;
};

struct CommandRequest {
    std::variant<UnitCommand, SetClock, EventSet, EventClear, StartScene> what;
    Submission how;
    // Before the command's words: what names the line and the config, as the daemon was given
    // them ("--device", "/dev/ttyUSB0").
    std::vector<std::string> options;
};

// The command's words, without the options: {"dim", "porch", "7"}.
std::vector<std::string> REQUEST_WORDS(const CommandRequest& request);
// The words joined by spaces, for a notice or the log.
std::string REQUEST_TEXT(const CommandRequest& request);

} // namespace halvo::serve
