#include "tool/cli/output.h"

#include "tool/client/event_text.h"

#include <cstdio>

namespace halvo::tool {

namespace {

std::string two(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

nlohmann::json housecode_json(std::uint8_t code) {
    if (const auto letter = HOUSECODE_OF_CODE(code)) return std::string(1, HOUSECODE_CHAR(*letter));
    return code;
}

nlohmann::json function_json(std::uint8_t function) {
    const std::string_view name = FUNCTION_NAME(function);
    if (name.empty()) return function;
    return std::string(name);
}

std::string date_time(const LocalTime& t, char between) {
    return std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day_of_month) + between +
           two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
}

} // namespace

nlohmann::json STATUS_JSON(const Status& status) {
    nlohmann::json out;
    out["day"] = status.day ? nlohmann::json(std::string(DAY_NAMES[*status.day])) : nullptr;
    out["hour"] = status.hour;
    out["minute"] = status.minute;
    out["base_housecode"] = housecode_json(status.base_housecode_code);
    out["status"] = status.interface_status;
    return out;
}

std::string STATUS_TEXT(const Status& status) {
    std::string text = "clock: ";
    text += status.day ? std::string(DAY_NAMES[*status.day]) : "day?";
    text += " " + two(status.hour) + ":" + two(status.minute) + "\n";
    text += "base housecode: ";
    text += status.base_housecode ? std::string(1, HOUSECODE_CHAR(*status.base_housecode))
                                  : std::to_string(status.base_housecode_code);
    text += "\nstatus: " + std::to_string(status.interface_status);
    if (status.interface_status == 0) text += " (the interface has lost its memory)";
    return text + "\n";
}

nlohmann::json EVENT_JSON(int slot, const TIMER_EVENT& event) {
    nlohmann::json out;
    out["slot"] = slot;
    const std::string_view mode = MODE_NAME(event.MODE);
    out["mode"] = mode.empty() ? nlohmann::json(event.MODE) : nlohmann::json(std::string(mode));
    nlohmann::json days = nlohmann::json::array();
    for (DAY day : DAYS_OF(static_cast<std::uint8_t>(event.DAYS)))
        days.push_back(std::string(DAY_NAMES[day]));
    out["days"] = days;
    out["hour"] = event.HOUR;
    out["minute"] = event.MINUTE;
    out["housecode"] = housecode_json(static_cast<std::uint8_t>(event.HOUSECODE_CODE));
    out["units"] = UNITS_OF(UnitSet::of_bytes(static_cast<std::uint8_t>(event.UNITS_1_8),
                                              static_cast<std::uint8_t>(event.UNITS_9_16)));
    const std::uint8_t function = FUNCTION_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION));
    out["function"] = function_json(function);
    if (function == FUNCTION_DIM)
        out["level"] = LEVEL_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION));
    return out;
}

nlohmann::json REPORT_JSON(const LocalTime& time, const Report& report) {
    nlohmann::json out;
    out["time"] = date_time(time, 'T');
    out["housecode"] = housecode_json(report.housecode_code);
    out["units"] = UNITS_OF(report.units);
    out["function"] = function_json(report.function);
    return out;
}

std::string REPORT_TEXT(const LocalTime& time, const Report& report) {
    return date_time(time, ' ') + " " + REPORT_WORDS(report);
}

} // namespace halvo::tool
