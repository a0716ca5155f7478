// The event table as `schedule export --format json` and `convert` write it: the array that
// `cp290 events --json` prints, each event from the tool's one writer (EVENT_JSON). A record that
// words cannot say exactly (a high byte, a level on an on or off, a mode the device does not
// know) adds "raw", its eight fields, so that the schedule's JSON reader gets it back whole.
#pragma once

#include "protocol/event.h"

#include <string>

namespace halvo::tool {

std::string JSON_OF_TABLE(const EventTable& table);

} // namespace halvo::tool
