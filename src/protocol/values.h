// The CP-290's value encodings, shared by every command, the event record, the event file and
// every front end: housecode codes, day bits, unit bits and the level-and-function byte.
//
// Pure: no context, no I/O. The simulated device keeps tables of its own (src/sim/) so that it
// stays an independent check of these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvo {

// Days in the order of the clock's day bits: MON is bit 0, SUN bit 6.
enum DAY : std::uint8_t { MON, TUE, WED, THU, FRI, SAT, SUN };
inline constexpr int DAYS_IN_WEEK = 7;

// Housecode letters in alphabetical order, A at position 0.
enum HOUSECODE : std::uint8_t { A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P };
inline constexpr int HOUSECODE_COUNT = 16;
inline constexpr int UNITS_PER_HOUSECODE = 16;

// The code byte of each housecode, A to P: the device's 4-bit pattern in the high nibble.
inline constexpr std::array<std::uint8_t, HOUSECODE_COUNT> HOUSECODE_CODES = {
    0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0, 0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};

inline constexpr std::uint8_t HOUSECODE_CODE_OF(HOUSECODE letter) {
    return HOUSECODE_CODES[letter];
}
// The letter whose code byte is `code`, compared as a whole byte (a low nibble set matches none).
inline constexpr std::optional<HOUSECODE> HOUSECODE_OF_CODE(std::uint8_t code) {
    for (std::size_t i = 0; i < HOUSECODE_CODES.size(); ++i)
        if (HOUSECODE_CODES[i] == code) return static_cast<HOUSECODE>(i);
    return std::nullopt;
}
inline constexpr char HOUSECODE_CHAR(HOUSECODE letter) {
    return static_cast<char>('A' + letter);
}

// The day bit of a day: MON 0x01 .. SUN 0x40. Bit 7 is never a day.
inline constexpr std::uint8_t DAY_BIT(DAY day) {
    return static_cast<std::uint8_t>(1u << day);
}
inline constexpr std::uint8_t EVERY_DAY = 0x7F;
// The day whose bit alone is set in `bits`; none when no bit or several are.
inline constexpr std::optional<DAY> DAY_OF_BIT(std::uint8_t bits) {
    for (int day = MON; day <= SUN; ++day)
        if (bits == DAY_BIT(static_cast<DAY>(day))) return static_cast<DAY>(day);
    return std::nullopt;
}
// The day after `bit` (Sunday wraps to Monday); a byte that is not Sunday's bit is doubled in
// byte arithmetic, so 0 stays 0.
inline constexpr std::uint8_t NEXT_DAY_BIT(std::uint8_t bit) {
    return bit == DAY_BIT(SUN) ? DAY_BIT(MON) : static_cast<std::uint8_t>(bit << 1);
}
// The clock as a minute of the week, 0 (Monday 00:00) to MINUTES_IN_WEEK - 1: the interface
// keeps only its day, hour and minute, and comes round every week.
inline constexpr int MINUTES_IN_WEEK = DAYS_IN_WEEK * 24 * 60;
inline constexpr int MINUTE_OF_WEEK(DAY day, int hour, int minute) {
    return (static_cast<int>(day) * 24 + hour) * 60 + minute;
}
// How far apart two minutes of the week are, the shorter way round the week: 0 to
// MINUTES_IN_WEEK / 2.
inline constexpr int MINUTES_APART(int a, int b) {
    const int ahead = ((a - b) % MINUTES_IN_WEEK + MINUTES_IN_WEEK) % MINUTES_IN_WEEK;
    return ahead > MINUTES_IN_WEEK / 2 ? MINUTES_IN_WEEK - ahead : ahead;
}
// Of the days whose bits are set in `day_bits`, the one on which `hour`:`minute` comes nearest
// to `current` (a minute of the week), Monday first among equals, and how many minutes apart;
// none when no day's bit is set. Where a timer event's run falls against the clock.
struct NearestDay {
    DAY day = MON;
    int apart = 0;
    friend constexpr bool operator==(const NearestDay&, const NearestDay&) = default;
};
inline constexpr std::optional<NearestDay> NEAREST_DAY(unsigned day_bits, int hour, int minute,
                                                       int current) {
    std::optional<NearestDay> nearest;
    for (int d = MON; d <= SUN; ++d) {
        const DAY day = static_cast<DAY>(d);
        if (!(day_bits & DAY_BIT(day))) continue;
        const int apart = MINUTES_APART(MINUTE_OF_WEEK(day, hour, minute), current);
        if (!nearest || apart < nearest->apart) nearest = NearestDay{day, apart};
    }
    return nearest;
}
// How many whole minutes the interface's clock is ahead of the host's (negative: behind), from
// both clocks as minutes of the week at one instant, with their fractions: the shorter way round
// the week (Sunday 23:59 is a minute behind Monday 00:00), -5039 to 5040, rounded to the
// nearest minute with a half toward none. The interface shows whole minutes only: a clock read
// as 16:34 is taken as 16:34:30, half of its minute gone on the average. The one reckoning of
// the offset for every tool (setclock --check, the bridge's sensor).
inline constexpr int CLOCK_OFFSET_MINUTES(double interface_minute, double host_minute) {
    double ahead = interface_minute - host_minute;
    while (ahead > MINUTES_IN_WEEK / 2) ahead -= MINUTES_IN_WEEK;
    while (ahead <= -MINUTES_IN_WEEK / 2) ahead += MINUTES_IN_WEEK;
    const int whole = static_cast<int>(ahead); // toward none
    const double rest = ahead - whole;
    if (rest > 0.5) return whole + 1;
    if (rest < -0.5) return whole - 1;
    return whole;
}
// Three-letter upper-case names, MON first.
inline constexpr std::array<std::string_view, DAYS_IN_WEEK> DAY_NAMES = {"MON", "TUE", "WED", "THU",
                                                                         "FRI", "SAT", "SUN"};
// The dialogues and the list show the week Sunday first: position 0 is SUN, 1 MON ... 6 SAT.
inline constexpr DAY DAY_AT_SUNDAY_FIRST(int position) {
    return position == 0 ? SUN : static_cast<DAY>(position - 1);
}

// Unit u (1..16) as bits of the two unit bytes: bit 8 - u of UNITS_1_8, bit 16 - u of
// UNITS_9_16. 0 for a unit outside the byte's range.
inline constexpr std::uint8_t UNIT_BIT_1_8(int unit) {
    return unit >= 1 && unit <= 8 ? static_cast<std::uint8_t>(1u << (8 - unit)) : 0;
}
inline constexpr std::uint8_t UNIT_BIT_9_16(int unit) {
    return unit >= 9 && unit <= 16 ? static_cast<std::uint8_t>(1u << (16 - unit)) : 0;
}

// A set of units 1..16 of one housecode: bit u - 1 stands for unit u.
struct UnitSet {
    std::uint16_t bits = 0;

    constexpr bool has(int unit) const {
        return unit >= 1 && unit <= 16 && (bits >> (unit - 1) & 1u) != 0;
    }
    constexpr void add(int unit) {
        if (unit >= 1 && unit <= 16) bits = static_cast<std::uint16_t>(bits | 1u << (unit - 1));
    }
    constexpr bool empty() const { return bits == 0; }
    constexpr std::uint8_t units_1_8() const {
        std::uint8_t byte = 0;
        for (int u = 1; u <= 8; ++u)
            if (has(u)) byte = static_cast<std::uint8_t>(byte | UNIT_BIT_1_8(u));
        return byte;
    }
    constexpr std::uint8_t units_9_16() const {
        std::uint8_t byte = 0;
        for (int u = 9; u <= 16; ++u)
            if (has(u)) byte = static_cast<std::uint8_t>(byte | UNIT_BIT_9_16(u));
        return byte;
    }
    static constexpr UnitSet of_bytes(std::uint8_t units_1_8, std::uint8_t units_9_16) {
        UnitSet set;
        for (int u = 1; u <= 8; ++u)
            if (units_1_8 & UNIT_BIT_1_8(u)) set.add(u);
        for (int u = 9; u <= 16; ++u)
            if (units_9_16 & UNIT_BIT_9_16(u)) set.add(u);
        return set;
    }
    friend constexpr bool operator==(UnitSet, UnitSet) = default;
};

// Function codes in the low nibble of the level-and-function byte.
inline constexpr std::uint8_t FUNCTION_ON = 2;
inline constexpr std::uint8_t FUNCTION_OFF = 3;
inline constexpr std::uint8_t FUNCTION_DIM_REPORTED = 4; // how the device reports dimming
inline constexpr std::uint8_t FUNCTION_DIM = 5;          // how the host sends it
inline constexpr int LEVEL_BRIGHTEST = 0;
inline constexpr int LEVEL_DIMMEST = 15;

// Level 0 (brightest) to 15 and a function code into the level-and-function byte.
inline constexpr std::uint8_t LEVEL_FUNCTION_OF(int level, std::uint8_t function) {
    return static_cast<std::uint8_t>(level * 16 + function);
}
inline constexpr std::uint8_t FUNCTION_OF(std::uint8_t level_function) {
    return level_function & 0x0F;
}
inline constexpr int LEVEL_OF(std::uint8_t level_function) {
    return level_function >> 4 & 0x0F;
}
// The byte as the host keeps it: dimming reported as function 4 becomes 5, the level kept.
inline constexpr std::uint8_t HOST_LEVEL_FUNCTION(std::uint8_t level_function) {
    return FUNCTION_OF(level_function) == FUNCTION_DIM_REPORTED
               ? static_cast<std::uint8_t>((level_function & 0xF0) | FUNCTION_DIM)
               : level_function;
}

} // namespace halvo
