#include "events/select.h"

#include "console/prompts.h"
#include "console/text_io.h"
#include "link/housecode.h"

#include <span>
#include <string>
#include <string_view>

namespace halvo {

namespace {

constexpr std::string_view SELECTION_PROMPT = "Enter Selection:  >";
constexpr std::string_view CHANGE_OR_END_PROMPT =
    "Enter 1 to change selections, 2 to end selection:  >";

// What a day selection and a unit selection do differently. Both keep their set in 16 bits so
// one loop serves both: a day set in its DAYS byte, a unit set as UNITS_1_8 (high byte) and
// UNITS_9_16 (low byte), which puts unit u at bit 16 - u.
struct SelectionKind {
    std::span<const std::string_view> instructions;
    std::int16_t members;                // answers run from -members to members
    std::uint16_t (*bit_of)(int member); // the set bit of member 1..members
    std::string_view heading;
    std::string (*name_of)(int member); // as on the set line, after its blank
    std::string_view refusal;
};

// Days are numbered from Sunday, the way the user reads a week; their bits run from Monday.
std::uint16_t day_bit(int day_number) {
    return DAY_BIT(DAY_AT_SUNDAY_FIRST(day_number - 1));
}

std::string day_name(int day_number) {
    static constexpr std::string_view NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return std::string(NAMES[day_number - 1]);
}

std::uint16_t unit_bit(int unit) {
    return static_cast<std::uint16_t>(UNIT_BIT_1_8(unit) << 8 | UNIT_BIT_9_16(unit));
}

std::string unit_name(int unit) {
    return INTEGER_IMAGE(unit, 0);
}

constexpr std::string_view DAY_INSTRUCTIONS[] = {"Select Days:",
                                                 "  1 - Sunday",
                                                 "  2 - Monday",
                                                 "  3 - Tuesday",
                                                 "  4 - Wednesday",
                                                 "  5 - Thursday",
                                                 "  6 - Friday",
                                                 "  7 - Saturday",
                                                 "To select a day, enter a day number",
                                                 "To deselect a day, enter a negative day number",
                                                 "To select all days, enter 0"};

constexpr std::string_view UNIT_INSTRUCTIONS[] = {
    "Select Unit Code:", "To select a unit, enter a unit number (1-16)",
    "To deselect, enter a negative unit number", "To select all units, enter 0"};

const SelectionKind DAYS_KIND{
    DAY_INSTRUCTIONS, 7, day_bit, "Selected Day(s):", day_name, "*** No Days Selected ***",
};

const SelectionKind UNITS_KIND{
    UNIT_INSTRUCTIONS, 16, unit_bit, "Selected Unit(s):", unit_name, "*** No Units Selected ***",
};

void put_set_line(Context& ctx, const SelectionKind& kind, std::uint16_t set) {
    NEW_LINE(ctx);
    PUT(ctx, kind.heading);
    for (int member = 1; member <= kind.members; ++member) {
        if ((set & kind.bit_of(member)) == 0) continue;
        PUT_CHAR(ctx, ' ');
        PUT(ctx, kind.name_of(member));
    }
    NEW_LINE(ctx);
}

std::uint16_t select(Context& ctx, const SelectionKind& kind) {
    std::uint16_t everything = 0;
    for (int member = 1; member <= kind.members; ++member) everything |= kind.bit_of(member);

    std::uint16_t set = 0;
    for (;;) {
        NEW_LINE(ctx);
        for (std::string_view line : kind.instructions) PUT_LINE(ctx, line);
        const std::int16_t answer = GET_INTEGER(
            ctx, SELECTION_PROMPT, static_cast<std::int16_t>(-kind.members), kind.members);
        if (answer == 0)
            set = everything;
        else if (answer > 0)
            set |= kind.bit_of(answer);
        else
            set &= static_cast<std::uint16_t>(~kind.bit_of(-answer));
        put_set_line(ctx, kind, set);
        if (GET_INTEGER(ctx, CHANGE_OR_END_PROMPT, 1, 2) == 1) continue;
        if (set != 0) return set;
        NEW_LINE(ctx);
        PUT_LINE(ctx, kind.refusal);
    }
}

} // namespace

std::uint8_t SELECT_DAYS(Context& ctx) {
    return static_cast<std::uint8_t>(select(ctx, DAYS_KIND));
}

UnitSet SELECT_UNITS(Context& ctx) {
    const std::uint16_t set = select(ctx, UNITS_KIND);
    return UnitSet::of_bytes(static_cast<std::uint8_t>(set >> 8),
                             static_cast<std::uint8_t>(set & 0xFF));
}

} // namespace halvo
