// The interface's own memory, as a running cp290-sim keeps it in its state file, held at an
// instant to the soak's own resolution of the schedule in force (expected.h) and its clock to
// local time (zone.h): the check of the process-level soak (process_soak.py), which runs the
// installed programs and reads their device's memory from outside.
#pragma once

#include "soak/expected.h"
#include "soak/zone.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::soak {

// One record: "local" (the instant's local time), "grace" (true in the minutes after a local
// midnight or a change of the offset, when the keeper's apply or set is still on its way: the
// table and the clock are not held then), "status" (false: the memory lost), "table" (each slot
// that differs, as "slot 3 ..."), "clock_off_s" (the interface's clock less local time, within
// half a week either way), "modules" ("A1": true for each module on). False with the reason for
// a state file that does not read.
bool CHECK_MEMORY(const std::string& state_text, const std::vector<Line>& lines,
                  const Location& place, const Zone& zone, std::int64_t unix_now,
                  nlohmann::json& record, std::string& error);

} // namespace halvo::soak
