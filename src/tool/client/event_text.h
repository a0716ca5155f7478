// The text forms of the device's values that every companion tool writes: units as `A1,3,5-7`,
// day sets as `Mon-Fri`, the names of modes and functions (lower case, as the arguments take
// them; the JSON output uses the same), and the event list in the menu program's columns.
#pragma once

#include "protocol/event.h"
#include "protocol/replies.h"
#include "protocol/values.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::tool {

// `1,3,5-7`: runs of three or more as a range. Empty for no units.
std::string UNITS_TEXT(UnitSet units);
// `A1,3,5-7`.
std::string TARGET_TEXT(HOUSECODE housecode, UnitSet units);
// `daily`, `Mon-Fri`, `Sat,Sun`, `Mon,Wed-Fri`; `none` for no day.
std::string DAYS_TEXT(std::uint8_t day_bits);
// The days of `day_bits`, Monday first.
std::vector<DAY> DAYS_OF(std::uint8_t day_bits);
// normal, security, today, tomorrow; empty for a mode the device does not know.
std::string_view MODE_NAME(std::uint16_t mode);
// on, off, dim (function 4 and 5 alike); empty for another code.
std::string_view FUNCTION_NAME(std::uint8_t function);
// A report's units and function: `A1,3 on`; a code in no row as `housecode 97 units 1,3`, an
// unknown function as `function 6`.
std::string REPORT_WORDS(const Report& report);
// The units of a list as numbers, lowest first.
std::vector<int> UNITS_OF(UnitSet units);

// The menu program's event list: its two header lines, one line per event, the summary.
std::vector<std::string> EVENT_LIST_HEADER();
std::string EVENT_LIST_LINE(int slot, const TIMER_EVENT& event);
std::string EVENT_LIST_SUMMARY(const EventTable& table);

} // namespace halvo::tool
