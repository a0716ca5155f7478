// The columns of the event list, as the menu program prints it and `cp290 events` repeats it:
// the mode and function names in their widths, the days Sunday first, the units as digits.
// Pure text of a record's fields; each list puts the columns together itself.
#pragma once

#include "protocol/event.h"
#include "protocol/values.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halvo {

// Mode names are 12 columns; a mode without a name takes none, shifting the rest left.
inline constexpr std::string_view MODE_COLUMN(std::uint16_t mode) {
    switch (mode) {
    case MODE_TOMORROW: return "    TOMORROW";
    case MODE_TODAY: return "       TODAY";
    case MODE_NORMAL: return "      NORMAL";
    case MODE_SECURITY: return "    SECURITY";
    default: return "";
    }
}

// Function names are 10 columns; a function without a name takes none.
inline constexpr std::string_view FUNCTION_COLUMN(unsigned function) {
    switch (function) {
    case FUNCTION_ON: return "        ON";
    case FUNCTION_OFF: return "       OFF";
    case FUNCTION_DIM: return "       DIM";
    default: return "";
    }
}

// Sunday first, as the dialogues show the days; the bits run from Monday. Seven columns.
inline std::string DAY_COLUMNS(std::uint16_t days) {
    std::string text;
    for (int position = 0; position < DAYS_IN_WEEK; ++position) {
        const DAY day = DAY_AT_SUNDAY_FIRST(position);
        text += (days & DAY_BIT(day)) ? DAY_NAMES[day][0] : ' ';
    }
    return text;
}

// Units 1 to 16 as the digit of each unit in the set (the last digit from unit 10 on).
inline std::string UNIT_COLUMNS(std::uint16_t units_1_8, std::uint16_t units_9_16) {
    std::string text;
    for (int unit = 1; unit <= UNITS_PER_HOUSECODE; ++unit) {
        const bool in_set = unit <= 8 ? (units_1_8 & UNIT_BIT_1_8(unit)) != 0
                                      : (units_9_16 & UNIT_BIT_9_16(unit)) != 0;
        text += in_set ? static_cast<char>('0' + unit % 10) : ' ';
    }
    return text;
}

} // namespace halvo
