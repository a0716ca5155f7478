/*
 * Writes device values as text, in two styles: short words for units, days, modes, functions and
 * reports, and the fixed columns of the event list. The short forms walk a bit set from its lowest
 * member and fold runs into ranges. A value without a name does not fail: the name lookups return
 * an empty text, and the callers here then write the number instead.
 */
#include "tool/client/event_text.h"

#include "protocol/list_columns.h"

namespace halvo::tool {

namespace {

// Pads but does not cut: a text wider than its column stays whole and pushes the rest of the line
// to the right.
std::string right(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// Relies on DAY_NAMES holding capital letters, at least three to a name: the shift by 'a' - 'A'
// turns MON into Mon.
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
        // The bound in the loop below is tested before the next unit, so units.has is not asked
        // for unit 17.
        int last = u;
        while (last < UNITS_PER_HOUSECODE && units.has(last + 1)) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(u);
        // With units 5, 6 and 7, last is 7 when u is 5: 5-7 is written, u jumps to 7 and the loop
        // goes on at 8. In a run of two u stays put, and the next pass writes the second unit
        // after a comma.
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
    // Bits outside the week go first, or one of them would keep a full week from being written as
    // daily.
    day_bits &= EVERY_DAY;
    if (day_bits == EVERY_DAY) return "daily";
    if (day_bits == 0) return "none";
    std::string text;
    // Runs do not wrap past Sunday: Friday to Monday comes out as Mon,Fri-Sun, which READ_DAYS
    // reads back as the same days.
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
    // A value the device gives no name or time to is written as the number it holds, in its
    // column: a mode 49, a time 55:166 (no a or p), a housecode code 170, a function 9.
    std::string line = right(std::to_string(slot), 4);
    const std::string_view mode = MODE_COLUMN(event.MODE);
    line += mode.empty() ? right(std::to_string(event.MODE), 12) : std::string(mode);
    line += "   ";
    line += DAY_COLUMNS(event.DAYS);
    if (event.HOUR > 23 || event.MINUTE > 59) {
        // Nine columns, as in the normal form: five for the hour, the colon, two for the minute
        // and the a or p.
        line += right(std::to_string(event.HOUR) + ":" + std::to_string(event.MINUTE), 9);
    } else {
        // Hour 0 is left as 0 and 12 as 12: 00:05 is written 0:05a, 12:30 is 12:30p and 18:05 is
        // 6:05p.
        line += right(std::to_string(event.HOUR > 12 ? event.HOUR - 12 : event.HOUR), 5);
        line += ':';
        if (event.MINUTE < 10) line += '0';
        line += std::to_string(event.MINUTE);
        line += event.HOUR < 12 ? 'a' : 'p';
    }
    line += "   ";
    line += UNIT_COLUMNS(event.UNITS_1_8, event.UNITS_9_16);
    const auto letter = HOUSECODE_OF_CODE(static_cast<std::uint8_t>(event.HOUSECODE_CODE));
    // Five blanks and the letter fill the same six columns as the padded number.
    line += letter ? std::string("     ") + HOUSECODE_CHAR(*letter)
                   : right(std::to_string(event.HOUSECODE_CODE), 6);
    const unsigned function = FUNCTION_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION));
    const std::string_view function_column = FUNCTION_COLUMN(function);
    line += function_column.empty() ? right(std::to_string(function), 10)
                                    : std::string(function_column);
    // The level is written for a dim only, so other lines end after the function column.
    if (function == FUNCTION_DIM)
        line += right(std::to_string(LEVEL_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION))), 9);
    return line;
}

// Vacant is what remains of EVENT_SLOTS, so the two numbers add up to the size of the table: 5
// used leaves 123.
std::string EVENT_LIST_SUMMARY(const EventTable& table) {
    const int used = COUNT_DEFINED(table);
    return std::to_string(used) + " Events Used, " + std::to_string(EVENT_SLOTS - used) +
           " Vacant Events";
}

} // namespace halvo::tool
