// The control lines: the front panel's keys ("press A3 on", "press B1-4 off", "press C2 dim 7"),
// and the device's surroundings ("power off", "power on", "clock +10m", "noise 5s").
#include "sim/simulated_cp290.h"

namespace halvo::sim {

namespace {

// The line's words, split at blanks, in upper or lower case.
std::vector<std::string> words_of(std::string_view line, bool upper) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // A run of blanks yields no empty word, so every word handed back has at least one
            // character; parse_press relies on this when it reads the first character of the units
            // word.
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else if (upper) {
            word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        } else {
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    // The last word has no blank after it to close it, so it is stored here.
    if (!word.empty()) words.push_back(word);
    return words;
}

} // namespace

// Splits the line in upper case, so "press a3 on" and "PRESS A3 ON" give the same key. The result
// is built up in `key` and returned only once the whole line has been accepted; a refusal sets
// `error` and returns none, while success leaves `error` as it was.
std::optional<PanelPress> parse_press(std::string_view line, std::string& error) {
    const std::vector<std::string> words = words_of(line, true);
    const auto fail = [&error](std::string why) -> std::optional<PanelPress> {
        error = std::move(why);
        return std::nullopt;
    };
    if (words.empty() || words[0] != "PRESS")
        return fail("a key is: press UNITS on|off|dim [LEVEL], e.g. press A3 on");
    if (words.size() < 3 || words.size() > 4)
        return fail("press takes units and a function: press A3 on, press B1-4 off");
    const std::string& units = words[1];
    PanelPress key;
    const int code = housecode_code(units[0]);
    if (code < 0) return fail("no housecode " + units.substr(0, 1) + " (A to P)");
    key.housecode = static_cast<std::uint8_t>(code);
    // Unit numbers: N, N-M, separated by commas.
    const auto number = [](const std::string& text, int& value) {
        // Two digits at most keep `value` small; a leading zero passes ("03" is 3), while "0" and
        // "00" fail the range check below.
        if (text.empty() || text.size() > 2) return false;
        value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        return value >= 1 && value <= UNITS;
    };
    // Starts behind the housecode letter and takes one comma-separated part a round. For A1,3,9-10
    // the parts are "1", "3" and "9-10", which give units_1_8 = 0x80 | 0x20 = 0xA0 and units_9_16
    // = 0x80 | 0x40 = 0xC0.
    std::size_t at = 1;
    for (;;) {
        const std::size_t comma = units.find(',', at);
        // `at` is at most the word's length, so substr cannot throw: "A" alone or a trailing
        // comma, as in "A3,", gives an empty part, which `number` refuses.
        const std::string part = units.substr(at, comma == std::string::npos ? comma : comma - at);
        const std::size_t dash = part.find('-');
        int first = 0, last = 0;
        // A single unit becomes a range of one. A falling range such as 4-1 is refused, and so is
        // 1-4-6, because "4-6" is not a number.
        const bool ok = dash == std::string::npos
                            ? number(part, first) && (last = first, true)
                            : number(part.substr(0, dash), first) &&
                                  number(part.substr(dash + 1), last) && first <= last;
        if (!ok) return fail("no units " + units + " (1 to 16, as 3, 1-4 or 1,3,9-10)");
        // Bits are OR-ed in, so a unit named twice or in overlapping ranges counts once.
        for (int u = first; u <= last; ++u) {
            if (u <= 8)
                key.units_1_8 |= static_cast<std::uint8_t>(1u << (8 - u));
            else
                key.units_9_16 |= static_cast<std::uint8_t>(1u << (16 - u));
        }
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    const std::string& function = words[2];
    if (function == "ON" || function == "OFF") {
        if (words.size() == 4) return fail(words[2] + " takes no level");
        key.level_function = function == "ON" ? FUNCTION_ON : FUNCTION_OFF;
        return key;
    }
    if (function != "DIM") return fail("no function " + words[2] + " (on, off or dim)");
    // DIM without a level means level 0, the brightest.
    int level = 0;
    if (words.size() == 4) {
        const std::string& text = words[3];
        bool ok = !text.empty() && text.size() <= 2;
        // The digits are checked first so that std::stoi, which throws on text it cannot convert,
        // sees one or two digits only.
        for (char c : text) ok = ok && c >= '0' && c <= '9';
        if (ok) level = std::stoi(text);
        if (!ok || level > 15) return fail("no dim level " + text + " (0 brightest to 15 dimmest)");
    }
    // The level goes in the high nibble, which is why 15 is the limit: DIM 7 gives 0x75.
    key.level_function = static_cast<std::uint8_t>(level << 4 | FUNCTION_DIM);
    return key;
}

namespace {

// "5s", "10m", "2h", with a sign when `signed_` ("+10m", "-90s"); none for anything else.
std::optional<Millis> duration(std::string_view text, bool signed_) {
    int sign = 1;
    if (signed_) {
        if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
        sign = text[0] == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    // Counted after the sign is removed: one to six digits and the unit letter. Even 999999h in
    // milliseconds fits in 64 bits.
    if (text.size() < 2 || text.size() > 7) return std::nullopt;
    Millis value = 0;
    for (char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    switch (text.back()) {
    case 's':
    case 'S': return sign * value * SECOND_MS;
    case 'm':
    case 'M': return sign * value * MINUTE_MS;
    case 'h':
    case 'H': return sign * value * HOUR_MS;
    default: return std::nullopt;
    }
}

} // namespace

std::optional<ControlAction> parse_control(std::string_view line, std::string& error) {
    const std::vector<std::string> words = words_of(line, false);
    const auto fail = [&error](std::string why) -> std::optional<ControlAction> {
        error = std::move(why);
        return std::nullopt;
    };
    // An empty line also goes to parse_press, whose message explains the key syntax; the tests
    // below can then read words[0]. The raw line is passed on because parse_press splits it again
    // in upper case.
    if (words.empty() || words[0] == "press") {
        const auto key = parse_press(line, error);
        if (!key) return std::nullopt;
        return ControlAction{*key};
    }
    if (words[0] == "power") {
        if (words.size() == 2 && (words[1] == "on" || words[1] == "off"))
            return ControlAction{PowerSwitch{words[1] == "on"}};
        return fail("power takes on or off: power off, power on");
    }
    if (words[0] == "clock") {
        const auto ms = words.size() == 2 ? duration(words[1], true) : std::nullopt;
        // The limit itself is allowed: +168h is exactly WEEK_MS and passes, +169h does not.
        if (!ms || *ms == 0 || *ms > WEEK_MS || *ms < -WEEK_MS)
            return fail("clock takes a signed time of at most a week: clock +10m, clock -90s");
        return ControlAction{ClockShift{*ms}};
    }
    if (words[0] == "noise") {
        // Read without a sign, so "+5s" is refused at its first character.
        const auto ms = words.size() == 2 ? duration(words[1], false) : std::nullopt;
        if (!ms || *ms == 0 || *ms > HOUR_MS)
            return fail("noise takes a time of at most an hour: noise 5s, noise 2m");
        return ControlAction{LineNoise{*ms}};
    }
    return fail("a control line is one of: press A3 on, power off, power on, clock +10m, "
                "noise 5s");
}

} // namespace halvo::sim
