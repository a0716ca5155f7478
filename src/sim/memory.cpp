/*
 * Converts a DeviceMemory to text and back, and maps housecode bytes to letters and indexes.
 * serialize_memory writes a header line and then keyword lines, leaving out events and modules
 * that still hold their default values. deserialize_memory cuts the text into lines and words and
 * passes each non-blank line after the header to parse_line, which fills a scratch DeviceMemory.
 * The caller's memory is replaced only once the whole text has been accepted. Omitted entries come
 * back as defaults, so reading has to start from a fresh object.
 */
#include "sim/memory.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace halvo::sim {

namespace {

// The device's own table, kept apart from the program's so that a wrong entry on one side shows
// up as a mismatch instead of agreeing with itself.
constexpr std::array<std::uint8_t, HOUSECODES> CODES = {
    0x60, 0xE0, 0x20, 0xA0, 0x10, 0x90, 0x50, 0xD0, 0x70, 0xF0, 0x30, 0xB0, 0x00, 0x80, 0x40, 0xC0};
constexpr const char* DAY_NAMES[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view HEADER = "cp290-sim memory 1";

// Zero-padded, because parse_byte_hex takes exactly two characters: 6 becomes "06". The mask keeps
// the result to two digits, which with the terminator fit the buffer.
std::string hex2(unsigned value) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02x", value & 0xFFu);
    return buffer;
}

// The words are views into the caller's text and hold only while that text lives. Runs of spaces
// count as one separator; a tab is part of a word.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The whole word must be the number: "12x" stops before the end and is refused, as is an empty
// word. After a refusal value may already have changed, so callers must not use it.
template <typename T> bool parse_number(std::string_view word, T& value, int base = 10) {
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, value, base);
    return ec == std::errc() && ptr == end;
}

bool parse_byte_hex(std::string_view word, std::uint8_t& value) {
    unsigned number = 0;
    if (word.size() != 2 || !parse_number(word, number, 16)) return false;
    value = static_cast<std::uint8_t>(number);
    return true;
}

int parse_day(std::string_view word) {
    for (int d = 0; d < 7; ++d)
        if (word == DAY_NAMES[d]) return d;
    return -1;
}

// "07:05:30" into milliseconds since midnight.
bool parse_time_of_day(std::string_view word, Millis& ms) {
    int h = 0, m = 0, s = 0;
    if (word.size() != 8 || word[2] != ':' || word[5] != ':') return false;
    if (!parse_number(word.substr(0, 2), h) || !parse_number(word.substr(3, 2), m) ||
        !parse_number(word.substr(6, 2), s))
        return false;
    if (h > 23 || m > 59 || s > 59) return false;
    ms = h * HOUR_MS + m * MINUTE_MS + s * SECOND_MS;
    return true;
}

// "A1" to "P16" into a module index.
int parse_module(std::string_view word) {
    if (word.size() < 2) return -1;
    int code = housecode_code(word[0]);
    int unit = 0;
    if (code < 0 || !parse_number(word.substr(1), unit) || unit < 1 || unit > UNITS) return -1;
    // "C2" has letter index 2 and unit 2, so it gives 2 * 16 + 2 - 1 = 33.
    return housecode_index(static_cast<std::uint8_t>(code)) * UNITS + unit - 1;
}

// Needs at least one word in w. A known key with the wrong number of words falls through to
// "unknown line". Facts are stored as they are met, so a repeated line overrides the earlier one.
bool parse_line(std::vector<std::string_view> const& w, DeviceMemory& m, std::int64_t& saved_at,
                std::string& why) {
    const std::string_view key = w[0];
    if (key == "saved" && w.size() == 2) {
        if (parse_number(w[1], saved_at)) return true;
        why = "bad time";
    } else if (key == "status" && w.size() == 2) {
        if (w[1] == "0" || w[1] == "1") {
            m.has_data = w[1] == "1";
            return true;
        }
        why = "status must be 0 or 1";
    } else if (key == "base" && w.size() == 2) {
        if (parse_byte_hex(w[1], m.base_housecode)) return true;
        why = "bad housecode code";
    } else if (key == "clock" && w.size() == 3) {
        int day = parse_day(w[1]);
        Millis of_day = 0;
        if (day >= 0 && parse_time_of_day(w[2], of_day)) {
            // "Wed 07:05:30" is day 2, so 172,800,000 + 25,530,000 = 198,330,000 ms since Monday
            // 00:00.
            m.clock_ms = day * DAY_MS + of_day;
            return true;
        }
        why = "bad clock";
    } else if (key == "event" && w.size() == 10) {
        int place = 0;
        std::uint8_t bytes[8];
        bool ok = parse_number(w[1], place) && place >= 0 && place < EVENT_PLACES;
        // Stops at the first bad byte; the record is built only when the place and the eight bytes
        // have parsed, so bytes is never read half filled.
        for (int i = 0; ok && i < 8; ++i) ok = parse_byte_hex(w[2 + i], bytes[i]);
        if (ok) {
            m.events[place] = EventRecord::from_bytes(bytes);
            return true;
        }
        why = "bad event";
    } else if (key == "module" && w.size() == 4) {
        int index = parse_module(w[1]);
        int level = 0;
        if (index >= 0 && (w[2] == "on" || w[2] == "off") && parse_number(w[3], level) &&
            level >= 0 && level <= 15) {
            m.modules[index] = Module{w[2] == "on", static_cast<std::uint8_t>(level)};
            return true;
        }
        why = "bad module";
    } else {
        why = "unknown line";
    }
    return false;
}

} // namespace

std::array<std::uint8_t, 8> EventRecord::bytes() const {
    return {mode, days, hour, minute, units_1_8, units_9_16, housecode, level_function};
}

// Takes the fields in the order bytes() lists them; changing one without the other would scramble
// saved events. The pointer must have eight readable bytes.
EventRecord EventRecord::from_bytes(const std::uint8_t* b) {
    return EventRecord{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]};
}

char housecode_letter(std::uint8_t code) {
    return static_cast<char>('A' + housecode_index(code));
}

// Compares the high nibble alone, so a level or function in the low nibble does no harm: 0x65 is
// found as 0x60, index 0.
int housecode_index(std::uint8_t code) {
    for (int i = 0; i < HOUSECODES; ++i)
        if (CODES[i] == (code & 0xF0)) return i;
    return 0; // not reached: the table holds every high nibble
}

// Returns int because 0x00 is a real code, that of M, and failure needs a value outside the byte
// range. Lowercase letters are refused.
int housecode_code(char letter) {
    if (letter < 'A' || letter > 'P') return -1;
    return CODES[letter - 'A'];
}

const char* day_name(int day) {
    // The second modulo brings negative days into range: -1 becomes 6, "Sun".
    return DAY_NAMES[((day % 7) + 7) % 7];
}

std::string serialize_memory(const DeviceMemory& m, std::int64_t saved_at) {
    std::string text(HEADER);
    text += "\nsaved " + std::to_string(saved_at);
    text += "\nstatus " + std::string(m.has_data ? "1" : "0");
    text += "\nbase " + hex2(m.base_housecode);
    // Brings a negative or overlong clock into one week, so that the day is 0 to 6 and the time
    // fields are not negative.
    const Millis clock = ((m.clock_ms % WEEK_MS) + WEEK_MS) % WEEK_MS;
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(clock % DAY_MS / HOUR_MS),
                  static_cast<int>(clock % HOUR_MS / MINUTE_MS),
                  static_cast<int>(clock % MINUTE_MS / SECOND_MS));
    text += "\nclock " + std::string(day_name(static_cast<int>(clock / DAY_MS))) + " " + time;
    for (int n = 0; n < EVENT_PLACES; ++n) {
        // Compares the whole record, not vacant(): a vacant place with leftover bytes is still
        // written, so it reads back unchanged.
        if (m.events[n] == EventRecord{}) continue;
        text += "\nevent " + std::to_string(n);
        for (std::uint8_t b : m.events[n].bytes()) text += " " + hex2(b);
    }
    for (int i = 0; i < HOUSECODES * UNITS; ++i) {
        if (m.modules[i] == Module{}) continue;
        text += "\nmodule ";
        // Reverses parse_module's index: 33 gives 'A' + 2 and 33 % 16 + 1, so "C2".
        text += static_cast<char>('A' + i / UNITS);
        text += std::to_string(i % UNITS + 1);
        text += m.modules[i].on ? " on " : " off ";
        text += std::to_string(m.modules[i].level);
    }
    text += "\n";
    return text;
}

bool deserialize_memory(std::string_view text, DeviceMemory& memory, std::int64_t& saved_at,
                        std::string& error) {
    DeviceMemory m;
    std::int64_t when = 0;
    int line_number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack its newline; pos then ends up past the text and the loop stops.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        // Dropped before the header comparison, which is exact, so that text with CRLF line ends
        // is accepted too.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line_number == 1) {
            if (line != HEADER) {
                error = "line 1: not a cp290-sim memory file";
                return false;
            }
            continue;
        }
        const std::vector<std::string_view> words = split_words(line);
        if (words.empty()) continue;
        std::string why;
        if (!parse_line(words, m, when, why)) {
            error = "line " + std::to_string(line_number) + ": " + why;
            return false;
        }
    }
    // Only empty text gets here without having met the header check.
    if (line_number == 0) {
        error = "line 1: not a cp290-sim memory file";
        return false;
    }
    // Both outputs are assigned after the last possible failure, so a refused text changes
    // neither.
    memory = m;
    saved_at = when;
    return true;
}

} // namespace halvo::sim
