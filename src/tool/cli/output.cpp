/*
 * Builds JSON objects and text lines from the interface's status, a daemon's schedule and
 * troubles, a stored event and a received report. Codes that may have no name go through one
 * helper, put_named, so that the name or null and the spare number come out alike wherever they
 * occur. The functions return or fill values, print nothing and keep no state between calls, so
 * they can be called in any order.
 */
#include "tool/cli/output.h"

#include "tool/client/event_text.h"

#include <cstdio>

namespace halvo::tool {

namespace {

// Pads to two digits, 7 to "07"; a longer number keeps all its digits, 123 staying "123", up to
// the seven characters the buffer has room for.
std::string two(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// A field by its name; one the device does not name is null, and its number beside it as
// KEY_raw, so that each key keeps one type.
void put_named(nlohmann::json& out, const std::string& key, std::string_view name, unsigned raw) {
    if (!name.empty()) {
        out[key] = std::string(name);
        return;
    }
    out[key] = nullptr;
    out[key + "_raw"] = raw;
}

void put_housecode(nlohmann::json& out, const std::string& key, std::uint8_t code) {
    const auto letter = HOUSECODE_OF_CODE(code);
    // An unknown code gives an empty string, which put_named takes as "no name". The temporary
    // lives until the call returns and put_named copies it, so no view is left dangling.
    put_named(out, key, letter ? std::string(1, HOUSECODE_CHAR(*letter)) : std::string(), code);
}

void put_function(nlohmann::json& out, std::uint8_t function) {
    put_named(out, "function", FUNCTION_NAME(function), function);
}

// No offset or zone is written, so the result is a bare local time: with 'T' between,
// 2026-12-22T16:34:53.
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
    // Takes the raw code, not the decoded optional, so a code without a letter still reaches the
    // reader as base_housecode_raw.
    put_housecode(out, "base_housecode", status.base_housecode_code);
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

nlohmann::json SCHEDULE_JSON(const ScheduleFacts& facts) {
    const bool kept = !facts.file.empty();
    // Without a file the other two are null even if the facts still hold a value for them; a
    // default-built json is null.
    const auto text = [kept](const std::optional<std::string>& t) {
        return kept && t ? nlohmann::json(*t) : nlohmann::json();
    };
    nlohmann::json out;
    out["file"] = kept ? nlohmann::json(facts.file) : nlohmann::json();
    out["applied"] = text(facts.applied);
    out["next_resolve"] = text(facts.next_resolve);
    return out;
}

std::string SCHEDULE_TEXT(const ScheduleFacts& facts) {
    if (facts.file.empty()) return "schedule: none kept\n";
    return "schedule: " + facts.file + "\napplied: " + facts.applied.value_or("not yet") +
           "\nnext re-resolve: " + facts.next_resolve.value_or("none (no schedule in force)") +
           "\n";
}

void DAEMON_TROUBLE_JSON(const nlohmann::ordered_json& status, nlohmann::json& out) {
    // The dump and parse carry the value from the ordered json type to the plain one. A key the
    // status lacks stays out of `out`, while one that is null is copied as null.
    for (const char* key : {"schedule_refused", "states"})
        if (const auto found = status.find(key); found != status.end())
            out[key] = nlohmann::json::parse(found->dump());
}

std::string DAEMON_TROUBLE_TEXT(const nlohmann::ordered_json& status) {
    std::string text;
    // A status without a refusal has null here, so the test is for an object, not for the key
    // alone.
    const auto refused = status.find("schedule_refused");
    if (refused != status.end() && refused->is_object())
        text += "schedule refused: " + refused->value("where", "") + ": " +
                refused->value("message", "") + " (at " + refused->value("at", "") + ")\n";
    // Silent for "saved", and also when the key is missing or holds something other than a string.
    const auto states = status.find("states");
    if (states != status.end() && states->is_string() && *states != "saved")
        text += "states: " + states->get<std::string>() + "\n";
    return text;
}

nlohmann::json EVENT_JSON(int slot, const TIMER_EVENT& event) {
    nlohmann::json out;
    out["slot"] = slot;
    put_named(out, "mode", MODE_NAME(event.MODE), event.MODE);
    nlohmann::json days = nlohmann::json::array();
    for (DAY day : DAYS_OF(static_cast<std::uint8_t>(event.DAYS)))
        days.push_back(std::string(DAY_NAMES[day]));
    out["days"] = days;
    if (event.DAYS > EVERY_DAY) out["days_raw"] = event.DAYS; // bits no day stands for
    out["hour"] = event.HOUR;
    out["minute"] = event.MINUTE;
    put_housecode(out, "housecode", static_cast<std::uint8_t>(event.HOUSECODE_CODE));
    out["units"] = UNITS_OF(UnitSet::of_bytes(static_cast<std::uint8_t>(event.UNITS_1_8),
                                              static_cast<std::uint8_t>(event.UNITS_9_16)));
    // One byte carries both level and function. The function is taken out first because it decides
    // whether the level is written: for anything but dim the key is absent, not null.
    const std::uint8_t function = FUNCTION_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION));
    put_function(out, function);
    if (function == FUNCTION_DIM)
        out["level"] = LEVEL_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION));
    return out;
}

nlohmann::json REPORT_JSON(const LocalTime& time, const Report& report) {
    nlohmann::json out;
    out["time"] = date_time(time, 'T');
    put_housecode(out, "housecode", report.housecode_code);
    out["units"] = UNITS_OF(report.units);
    put_function(out, report.function);
    return out;
}

std::string REPORT_TEXT(const LocalTime& time, const Report& report) {
    return date_time(time, ' ') + " " + REPORT_WORDS(report);
}

} // namespace halvo::tool
