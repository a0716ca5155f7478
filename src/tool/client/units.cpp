/*
 * Reads the words of a command line, and the units in a config file, into the values the device
 * calls take. The PARSE functions throw a usage error that quotes the argument, while the READ
 * functions return none so that a caller can try something else or word its own error.
 * PARSE_TARGET does both: none for text that is not shaped like units, an error for units out of
 * range. PARSE_UNITS builds on that to fall back to aliases, and PARSE_UNITS_LIST merges its
 * results.
 */
#include "tool/client/units.h"

#include "protocol/event.h"
#include "tool/client/error.h"

#include <cctype>
#include <string>

namespace halvo::tool {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A decimal number of at most `digits` digits, nothing else.
std::optional<int> number(std::string_view text, std::size_t digits = 3) {
    // The limit on digits also keeps the sum below from overflowing. Leading zeros count as
    // digits: 007 is 7 with three allowed and none with two. A sign or a blank gives none.
    if (text.empty() || text.size() > digits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string quoted(std::string_view arg) {
    return "'" + std::string(arg) + "'";
}

// Gives at least one part and keeps empty ones, so 1,,3 yields an empty item that the callers
// refuse. The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t next = text.find(at, from);
        parts.push_back(text.substr(from, next == std::string_view::npos ? next : next - from));
        if (next == std::string_view::npos) return parts;
        from = next + 1;
    }
}

constexpr std::string_view FULL_DAY_NAMES[DAYS_IN_WEEK] = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// Accepts the short or the full name in any case, but nothing between them: mon and Monday match,
// Mond does not.
std::optional<DAY> day_name(std::string_view text) {
    const std::string name = lower(text);
    for (int d = MON; d <= SUN; ++d)
        if (name == lower(DAY_NAMES[static_cast<std::size_t>(d)]) ||
            name == FULL_DAY_NAMES[static_cast<std::size_t>(d)])
            return static_cast<DAY>(d);
    return std::nullopt;
}

constexpr const char* UNITS_FORMS =
    "a housecode A-P with units 1-16 (A1, A1,3,5-7, A1-16) or an alias of the config file";

} // namespace

std::optional<Target> PARSE_TARGET(std::string_view text) {
    // A single letter is no target, which leaves it free as the name of an alias.
    if (text.size() < 2) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'P') return std::nullopt;
    const std::string_view list = text.substr(1);
    // This test separates the two kinds of failure. Porch holds an o after its first letter and
    // gives none, so it can still be an alias; A17 passes here and throws in the loop below.
    if (list.find_first_not_of("0123456789,-") != std::string_view::npos) return std::nullopt;
    Target target{static_cast<HOUSECODE>(letter - 'A'), {}};
    for (std::string_view item : split(list, ',')) {
        const auto dash = item.find('-');
        const auto first = number(item.substr(0, dash));
        // A single unit is treated as a range from itself to itself. In 1-2-3 the part after the
        // first dash is 2-3, which number refuses.
        const auto last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
        // The order of the tests matters: first and last are dereferenced only once both are known
        // to hold a number. A range does not wrap, so 7-5 is refused, unlike a range of days.
        if (!first || !last || *first < 1 || *last > UNITS_PER_HOUSECODE || *first > *last)
            throw USAGE_ERROR("units " + quoted(text) + ": '" + std::string(item) +
                              "' is not a unit 1-16 or a range of them (5-7)");
        for (int u = *first; u <= *last; ++u) target.units.add(u);
    }
    return target;
}

std::vector<Target> PARSE_UNITS(std::string_view arg, const Config* config) {
    // Units win over aliases, and text such as A17 throws here before any alias is looked up.
    // Without a config only plain units are accepted.
    if (auto target = PARSE_TARGET(arg)) return {*target};
    if (config != nullptr)
        if (const Alias* alias = config->alias(arg)) return {{alias->housecode, alias->units}};
    throw USAGE_ERROR("units " + quoted(arg) + ": not " + UNITS_FORMS);
}

std::vector<Target> PARSE_UNITS_LIST(const std::vector<std::string>& args, const Config* config) {
    // Holds one entry for each housecode, in the order they first appear: A1 B2 A3 becomes A1,3
    // and then B2. Client::direct takes the units of one housecode, so each entry fits one call.
    std::vector<Target> merged;
    for (const std::string& arg : args) {
        for (const Target& target : PARSE_UNITS(arg, config)) {
            bool found = false;
            for (Target& have : merged) {
                if (have.housecode != target.housecode) continue;
                // The | works on int, so the result is cast back to the 16 bits of the set.
                have.units.bits = static_cast<std::uint16_t>(have.units.bits | target.units.bits);
                found = true;
            }
            if (!found) merged.push_back(target);
        }
    }
    if (merged.empty()) throw USAGE_ERROR("no UNITS given: expected " + std::string(UNITS_FORMS));
    return merged;
}

HOUSECODE PARSE_HOUSECODE(std::string_view arg) {
    if (arg.size() == 1) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
        // The cast relies on HOUSECODE counting from A = 0 without gaps, as it does in
        // PARSE_TARGET.
        if (letter >= 'A' && letter <= 'P') return static_cast<HOUSECODE>(letter - 'A');
    }
    throw USAGE_ERROR("housecode " + quoted(arg) + ": expected one letter A-P");
}

int PARSE_LEVEL(std::string_view arg) {
    const auto level = number(arg, 2);
    if (!level || *level > LEVEL_DIMMEST)
        throw USAGE_ERROR("level " + quoted(arg) + ": expected 0 (brightest) to 15 (dimmest)");
    return *level;
}

int PARSE_SLOT(std::string_view arg) {
    const auto slot = number(arg, 3);
    if (!slot || *slot >= EVENT_SLOTS)
        throw USAGE_ERROR("slot " + quoted(arg) + ": expected an event number 0 to 127");
    return *slot;
}

TimeOfDay PARSE_TIME(std::string_view arg) {
    const auto colon = arg.find(':');
    // The colon and exactly two characters must end the text: 7:05 is accepted and 7:5 is not. The
    // hour may have one digit, unlike verify_at in the config file.
    if (colon != std::string_view::npos && arg.size() - colon == 3) {
        const auto hour = number(arg.substr(0, colon), 2);
        const auto minute = number(arg.substr(colon + 1), 2);
        if (hour && minute && *hour < 24 && *minute < 60) return {*hour, *minute};
    }
    throw USAGE_ERROR("time " + quoted(arg) + ": expected HH:MM from 00:00 to 23:59");
}

DAY PARSE_DAY(std::string_view arg) {
    if (const auto day = day_name(arg)) return *day;
    throw USAGE_ERROR("day " + quoted(arg) + ": expected Mon, Tue, Wed, Thu, Fri, Sat or Sun");
}

// The items of the list are joined, so weekdays,Sat is valid and a day named twice does no harm.
// One bad item makes the whole text none. Empty text gives none too, so a result holds at least
// one day.
std::optional<std::uint8_t> READ_DAYS(std::string_view text) {
    std::uint8_t bits = 0;
    for (std::string_view item : split(text, ',')) {
        const std::string word = lower(item);
        if (word == "daily") {
            bits = static_cast<std::uint8_t>(bits | EVERY_DAY);
            continue;
        }
        if (word == "weekdays" || word == "weekends") {
            // Bit 0 is Monday: 0x1F sets the five bits Monday to Friday and 0x60 the two for
            // Saturday and Sunday.
            bits = static_cast<std::uint8_t>(bits | (word == "weekdays" ? 0x1F : 0x60));
            continue;
        }
        const auto dash = item.find('-');
        const auto first = day_name(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : day_name(item.substr(dash + 1));
        if (!first || !last) return std::nullopt;
        // Wraps at the end of the week: Fri-Mon visits 4, 5, 6 and 0. The test for the last day
        // comes after its bit is set, so a single day is included, and the loop ends because the
        // count passes through all seven days.
        for (int d = *first;; d = (d + 1) % DAYS_IN_WEEK) {
            bits = static_cast<std::uint8_t>(bits | DAY_BIT(static_cast<DAY>(d)));
            if (d == *last) break;
        }
    }
    return bits;
}

std::uint8_t PARSE_DAYS(std::string_view arg) {
    if (const auto bits = READ_DAYS(arg)) return *bits;
    throw USAGE_ERROR("days " + quoted(arg) +
                      ": expected daily, weekdays, weekends, or days Mon-Sun as a list or range "
                      "(Sat,Sun, Mon-Fri)");
}

// Takes the words that MODE_NAME writes, in any case, so the two must change together.
std::optional<std::uint16_t> READ_MODE(std::string_view text) {
    const std::string mode = lower(text);
    if (mode == "normal") return MODE_NORMAL;
    if (mode == "security") return MODE_SECURITY;
    if (mode == "today") return MODE_TODAY;
    if (mode == "tomorrow") return MODE_TOMORROW;
    return std::nullopt;
}

std::uint16_t PARSE_MODE(std::string_view arg) {
    if (const auto mode = READ_MODE(arg)) return *mode;
    throw USAGE_ERROR("mode " + quoted(arg) + ": expected normal, security, today or tomorrow");
}

// The word dim gives FUNCTION_DIM, although FUNCTION_NAME also writes dim for
// FUNCTION_DIM_REPORTED; that code cannot be entered as a word.
std::optional<std::uint8_t> READ_FUNCTION(std::string_view text) {
    const std::string function = lower(text);
    if (function == "on") return FUNCTION_ON;
    if (function == "off") return FUNCTION_OFF;
    if (function == "dim") return FUNCTION_DIM;
    return std::nullopt;
}

std::uint8_t PARSE_FUNCTION(std::string_view arg) {
    if (const auto function = READ_FUNCTION(arg)) return *function;
    throw USAGE_ERROR("function " + quoted(arg) + ": expected on, off or dim");
}

} // namespace halvo::tool
