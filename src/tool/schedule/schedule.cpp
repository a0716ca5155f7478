/*
 * Reads schedule text into entries, converts entries to records and back, and writes them out as
 * text again. PARSE_SCHEDULE cuts each line into tokens and gives them to a LineParser, which
 * returns an entry or adds one error; slots are handed out only after the last line, because a
 * later line may claim a number. Sun times and windows stay unresolved in the entry until a caller
 * passes EVENT_OF_ENTRY a minute and day bits. ENTRY_OF_EVENT goes back from a record and uses
 * words only if they rebuild that record exactly. FORMAT_LINE and its helpers write what the
 * parser reads, so a change to the syntax has to be made on both sides.
 */
#include "tool/schedule/schedule.h"

#include "protocol/event_file_bytes.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace halvo::schedule {
namespace {

// The text is a view into the schedule text being parsed and must not outlive it.
struct Token {
    std::string_view text;
    int column; // 1-based
};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char can have beyond ASCII.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What a message quotes of a word: printable, and not too long.
std::string quoted(std::string_view s) {
    // Bytes outside printable ASCII are written as escapes, so a two-byte UTF-8 letter shows as
    // \xC3\xA9. The cut at 40 counts bytes of the input, not of the escaped output.
    std::string out = "\"";
    for (char c : s.substr(0, 40)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    if (s.size() > 40) out += "...";
    return out + "\"";
}

// A '#' ends the line even inside a word, so "on#note" gives the token "on". Carriage returns
// count as blanks, which lets files with CRLF line ends parse. Columns count bytes, and a blank or
// comment line gives an empty list.
std::vector<Token> tokens_of(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '#') break;
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '#')
            ++i;
        tokens.push_back({line.substr(start, i - start), static_cast<int>(start) + 1});
    }
    return tokens;
}

// Succeeds only if the whole word is digits of the base. The limit of five characters keeps the
// value far from overflowing an int, even in hex. On failure `value` may already have changed
// ("12x" leaves 12), so callers must not use it then.
bool number_of(std::string_view s, int& value, int base = 10) {
    if (s.empty() || s.size() > 5) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    return ec == std::errc() && end == s.data() + s.size() && s[0] != '-' && s[0] != '+';
}

// H:MM or HH:MM, hours up to `max_hour`.
std::optional<int> clock_of(std::string_view s, int max_hour) {
    const std::size_t colon = s.find(':');
    // Asks for one or two characters before the colon and exactly two after it: "7:05" gives 425,
    // while "7:5" and "007:05" are refused.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || s.size() != colon + 3)
        return std::nullopt;
    int hour = 0, minute = 0;
    if (!number_of(s.substr(0, colon), hour) || !number_of(s.substr(colon + 1), minute))
        return std::nullopt;
    if (hour > max_hour || minute > 59) return std::nullopt;
    return hour * 60 + minute;
}

// In the result `minutes` is an offset for a sun time and the minute of the day otherwise:
// "sunset-0:30" gives SUNSET with -30, "18:30" gives NONE with 1110. A word that starts with a sun
// name but goes on wrongly is refused at once and not tried as a clock time.
std::optional<TimeSpec> time_of(std::string_view word) {
    const std::string w = lower(word);
    for (const auto& [name, sun] : {std::pair{"sunrise", Sun::SUNRISE}, {"sunset", Sun::SUNSET}}) {
        const std::string_view n = name;
        if (w.compare(0, n.size(), n) != 0) continue;
        const std::string_view rest = std::string_view(w).substr(n.size());
        if (rest.empty()) return TimeSpec{sun, 0};
        if (rest[0] != '+' && rest[0] != '-') return std::nullopt;
        const auto offset = clock_of(rest.substr(1), 23);
        if (!offset) return std::nullopt;
        return TimeSpec{sun, rest[0] == '-' ? -*offset : *offset};
    }
    const auto minutes = clock_of(word, 23);
    if (!minutes) return std::nullopt;
    return TimeSpec{Sun::NONE, *minutes};
}

// START-END of a window: the first split at a '-' where both sides are times (an offset's own
// '-' stays with its sun time: sunset-0:30-23:00).
std::optional<std::pair<TimeSpec, TimeSpec>> window_of(std::string_view word) {
    // For sunset-0:30-23:00 the first dash leaves "0:30-23:00" on the right, which is no time, so
    // the search goes on to the second dash and finds sunset-0:30 and 23:00.
    for (std::size_t dash = word.find('-'); dash != std::string_view::npos;
         dash = word.find('-', dash + 1)) {
        const auto start = time_of(word.substr(0, dash));
        const auto end = time_of(word.substr(dash + 1));
        if (start && end) return std::pair{*start, *end};
    }
    return std::nullopt;
}

// FNV-1a over the line's words, so the seed does not change with blanks or the line's place.
std::uint64_t seed_of(const std::vector<Token>& tokens) {
    // Words are lowered first, so capitals do not change the seed, and comments never reach it. A
    // written slot number is one of the words, so a new slot means new draws. Two identical lines
    // without slots share a seed and draw the same minute.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const Token& t : tokens) {
        for (char c : lower(t.text)) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ull;
        }
        // The blank closes each word; without it "ab c" and "a bc" would hash alike.
        h ^= ' ';
        h *= 0x100000001b3ull;
    }
    return h;
}

// A1,2 or A1-4,9, as every tool reads it; `why` says what is wrong with a word of that form.
std::optional<Target> target_of(std::string_view word, std::string& why) {
    // A lone housecode letter is caught before PARSE_TARGET so that the message can say what is
    // absent.
    if (word.size() == 1 && std::toupper(static_cast<unsigned char>(word[0])) >= 'A' &&
        std::toupper(static_cast<unsigned char>(word[0])) <= 'P') {
        why = "no units after the housecode in " + quoted(word);
        return std::nullopt;
    }
    // The exception becomes a message for this line, so one bad target does not stop the parse of
    // the rest. An empty result with `why` still empty is left for units_and_function to word.
    try {
        return tool::PARSE_TARGET(word);
    } catch (const tool::ToolError& e) {
        why = e.what();
        return std::nullopt;
    }
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

bool one_day_mode(std::uint16_t mode) {
    return mode == MODE_TODAY || mode == MODE_TOMORROW;
}

// Reads one line from left to right, by way of an index that only moves forward, so an object
// serves for a single parse. The first failure ends the line, which therefore gives at most one
// error here. It keeps references to the aliases and the error list, and both must outlive it.
class LineParser {
  public:
    LineParser(int line, std::vector<Token> tokens, const Aliases& aliases,
               std::vector<Error>& errors)
        : line_(line), tokens_(std::move(tokens)), aliases_(aliases), errors_(errors) {}

    // The entry, or none after an error has been added.
    std::optional<Entry> parse() {
        Entry entry;
        entry.line = line_;
        int slot = 0;
        // A leading digit commits the word to being a slot, so "12x" is reported as a bad slot and
        // not as an unknown mode.
        if (!at_end() && std::isdigit(static_cast<unsigned char>(peek()[0]))) {
            if (!number_of(peek(), slot) || slot >= EVENT_SLOTS)
                return fail("slot " + quoted(peek()) + " is not a number 0 to 127");
            entry.slot = slot;
            entry.slot_written = true;
            next();
        }
        if (at_end()) return fail("expected a mode (normal, security, today, tomorrow, raw)");
        if (lower(peek()) == "raw") {
            next();
            return raw(entry);
        }
        const auto mode = tool::READ_MODE(peek());
        if (!mode)
            return fail("unknown mode " + quoted(peek()) +
                        " (normal, security, today, tomorrow, raw)");
        entry.mode = *mode;
        next();

        if (at_end()) return fail("expected the days");
        // In today and tomorrow lines the day may be left out: a word that is not days is then not
        // consumed and is read as the time below.
        if (const auto days = tool::READ_DAYS(peek())) {
            if (one_day_mode(entry.mode) && std::popcount(*days) != 1)
                return fail("a " + std::string(tool::MODE_NAME(entry.mode)) +
                            " event runs on one day, not " + quoted(peek()));
            if (*days == 0) return fail("no days in " + quoted(peek()));
            entry.days = *days;
            next();
        } else if (!one_day_mode(entry.mode)) {
            return fail("unknown days " + quoted(peek()) +
                        " (daily, weekdays, weekends, Mon-Fri, Sat,Sun)");
        }

        if (at_end()) return fail("expected a time (HH:MM, sunrise, sunset-0:30)");
        if (lower(peek()) == "random") {
            next();
            if (at_end())
                return fail("expected a window after random (18:30-22:00, sunset+0:10-23:00)");
            const auto window = window_of(peek());
            if (!window)
                return fail("bad window " + quoted(peek()) +
                            " (START-END: 18:30-22:00, sunset+0:10-23:00)");
            // Equal ends pass, as a window of one minute. If either end is a sun time the order
            // depends on the date, and RESOLVE_SCHEDULE checks it.
            if (window->first.sun == Sun::NONE && window->second.sun == Sun::NONE &&
                window->second.minutes < window->first.minutes)
                return fail("the window " + quoted(peek()) + " ends before it starts");
            entry.time = window->first;
            entry.window_end = window->second;
            // Hashes the whole line, including the units and function not yet read, so lines that
            // differ only there draw different times.
            entry.window_seed = seed_of(tokens_);
            // Must be taken before next(), since column() reports the current token. It points at
            // the window itself, not at "random".
            entry.time_column = column();
            next();
            return units_and_function(entry);
        }
        const auto time = time_of(peek());
        if (!time)
            return fail(std::string(one_day_mode(entry.mode) && !entry.days ? "bad day or time "
                                                                            : "bad time ") +
                        quoted(peek()) + " (HH:MM, sunrise, sunset+H:MM)");
        entry.time = *time;
        entry.time_column = column();
        next();
        return units_and_function(entry);
    }

  private:
    std::optional<Entry> units_and_function(Entry& entry) {
        if (at_end()) return fail("expected the units (A1,2 or an alias)");
        // Aliases are tried before housecodes, so an alias spelled like a target wins over it.
        if (const auto alias = aliases_.find(peek()); alias != aliases_.end()) {
            entry.target = alias->second;
            entry.alias = alias->first;
        } else {
            std::string why;
            const auto target = target_of(peek(), why);
            if (!target) {
                if (!why.empty()) return fail(why);
                // A word shaped like a name is probably an alias absent from the config, so it
                // gets its own message; other words are reported as bad units.
                if (is_identifier(peek()))
                    return fail("alias " + quoted(peek()) + " is not defined in the config");
                return fail("bad units " + quoted(peek()) + " (A1,2 or an alias)");
            }
            entry.target = *target;
        }
        next();

        if (at_end()) return fail("expected a function (on, off, dim LEVEL)");
        const auto function = tool::READ_FUNCTION(peek());
        if (!function) return fail("unknown function " + quoted(peek()) + " (on, off, dim LEVEL)");
        entry.function = *function;
        // Dim is the one function that takes a level. After any other, a number is left over and
        // is refused by the end-of-line check below.
        if (entry.function == FUNCTION_DIM) {
            next();
            if (at_end()) return fail("expected a dim level 0 to 15 after dim");
            if (!number_of(peek(), entry.level) || entry.level > LEVEL_DIMMEST)
                return fail("dim level " + quoted(peek()) + " is not a number 0 to 15");
        }
        next();
        if (!at_end()) return fail("unexpected " + quoted(peek()) + " after the function");
        return entry;
    }

    std::optional<Entry> raw(Entry& entry) {
        entry.raw = true;
        // Points at the mode, the first field, because parse() has already stepped past "raw";
        // CHECK_FOR_DEVICE reports its errors at this column.
        entry.raw_column = column();
        for (int i = 0; i < EVENT_BYTES; ++i) {
            int value = 0;
            if (at_end())
                return fail("a raw line holds eight hex fields, this one " + std::to_string(i));
            // Four hex digits reach at most FFFF, so the cast to 16 bits loses nothing. A "0x"
            // prefix is refused, as std::from_chars does not read it.
            if (peek().size() > 4 || !number_of(peek(), value, 16))
                return fail("raw field " + quoted(peek()) + " is not hex 0 to FFFF");
            entry.fields[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(value);
            // Refuses exactly 00FF. A mode such as 01FF passes, since a file may hold such a
            // record, and CHECK_FOR_DEVICE stops it later.
            if (i == 0 && value == VACANT_ELEMENT)
                return fail("a raw mode 00FF is a vacant slot: leave the slot out");
            next();
        }
        if (!at_end()) return fail("unexpected " + quoted(peek()) + " after eight raw fields");
        return entry;
    }

    bool at_end() const { return index_ >= tokens_.size(); }
    std::string_view peek() const { return at_end() ? std::string_view{} : tokens_[index_].text; }
    // Past the last word it gives the column just after that word, where the absent one was
    // expected: a line holding only "5" reports column 2.
    int column() const {
        if (!at_end()) return tokens_[index_].column;
        if (tokens_.empty()) return 1;
        return tokens_.back().column + static_cast<int>(tokens_.back().text.size());
    }
    void next() { ++index_; }
    // Reports at the current token, so it has to be called before next() moves past the word at
    // fault. The nullopt converts to whatever optional the caller returns.
    std::nullopt_t fail(std::string message) {
        errors_.push_back({line_, column(), std::move(message)});
        return std::nullopt;
    }

    int line_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    const Aliases& aliases_;
    std::vector<Error>& errors_;
};

// Adds a blank even when the word fills or exceeds the width, so a long alias pushes the columns
// out but never runs into the next word.
std::string padded(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s + ' ';
}

} // namespace

Parsed PARSE_SCHEDULE(std::string_view text, const Aliases& aliases) {
    Parsed parsed;
    int line_number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++line_number;
        auto tokens = tokens_of(text.substr(start, end - start));
        // Without a final newline this goes one past the end of the text, which the loop condition
        // allows for. Skipped lines have been counted by now, so line numbers match the file.
        start = end + 1;
        if (tokens.empty()) continue;
        LineParser parser(line_number, std::move(tokens), aliases, parsed.errors);
        if (auto entry = parser.parse()) parsed.schedule.entries.push_back(std::move(*entry));
    }

    // Slots: those written first, then the lowest free ones in file order.
    std::array<int, EVENT_SLOTS> taken_by{};
    for (const Entry& entry : parsed.schedule.entries) {
        if (!entry.slot) continue;
        // Holds the line that owns the slot, with 0 for free, which works because lines count from
        // 1. On a duplicate the first line stays the owner, so a third use also names the first.
        int& owner = taken_by[static_cast<std::size_t>(*entry.slot)];
        if (owner != 0)
            parsed.errors.push_back({entry.line, 1,
                                     "slot " + std::to_string(*entry.slot) +
                                         " is used twice (also on line " + std::to_string(owner) +
                                         ")"});
        else
            owner = entry.line;
    }
    // Never moves back, as no slot is given up during the loop. Three entries with slots none, 0,
    // none come out as 1, 0 and 2.
    int free = 0;
    int count = 0;
    for (Entry& entry : parsed.schedule.entries) {
        // Fires once, at entry 129, however many follow.
        if (++count == EVENT_SLOTS + 1)
            parsed.errors.push_back(
                {entry.line, 1, "more than 128 events: the interface holds 128"});
        if (entry.slot) continue;
        while (free < EVENT_SLOTS && taken_by[static_cast<std::size_t>(free)] != 0) ++free;
        // Entries that find no free slot keep none; they occur only beyond the limit reported
        // above.
        if (free == EVENT_SLOTS) continue;
        entry.slot = free;
        taken_by[static_cast<std::size_t>(free)] = entry.line;
    }
    // Slot errors were added after all the line errors, so sorting puts them back in file order. A
    // stable sort keeps errors of one line in the order they were found.
    std::stable_sort(parsed.errors.begin(), parsed.errors.end(),
                     [](const Error& a, const Error& b) { return a.line < b.line; });
    return parsed;
}

std::string FORMAT_ERROR(std::string_view file, const Error& error) {
    return std::string(file) + ":" + std::to_string(error.line) + ":" +
           std::to_string(error.column) + ": " + error.message;
}

std::string TIME_WORD(const TimeSpec& time) {
    char text[24];
    // The sign is split off because -30 / 60 is 0 and would lose it; "sunset-0:30" gets its '-'
    // from the format below. Taking hours modulo 100 keeps the text within the buffer.
    const int m = time.minutes < 0 ? -time.minutes : time.minutes;
    if (time.sun == Sun::NONE) {
        std::snprintf(text, sizeof text, "%02d:%02d", m / 60 % 100, m % 60);
        return text;
    }
    std::string word = time.sun == Sun::SUNRISE ? "sunrise" : "sunset";
    if (time.minutes == 0) return word;
    std::snprintf(text, sizeof text, "%c%d:%02d", time.minutes < 0 ? '-' : '+', m / 60 % 100,
                  m % 60);
    return word + text;
}

std::string WHEN_WORD(const Entry& entry) {
    if (!entry.window_end) return TIME_WORD(entry.time);
    // RESOLVE_SCHEDULE cuts the seven characters of "random " off this text for its message, so
    // the prefix cannot change here alone.
    return "random " + TIME_WORD(entry.time) + "-" + TIME_WORD(*entry.window_end);
}

std::string FUNCTION_WORD(std::uint8_t function, int level) {
    const std::string_view name = tool::FUNCTION_NAME(function);
    // A code without a name still gets a readable word, though not one the parser accepts.
    if (name.empty()) return "function " + std::to_string(function);
    return function == FUNCTION_ON || function == FUNCTION_OFF
               ? std::string(name)
               : std::string(name) + " " + std::to_string(level);
}

// The entry's own days win over `days`, which serves today and tomorrow entries without a written
// day. Minutes must already be inside the day: 1110 gives hour 18 and minute 30. Functions other
// than dim are stored with level 0, whatever the entry holds.
TIMER_EVENT EVENT_OF_ENTRY(const Entry& entry, int minutes_of_day, std::uint8_t days) {
    if (entry.raw) return TIMER_EVENT::of_fields(entry.fields);
    const int level = entry.function == FUNCTION_DIM ? entry.level : 0;
    return {entry.mode,
            entry.days.value_or(days),
            static_cast<std::uint16_t>(minutes_of_day / 60),
            static_cast<std::uint16_t>(minutes_of_day % 60),
            entry.target.units.units_1_8(),
            entry.target.units.units_9_16(),
            HOUSECODE_CODE_OF(entry.target.housecode),
            LEVEL_FUNCTION_OF(level, entry.function)};
}

Entry ENTRY_OF_EVENT(int slot, const TIMER_EVENT& event) {
    Entry words;
    words.slot = slot;
    words.slot_written = true;
    const auto f = event.fields();
    // The casts below keep just the low byte, so a field above FF would look like a valid one.
    // This test sends such records to the raw form.
    const bool bytes = std::all_of(f.begin(), f.end(), [](std::uint16_t v) { return v <= 0xFF; });
    const auto code = HOUSECODE_OF_CODE(static_cast<std::uint8_t>(event.HOUSECODE_CODE & 0xFF));
    const std::optional<std::uint16_t> mode =
        tool::MODE_NAME(event.MODE).empty() ? std::nullopt : std::optional(event.MODE);
    const std::uint8_t function = FUNCTION_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION));
    const int days_set = std::popcount(static_cast<unsigned>(event.DAYS));
    // Every condition here is one the text form needs: a record with no days, no units, hour 24 or
    // two days in a today event has no line that would parse.
    if (bytes && code && mode && event.DAYS <= EVERY_DAY && days_set > 0 &&
        (!one_day_mode(*mode) || days_set == 1) && event.HOUR < 24 && event.MINUTE < 60 &&
        (event.UNITS_1_8 | event.UNITS_9_16) != 0 &&
        (function == FUNCTION_ON || function == FUNCTION_OFF || function == FUNCTION_DIM)) {
        words.mode = *mode;
        words.days = static_cast<std::uint8_t>(event.DAYS);
        words.time = {Sun::NONE, event.HOUR * 60 + event.MINUTE};
        words.target = {*code, UnitSet::of_bytes(static_cast<std::uint8_t>(event.UNITS_1_8),
                                                 static_cast<std::uint8_t>(event.UNITS_9_16))};
        words.function = function;
        words.level = LEVEL_OF(static_cast<std::uint8_t>(event.LEVEL_FUNCTION));
        // On and off carry level 0 in words; anything else in the high nibble needs the raw form.
        if (EVENT_OF_ENTRY(words, words.time.minutes, *words.days) == event) return words;
    }
    // Starts from a new entry, so nothing half filled in `words` carries over. The mode is copied
    // as well as the fields, for code that reads it from the entry.
    Entry raw;
    raw.slot = slot;
    raw.slot_written = true;
    raw.raw = true;
    raw.fields = f;
    raw.mode = event.MODE;
    return raw;
}

// Uses the same widths as FORMAT_LINE, and "# slot " is seven characters like its "%6d ", so the
// two must change together. The leading '#' makes the parser skip the line.
std::string HEADING_LINE() {
    return "# slot " + padded("mode", 9) + padded("days", 15) + padded("time", 13) +
           padded("units", 12) + "function";
}

std::string FORMAT_LINE(const Entry& entry, std::string_view comment) {
    char slot[16];
    // An entry without a slot prints as 0, so slots should be assigned before lines are written.
    std::snprintf(slot, sizeof slot, "%6d ", entry.slot.value_or(0));
    std::string line = slot;
    if (entry.raw) {
        line += padded("raw", 9);
        for (std::size_t i = 0; i < entry.fields.size(); ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, i ? " %04X" : "%04X", entry.fields[i]);
            line += hex;
        }
    } else {
        line += padded(std::string(tool::MODE_NAME(entry.mode)), 9);
        // Unwritten days leave the column blank, which reads back correctly, since the parser
        // takes the next word of a today or tomorrow line as its time.
        line += padded(entry.days ? tool::DAYS_TEXT(*entry.days) : "", 15);
        line += padded(WHEN_WORD(entry), 13);
        // A line written with an alias can be read back only where the config defines that alias.
        line += padded(entry.alias.empty()
                           ? tool::TARGET_TEXT(entry.target.housecode, entry.target.units)
                           : entry.alias,
                       12);
        line += FUNCTION_WORD(entry.function, entry.level);
    }
    // The comment must not contain a newline, as the rest of it would be parsed as a schedule
    // line.
    if (!comment.empty()) line += "  # " + std::string(comment);
    return line;
}

} // namespace halvo::schedule
