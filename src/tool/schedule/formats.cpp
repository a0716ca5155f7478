/*
 * Converts between an event table and its written forms: schedule text, CSV, JSON and the X10
 * event file. The text and CSV writers first turn the table into schedule entries and then word
 * those. The CSV and JSON readers go the other way, building schedule lines for the schedule
 * parser, so that one set of rules decides what is valid; records given as raw fields in JSON skip
 * that step. A reader sets the caller's table only when it found no error.
 */
#include "tool/schedule/formats.h"

#include "protocol/event_file_bytes.h"
#include "tool/client/event_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace halvo::schedule {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
    // be negative, hence the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    // Only `s` is lowered, so `tail` must be given in lower case: WEEK.X10 matches ".x10". The
    // size test comes first because the subtraction would wrap for a shorter name.
    return s.size() >= tail.size() && lower(s.substr(s.size() - tail.size())) == tail;
}

// Quotes a field only when it has to be: Mon,Fri is wrapped in quotes, and a quote inside a field
// is doubled, so that csv_fields gets the same text back.
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The fields of one CSV line; false when a quote is left open.
bool csv_fields(std::string_view line, std::vector<std::string>& fields) {
    // Starting with one empty field keeps `fields.back()` valid from the first character on. A
    // line such as a,,b gives three fields, the middle one empty.
    fields.assign(1, "");
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Two quotes in a row inside a quoted field stand for one. The second is skipped, or
            // it would be taken for the closing quote.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            // Carriage returns outside quotes are dropped, so files with CRLF line ends read like
            // those with plain LF.
            fields.back() += c;
        }
    }
    return !quoted;
}

// The reader takes the columns by position, so the order here, the rows CSV_OF_TABLE writes and
// the count of 8 in TABLE_OF_CSV must change together.
constexpr std::string_view CSV_HEADER = "slot,mode,days,time,units,function,level,raw";

} // namespace

// Looks at the ending alone, in any letter case, and cannot fail: whatever it does not know is
// schedule text.
Format FORMAT_OF_NAME(std::string_view name) {
    if (ends_with(name, ".x10")) return Format::X10;
    if (ends_with(name, ".csv")) return Format::CSV;
    if (ends_with(name, ".json")) return Format::JSON;
    return Format::TEXT;
}

// Matches the exact lower-case word. X10 has no word here, so export cannot be asked to print that
// binary format.
std::optional<Format> FORMAT_OF_WORD(std::string_view word) {
    if (word == "text") return Format::TEXT;
    if (word == "csv") return Format::CSV;
    if (word == "json") return Format::JSON;
    return std::nullopt;
}

std::string TEXT_OF_TABLE(const EventTable& table) {
    std::string out = HEADING_LINE() + "\n";
    for (const Entry& entry : SCHEDULE_OF_TABLE(table).entries) out += FORMAT_LINE(entry) + "\n";
    return out;
}

std::string TEXT_OF_RESOLUTION(const Resolution& resolution, const When& when) {
    std::string out = "# resolved for " + DATE_WORD(when.date) + "\n" + HEADING_LINE() + "\n";
    std::vector<const Resolved*> by_slot;
    // Pointers are sorted in place of the events, which leaves the caller's resolution in its own
    // order and copies no entries.
    for (const Resolved& r : resolution.events) by_slot.push_back(&r);
    std::stable_sort(by_slot.begin(), by_slot.end(), [](const Resolved* a, const Resolved* b) {
        return a->entry.slot.value_or(0) < b->entry.slot.value_or(0);
    });
    for (const Resolved* r : by_slot) {
        // A copy, so the line can take the resolved values while `r->entry` keeps the written ones
        // for the comment.
        Entry line = r->entry;
        std::string comment;
        if (!line.raw) {
            line.time = {Sun::NONE, r->minutes};
            line.window_end.reset();
            // The written time goes into the comment only when the resolved one differs from it or
            // came from a window; a plain clock time needs none.
            if (line.time != r->entry.time || r->entry.window_end) comment = WHEN_WORD(r->entry);
            // An entry without days is one for today or tomorrow. The resolved day is printed in
            // its place, and the mode's name joins the comment.
            if (!line.days) {
                line.days = r->days;
                comment += (comment.empty() ? "" : ", ") + std::string(tool::MODE_NAME(line.mode));
            }
        }
        out += FORMAT_LINE(line, comment) + "\n";
    }
    return out;
}

std::string CSV_OF_TABLE(const EventTable& table) {
    std::string out = std::string(CSV_HEADER) + "\n";
    for (const Entry& e : SCHEDULE_OF_TABLE(table).entries) {
        std::string line = std::to_string(*e.slot) + ",";
        if (e.raw) {
            // A raw row leaves the five columns from days to level empty, so the eight fields land
            // in the eighth column as four-digit hex, such as 001F, with spaces between.
            std::string raw;
            for (std::uint16_t f : e.fields) {
                char hex[8];
                std::snprintf(hex, sizeof hex, raw.empty() ? "%04X" : " %04X", f);
                raw += hex;
            }
            line += "raw,,,,,," + raw;
        } else {
            // Only a dim fills the level column. The last comma opens the raw column, left empty
            // here, so that this row has 8 fields too.
            line += std::string(tool::MODE_NAME(e.mode)) + "," +
                    csv_field(tool::DAYS_TEXT(*e.days)) + "," + TIME_WORD(e.time) + "," +
                    csv_field(tool::TARGET_TEXT(e.target.housecode, e.target.units)) + "," +
                    (e.function == FUNCTION_DIM ? "dim," + std::to_string(e.level)
                                                : FUNCTION_WORD(e.function, 0) + ",") +
                    ",";
        }
        out += line + "\n";
    }
    return out;
}

bool TABLE_OF_CSV(std::string_view text, EventTable& table, std::vector<Error>& errors) {
    // Each row becomes the schedule line it stands for, so the rows obey the same words.
    std::string lines;
    std::vector<int> row_line;
    int line_number = 0;
    std::size_t start = 0;
    std::vector<std::string> f;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view row = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (row.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        if (!csv_fields(row, f)) {
            errors.push_back({line_number, 1, "a quote is not closed"});
            continue;
        }
        // The header is optional and is looked for on the first line only.
        if (line_number == 1 && f.size() > 0 && f[0] == "slot") continue;
        if (f.size() != 8) {
            errors.push_back({line_number, 1,
                              "a row holds 8 fields (" + std::string(CSV_HEADER) + "), this one " +
                                  std::to_string(f.size())});
            continue;
        }
        bool clean = true;
        // A '#' would start a comment in the built schedule line and silently cut off the rest of
        // the row, so such a row is refused.
        for (const std::string& field : f)
            if (field.find_first_of("#\n") != std::string::npos) clean = false;
        if (!clean) {
            errors.push_back({line_number, 1, "a field holds '#'"});
            continue;
        }
        std::string line = f[0] + " " + f[1] + " ";
        line +=
            lower(f[1]) == "raw" ? f[7] : f[2] + " " + f[3] + " " + f[4] + " " + f[5] + " " + f[6];
        lines += line + "\n";
        row_line.push_back(line_number);
    }
    Parsed parsed = PARSE_SCHEDULE(lines, {});
    for (Error e : parsed.errors) {
        // Columns of the built line mean nothing in the CSV file, so the error points at the start
        // of its row.
        e.line = row_line[static_cast<std::size_t>(e.line - 1)];
        e.column = 1;
        errors.push_back(std::move(e));
    }
    // In a schedule a line may leave its slot out, but a row stands for one record of a table and
    // has to say where it belongs.
    for (const Entry& e : parsed.schedule.entries)
        if (!e.slot_written)
            errors.push_back(
                {row_line[static_cast<std::size_t>(e.line - 1)], 1, "a row needs its slot"});
    std::stable_sort(errors.begin(), errors.end(),
                     [](const Error& a, const Error& b) { return a.line < b.line; });
    if (!errors.empty()) return false;
    When none{std::chrono::year_month_day{}, std::nullopt, [](std::int64_t) { return 0; }};
    Resolution resolution = RESOLVE_SCHEDULE(parsed.schedule, none);
    for (Error e : resolution.errors) {
        e.line = row_line[static_cast<std::size_t>(e.line - 1)];
        errors.push_back(std::move(e));
    }
    if (!errors.empty()) return false;
    table = resolution.table;
    return true;
}

bool TABLE_OF_JSON(std::string_view text, EventTable& table, std::vector<Error>& errors) {
    // With exceptions turned off, text that is not JSON comes back as a discarded value, which the
    // next test catches.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
        errors.push_back({1, 1, "not a JSON array of events"});
        return false;
    }
    EventTable out = VACANT_TABLE();
    std::array<bool, EVENT_SLOTS> seen{};
    int index = 0;
    for (const auto& event : doc) {
        ++index;
        // Parsed values carry no line numbers, so an error names the event by its place in the
        // array, counted from 1.
        auto fail = [&](const std::string& what) {
            errors.push_back({1, 1, "event " + std::to_string(index) + ": " + what});
        };
        // A missing key or a wrong type throws. Catching it inside the loop lets the remaining
        // events be checked and reported as well.
        try {
            const int slot = event.at("slot").get<int>();
            if (slot < 0 || slot >= EVENT_SLOTS) {
                fail("slot is 0 to 127");
                continue;
            }
            if (seen[static_cast<std::size_t>(slot)]) {
                fail("slot " + std::to_string(slot) + " is used twice");
                continue;
            }
            // Marked before the record is checked, so a second use of the slot is reported even
            // when the first event turns out bad.
            seen[static_cast<std::size_t>(slot)] = true;
            TIMER_EVENT record{};
            if (event.contains("raw")) {
                const auto fields = event.at("raw").get<std::vector<int>>();
                // The size is tested first, because the last condition reads `fields[0]`. That
                // value is refused there since it would mark the slot as vacant.
                if (fields.size() != EVENT_BYTES ||
                    std::any_of(fields.begin(), fields.end(),
                                [](int v) { return v < 0 || v > 0xFFFF; }) ||
                    fields[0] == VACANT_ELEMENT) {
                    fail("raw is eight fields 0 to 65535, the first not 255");
                    continue;
                }
                std::array<std::uint16_t, EVENT_BYTES> f{};
                for (std::size_t i = 0; i < f.size(); ++i)
                    f[i] = static_cast<std::uint16_t>(fields[i]);
                record = TIMER_EVENT::of_fields(f);
            } else {
                // Built as the schedule line it stands for, so JSON obeys the same words.
                std::string days;
                for (const auto& day : event.at("days"))
                    days += (days.empty() ? "" : ",") + day.get<std::string>();
                std::string units;
                for (const auto& unit : event.at("units"))
                    units += (units.empty() ? "" : ",") + std::to_string(unit.get<int>());
                char time[16];
                std::snprintf(time, sizeof time, "%02d:%02d", event.at("hour").get<int>() % 100,
                              event.at("minute").get<int>() % 100);
                std::string line = std::to_string(slot) + " " +
                                   event.at("mode").get<std::string>() + " " + days + " " + time +
                                   " " + event.at("housecode").get<std::string>() + units + " " +
                                   event.at("function").get<std::string>();
                if (event.contains("level"))
                    line += " " + std::to_string(event.at("level").get<int>());
                // Tested on the finished line, which covers all its text fields at once. A line
                // break in one of them would otherwise start a second schedule line.
                if (line.find_first_of("#\n") != std::string::npos) {
                    fail("a field holds '#' or a line break");
                    continue;
                }
                Parsed parsed = PARSE_SCHEDULE(line, {});
                if (!parsed.ok() || parsed.schedule.entries.size() != 1) {
                    fail(parsed.ok() ? "not one event" : parsed.errors.front().message);
                    continue;
                }
                const Entry& e = parsed.schedule.entries.front();
                // The 0 for missing days never reaches the table: the test below reports such an
                // event and skips the store.
                record = EVENT_OF_ENTRY(e, e.time.minutes, e.days.value_or(0));
                if (!e.days) {
                    fail("a today or tomorrow event names its one day");
                    continue;
                }
            }
            out[static_cast<std::size_t>(slot)] = record;
        } catch (const nlohmann::json::exception& e) {
            fail(std::string("bad event: ") + e.what());
        }
    }
    if (!errors.empty()) return false;
    table = out;
    return true;
}

bool TABLE_OF_X10(std::span<const std::uint8_t> bytes, EventTable& table,
                  std::vector<Error>& errors) {
    EventTable out = VACANT_TABLE();
    if (const std::string fault = EVENT_FILE_FAULT(bytes, out); !fault.empty()) {
        // Position 0, 0 says that the fault concerns the whole binary file, which has no lines.
        errors.push_back({0, 0, fault});
        return false;
    }
    table = out;
    return true;
}

} // namespace halvo::schedule
