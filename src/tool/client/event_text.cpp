#include "tool/client/event_text.h"

#include "protocol/list_columns.h"

namespace halvo::tool {

namespace {

std::string right(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string day_word(DAY day) {
    const std::string_view name = DAY_NAMES[day];
    return {name[0], static_cast<char>(name[1] - 'A' + 'a'),
            static_cast<char>(name[2] - 'A' + 'a')};
}

} // namespace

std::vector<int> UNITS_OF(UnitSet units) {
    std::vector<int> list;
    for (int u = 1; u <= UNITS_PER_HOUSECODE; ++u)
        if (units.has(u)) list.push_back(u);
    return list;
}

std::string UNITS_TEXT(UnitSet units) {
    std::string text;
    for (int u = 1; u <= UNITS_PER_HOUSECODE; ++u) {
        if (!units.has(u)) continue;
        int last = u;
        while (last < UNITS_PER_HOUSECODE && units.has(last + 1)) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(u);
        if (last - u >= 2) {
            text += '-' + std::to_string(last);
            u = last;
        }
    }
    return text;
}

std::string TARGET_TEXT(HOUSECODE housecode, UnitSet units) {
    return HOUSECODE_CHAR(housecode) + UNITS_TEXT(units);
}

std::vector<DAY> DAYS_OF(std::uint8_t day_bits) {
    std::vector<DAY> days;
    for (int d = MON; d <= SUN; ++d)
        if (day_bits & DAY_BIT(static_cast<DAY>(d))) days.push_back(static_cast<DAY>(d));
    return days;
}

std::string DAYS_TEXT(std::uint8_t day_bits) {
    day_bits &= EVERY_DAY;
    if (day_bits == EVERY_DAY) return "daily";
    if (day_bits == 0) return "none";
    std::string text;
    for (int d = MON; d <= SUN; ++d) {
        if (!(day_bits & DAY_BIT(static_cast<DAY>(d)))) continue;
        int last = d;
        while (last < SUN && (day_bits & DAY_BIT(static_cast<DAY>(last + 1)))) ++last;
        if (!text.empty()) text += ',';
        text += day_word(static_cast<DAY>(d));
        if (last - d >= 2) {
            text += '-' + day_word(static_cast<DAY>(last));
            d = last;
        }
    }
    return text;
}

std::string_view MODE_NAME(std::uint16_t mode) {
    switch (mode) {
    case MODE_NORMAL: return "normal";
    case MODE_SECURITY: return "security";
    case MODE_TODAY: return "today";
    case MODE_TOMORROW: return "tomorrow";
    default: return "";
    }
}

std::string_view FUNCTION_NAME(std::uint8_t function) {
    switch (function) {
    case FUNCTION_ON: return "on";
    case FUNCTION_OFF: return "off";
    case FUNCTION_DIM:
    case FUNCTION_DIM_REPORTED: return "dim";
    default: return "";
    }
}

std::string REPORT_WORDS(const Report& report) {
    std::string text;
    if (const auto letter = HOUSECODE_OF_CODE(report.housecode_code))
        text = TARGET_TEXT(*letter, report.units);
    else
        text = "housecode " + std::to_string(report.housecode_code) + " units " +
               UNITS_TEXT(report.units);
    const std::string_view name = FUNCTION_NAME(report.function);
    return text + " " +
           (name.empty() ? "function " + std::to_string(report.function) : std::string(name));
}

std::vector<std::string> EVENT_LIST_HEADER() {
    return {"                     DAYS             UNITS -- 1111111  HOUSE                   ",
            "EVENT     MODE     SMTWTFS    TIME    1234567890123456   CODE   FUNCTION   LEVEL"};
}

std::string EVENT_LIST_LINE(int slot, const TIMER_EVENT& event) {
    std::string line = right(std::to_string(slot), 4);
    line += MODE_COLUMN(event.MODE);
    line += "   ";
    line += DAY_COLUMNS(event.DAYS);
    line += right(std::to_string(event.HOUR > 12 ? event.HOUR - 12 : event.HOUR), 5);
    line += ':';
    if (event.MINUTE < 10) line += '0';
    line += std::to_string(event.MINUTE);
    line += event.HOUR < 12 ? 'a' : 'p';
    line += "   ";
    line += UNIT_COLUMNS(event.UNITS_1_8, event.UNITS_9_16);
    line += "     ";
    const auto letter = HOUSECODE_OF_CODE(static_cast<std::uint8_t>(event.HOUSECODE_CODE));
    line += letter ? HOUSECODE_CHAR(*letter) : '?';
    const unsigned function = FUNCTION_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION));
    line += FUNCTION_COLUMN(function);
    if (function == FUNCTION_DIM)
        line += right(std::to_string(LEVEL_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION))), 9);
    return line;
}

std::string EVENT_LIST_SUMMARY(const EventTable& table) {
    const int used = COUNT_DEFINED(table);
    return std::to_string(used) + " Events Used, " + std::to_string(EVENT_SLOTS - used) +
           " Vacant Events";
}

} // namespace halvo::tool
