// The records cp290 prints, each written as text or as JSON from one place: the status, an
// event, a report of the power line. The JSON names are the same everywhere (`housecode`,
// `units`, `function`, `days` as MON..SUN).
#pragma once

#include "protocol/event.h"
#include "protocol/replies.h"
#include "tool/cli/tool.h"
#include "tool/client/client.h"

#include <nlohmann/json.hpp>
#include <string>

namespace halvo::tool {

nlohmann::json STATUS_JSON(const Status& status);
std::string STATUS_TEXT(const Status& status);

// The schedule a daemon keeps: {"file","applied","next_resolve"}, each a string or null (all
// null when it keeps none); as text, `schedule: FILE`, `applied: ...`, `next re-resolve: ...`.
nlohmann::json SCHEDULE_JSON(const ScheduleFacts& facts);
std::string SCHEDULE_TEXT(const ScheduleFacts& facts);
// What a daemon's status (Host::daemon_status()) says is wrong: its `schedule_refused` (the
// refusal of the schedule file, or null) and `states` ("saved", or "not saved since T: REASON")
// put into `out`; as text, `schedule refused: FILE:LINE:COLUMN: MESSAGE (at T)` and `states:
// not saved since T: REASON`, each only when so.
void DAEMON_TROUBLE_JSON(const nlohmann::ordered_json& status, nlohmann::json& out);
std::string DAEMON_TROUBLE_TEXT(const nlohmann::ordered_json& status);

// A defined event: {"slot","mode","days","hour","minute","housecode","units","function"}, and
// "level" for dim. Each key keeps one type: a mode, housecode or function the device does not
// name is null, with its number beside it as "mode_raw", "housecode_raw", "function_raw"; day
// bits no day stands for add "days_raw". The status and the report follow the same rule.
nlohmann::json EVENT_JSON(int slot, const TIMER_EVENT& event);

// A report the device sent: {"time","housecode","units","function"}; text as
// `2026-12-22 16:34:53 A1 on`.
nlohmann::json REPORT_JSON(const LocalTime& time, const Report& report);
std::string REPORT_TEXT(const LocalTime& time, const Report& report);

} // namespace halvo::tool
