#include "tool/schedule/plot.h"

#include "tool/client/event_text.h"

#include <algorithm>
#include <cstdio>

namespace halvo::schedule {
namespace {

constexpr int LEFT = PLOT_GRID.left;     // the hours' labels
constexpr int TOP = PLOT_GRID.top;       // title and day names
constexpr int COLUMN = PLOT_GRID.column; // one day
constexpr int HOUR = PLOT_GRID.hour;     // one hour
constexpr double ROW = 14;               // one stacked label
constexpr double LABEL_SIZE = 10;        // an event's label
constexpr double TEXT_SIZE = 11;         // hours, day names, legend
constexpr double TITLE_SIZE = 16;        // the title
constexpr double LABEL_X = 27;           // a label's start in its day
constexpr double LABEL_ROOM = COLUMN - LABEL_X - 4;
constexpr int WIDTH = LEFT + 7 * COLUMN + 16;
constexpr int GRID_BOTTOM = TOP + 24 * HOUR;
// How far a label may sit from its time: a stacked label at most one row below it, a label that
// sums up a run at most one row from any of its events.
constexpr double LEVEL = ROW;

constexpr std::array<std::string_view, DAYS_IN_WEEK> DAY_TITLES = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

constexpr const char* ON_COLOUR = "#2e7d32";
constexpr const char* OFF_COLOUR = "#c62828";
constexpr const char* DIM_COLOUR = "#f9a825";
constexpr const char* SECURITY_COLOUR = "#7e57c2";

// The length of the UTF-8 sequence at `at` in `text`; 0 when no whole, valid one starts there.
std::size_t sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xC2 && lead < 0xE0)
        length = 2;
    else if (lead >= 0xE0 && lead < 0xF0)
        length = 3;
    else if (lead >= 0xF0 && lead < 0xF5)
        length = 4;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    if (length == 3 && ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0)))
        return 0; // overlong, or a surrogate
    if (length == 4 && ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90)))
        return 0;
    return length;
}

// Text as XML character data: the markup characters escaped, control bytes (not allowed in XML at
// all) dropped and bytes that are no UTF-8 (a file name, an alias) shown as U+FFFD.
std::string escaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequence_length(text, i);
        if (length == 0) {
            out += "\uFFFD";
            ++i;
            continue;
        }
        const char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (length > 1 || static_cast<unsigned char>(c) >= 0x20 || c == '\t')
                out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

// The first `count` characters of `text`.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n)
        at += std::max<std::size_t>(1, sequence_length(text, at));
    return std::string(text.substr(0, std::min(at, text.size())));
}

// `text` cut to fit `room` at `size`, with an ellipsis where it was cut.
std::string fitted(std::string_view text, double room, double size, bool bold = false) {
    if (TEXT_WIDTH(text, size, bold) <= room) return std::string(text);
    for (std::size_t n = TEXT_CHARACTERS(text); n-- > 0;) {
        std::string cut = first_characters(text, n) + "\u2026";
        if (TEXT_WIDTH(cut, size, bold) <= room) return cut;
    }
    return {};
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string clock_text(int minutes) {
    char text[24];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
    return text;
}

// The baseline that centres a line of text at `size` on `centre`.
double baseline(double centre, double size) {
    return centre + (TEXT_ASCENT - TEXT_DESCENT) / 2 * size;
}

// A <text> element; its box is TEXT_WIDTH wide from `x` (or centred on it, or ending at it).
std::string text_element(std::string_view cls, double x, double centre, double size,
                         std::string_view content, std::string_view anchor = "start",
                         bool bold = false) {
    std::string out = "<text class=\"" + std::string(cls) + "\" x=\"" + number(x) + "\" y=\"" +
                      number(baseline(centre, size)) + "\" font-size=\"" + number(size) + "\"";
    if (anchor != "start") out += " text-anchor=\"" + std::string(anchor) + "\"";
    if (bold) out += " font-weight=\"bold\"";
    // Over the grid's lines and the ticks of a run, a label keeps a white edge.
    if (cls == "label" || cls == "summary")
        out += " stroke=\"#ffffff\" stroke-width=\"3\" stroke-opacity=\"0.85\" "
               "paint-order=\"stroke\"";
    return out + ">" + escaped(content) + "</text>";
}

bool is_dim(std::uint8_t function) {
    return function == FUNCTION_DIM || function == FUNCTION_DIM_REPORTED;
}

// The mark of a function at (x, y), its centre; a hollow one for an event that runs once.
std::string mark(std::uint8_t function, double x, double y, bool once) {
    const auto paint = [once](const char* colour) {
        return once ? std::string("fill=\"#ffffff\" stroke=\"") + colour + "\" stroke-width=\"2\""
                    : std::string("fill=\"") + colour + "\"";
    };
    if (function == FUNCTION_ON)
        return "<circle class=\"on\" cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"" +
               (once ? "4.5" : "5") + "\" " + paint(ON_COLOUR) + "/>";
    if (function == FUNCTION_OFF)
        return "<rect class=\"off\" x=\"" + number(x - 4.5) + "\" y=\"" + number(y - 4.5) +
               "\" width=\"9\" height=\"9\" " + paint(OFF_COLOUR) + "/>";
    if (is_dim(function))
        return "<polygon class=\"dim\" points=\"" + number(x) + "," + number(y - 5.5) + " " +
               number(x + 5.5) + "," + number(y + 4.5) + " " + number(x - 5.5) + "," +
               number(y + 4.5) + "\" " + paint(DIM_COLOUR) + "/>";
    return "<circle class=\"other\" cx=\"" + number(x) + "\" cy=\"" + number(y) +
           "\" r=\"4\" fill=\"none\" stroke=\"#555\"/>";
}

// The mark of a run summed up in one label: three bars, as a list.
std::string group_mark(double x, double y) {
    std::string out = "<g class=\"group\">";
    for (int i = -1; i <= 1; ++i)
        out += "<rect x=\"" + number(x - 5) + "\" y=\"" + number(y + i * 3.5 - 1) +
               "\" width=\"10\" height=\"2\" fill=\"#555\"/>";
    return out + "</g>";
}

std::string band(double x, double y, double height) {
    return "<rect class=\"varies\" x=\"" + number(x) + "\" y=\"" + number(y) +
           "\" width=\"6\" height=\"" + number(height) + "\" fill=\"" + SECURITY_COLOUR +
           "\" fill-opacity=\"0.35\"/>";
}

std::string line(std::string_view cls, double x1, double y1, double x2, double y2,
                 std::string_view extra = {}, std::string_view colour = "#888") {
    return "<line class=\"" + std::string(cls) + "\" x1=\"" + number(x1) + "\" y1=\"" + number(y1) +
           "\" x2=\"" + number(x2) + "\" y2=\"" + number(y2) + "\" stroke=\"" +
           std::string(colour) + "\"" + (extra.empty() ? "" : " " + std::string(extra)) + "/>";
}

// What an event is, as the picture draws it.
struct Look {
    std::uint16_t mode = MODE_NORMAL;
    std::uint8_t function = FUNCTION_ON;
    bool once = false;     // today or tomorrow
    bool security = false; // the minute varies
    std::string mode_word; // normal, security, today, tomorrow, raw
};

Look look_of(const Resolved& e) {
    Look look;
    look.mode = e.entry.raw ? e.event.MODE : e.entry.mode;
    look.function = e.entry.raw
                        ? FUNCTION_OF(static_cast<std::uint8_t>(e.event.LEVEL_FUNCTION & 0xFF))
                        : e.entry.function;
    look.once = look.mode == MODE_TODAY || look.mode == MODE_TOMORROW;
    look.security = look.mode == MODE_SECURITY;
    look.mode_word = e.entry.raw ? "raw" : std::string(tool::MODE_NAME(look.mode));
    return look;
}

// What a raw record is known to hold, in words where its fields have them.
struct RawWords {
    std::string units;    // A1,3 or housecode 97
    std::string function; // on, dim 9 or function 6
    std::string mode;     // empty for a mode the words know, else mode 49
};

RawWords raw_words(const TIMER_EVENT& event) {
    RawWords words;
    const std::uint8_t code = static_cast<std::uint8_t>(event.HOUSECODE_CODE & 0xFF);
    const UnitSet units = UnitSet::of_bytes(static_cast<std::uint8_t>(event.UNITS_1_8 & 0xFF),
                                            static_cast<std::uint8_t>(event.UNITS_9_16 & 0xFF));
    if (const auto housecode = HOUSECODE_OF_CODE(code))
        words.units = tool::UNITS_TEXT(units).empty()
                          ? std::string(1, HOUSECODE_CHAR(*housecode)) + " no units"
                          : tool::TARGET_TEXT(*housecode, units);
    else
        words.units = "housecode " + std::to_string(code);
    const std::uint8_t level_function = static_cast<std::uint8_t>(event.LEVEL_FUNCTION & 0xFF);
    const std::uint8_t function = FUNCTION_OF(level_function);
    const std::string_view name = tool::FUNCTION_NAME(function);
    words.function = name.empty()       ? "function " + std::to_string(function)
                     : is_dim(function) ? "dim " + std::to_string(LEVEL_OF(level_function))
                                        : std::string(name);
    if (tool::MODE_NAME(event.MODE).empty()) words.mode = "mode " + std::to_string(event.MODE);
    return words;
}

// An event's label at its time: the time and the function always; a name too long for the day
// loses its end; a sun time says which.
std::string label_of(const Resolved& e, int minutes) {
    std::string head = clock_text(minutes) + " ";
    std::string name;
    std::string tail;
    if (e.entry.raw) {
        const RawWords words = raw_words(e.event);
        head += "raw ";
        name = words.units;
        tail = " " + words.function + (words.mode.empty() ? "" : " " + words.mode);
    } else {
        name = e.entry.alias.empty()
                   ? tool::TARGET_TEXT(e.entry.target.housecode, e.entry.target.units)
                   : e.entry.alias;
        tail = " " + FUNCTION_WORD(e.entry.function, e.entry.level);
        if (e.entry.window_end)
            tail += " " + WHEN_WORD(e.entry);
        else if (e.entry.time.sun != Sun::NONE)
            tail += " \u2600 " + TIME_WORD(e.entry.time);
    }
    const double room = LABEL_ROOM - TEXT_WIDTH(head + tail, LABEL_SIZE);
    const std::string short_name = room > 0 ? fitted(name, room, LABEL_SIZE) : std::string();
    return fitted(head + short_name + tail, LABEL_ROOM, LABEL_SIZE);
}

// The whole of an event, for its tooltip.
std::string description_of(const Resolved& e, int minutes) {
    const Look look = look_of(e);
    std::string text = clock_text(minutes) + " " + look.mode_word + " ";
    if (e.entry.raw) {
        const RawWords words = raw_words(e.event);
        text += words.units + " " + words.function + (words.mode.empty() ? "" : " " + words.mode);
        text += " (fields";
        for (std::uint16_t f : e.event.fields()) {
            char hex[8];
            std::snprintf(hex, sizeof hex, " %04X", f);
            text += hex;
        }
        text += ")";
    } else {
        if (!e.entry.alias.empty()) text += e.entry.alias + " = ";
        text += tool::TARGET_TEXT(e.entry.target.housecode, e.entry.target.units) + " " +
                FUNCTION_WORD(e.entry.function, e.entry.level);
        if (e.entry.window_end)
            text += " (" + WHEN_WORD(e.entry) + ")";
        else if (e.entry.time.sun != Sun::NONE)
            text += " at " + TIME_WORD(e.entry.time);
    }
    return text + ", slot " + std::to_string(e.entry.slot.value_or(-1));
}

struct Placed {
    const Resolved* event;
    int minutes;
    double y; // its time
};

// One label's place in a day, with the events it names.
struct Row {
    double centre = 0;
    std::vector<Placed> events;
};

// A day's events (in time order) into rows: each event its own row, as near below its time as the
// row above allows; one that would sit more than LEVEL below its time joins the row above, which
// then sums up its run. Every event of a row is within LEVEL of the row's centre, and rows are a
// ROW apart.
std::vector<Row> rows_of(const std::vector<Placed>& day) {
    std::vector<Row> rows;
    for (const Placed& p : day) {
        const double at = rows.empty() ? p.y : std::max(p.y, rows.back().centre + ROW);
        if (rows.empty() || at - p.y <= LEVEL)
            rows.push_back({at, {p}});
        else
            rows.back().events.push_back(p);
    }
    return rows;
}

std::string date_text(std::chrono::year_month_day date) {
    const unsigned iso = std::chrono::weekday(std::chrono::sys_days(date)).iso_encoding();
    char text[48];
    std::snprintf(text, sizeof text, "%s %04d-%02u-%02u",
                  std::string(DAY_TITLES[static_cast<std::size_t>(iso - 1)]).c_str(),
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return text;
}

// Why an event has no place in the week: empty when it has one.
std::string not_drawn(const Resolved& e) {
    std::vector<std::string> why;
    if (e.minutes < 0 || e.minutes >= 24 * 60) {
        if (e.event.HOUR > 23) why.push_back("hour " + std::to_string(e.event.HOUR));
        if (e.event.MINUTE > 59) why.push_back("minute " + std::to_string(e.event.MINUTE));
        if (why.empty()) why.push_back("no time of day");
    }
    if ((e.days & EVERY_DAY) == 0) why.push_back("no day");
    std::string text;
    for (const std::string& w : why) text += (text.empty() ? "" : ", ") + w;
    return text;
}

} // namespace

std::size_t TEXT_CHARACTERS(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        i += std::max<std::size_t>(1, sequence_length(utf8, i));
        ++count;
    }
    return count;
}

double TEXT_WIDTH(std::string_view utf8, double font_size, bool bold) {
    double ems = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t length = std::max<std::size_t>(1, sequence_length(utf8, i));
        const char c = utf8[i];
        const auto in = [c](std::string_view set) { return set.find(c) != std::string_view::npos; };
        ems += length > 1 || static_cast<unsigned char>(c) >= 0x80 ? TEXT_WIDE_EM
               : in(" .,:;'!|()[]-ijlftrI")                        ? TEXT_NARROW_EM
               : in("mwMW@%")                                      ? TEXT_WIDE_EM
               : c >= 'A' && c <= 'Z'                              ? TEXT_CAPITAL_EM
                                                                   : TEXT_EM;
        i += length;
    }
    return ems * font_size * (bold ? TEXT_BOLD : 1.0);
}

std::string PLOT_WEEK(const std::vector<Resolved>& events, std::string_view title,
                      std::chrono::year_month_day date) {
    std::string body;
    body += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    body +=
        text_element("title", LEFT, 20, TITLE_SIZE, fitted(title, WIDTH - LEFT - 16, TITLE_SIZE)) +
        "\n";
    for (int d = 0; d < DAYS_IN_WEEK; ++d) {
        const int x = LEFT + d * COLUMN;
        body += "<rect class=\"day\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(TOP) +
                "\" width=\"" + std::to_string(COLUMN) + "\" height=\"" +
                std::to_string(24 * HOUR) + "\" fill=\"" + (d % 2 ? "#f4f6f8" : "#fbfcfd") +
                "\" stroke=\"#c0c4c8\"/>\n";
        body += text_element("day-name", x + COLUMN / 2.0, TOP - 16, TEXT_SIZE,
                             DAY_TITLES[static_cast<std::size_t>(d)], "middle", true) +
                "\n";
    }
    for (int h = 0; h <= 24; ++h) {
        const int y = TOP + h * HOUR;
        body += line("hour-line", LEFT, y, LEFT + 7 * COLUMN, y, {}, "#d4d8dc") + "\n";
        body += text_element("hour", LEFT - 6, y, TEXT_SIZE, clock_text(h * 60), "end") + "\n";
    }

    // Each day's events in time order, then file order.
    std::array<std::vector<Placed>, DAYS_IN_WEEK> days;
    std::vector<const Resolved*> undrawn;
    bool any_sun = false, any_once = false, any_security = false, any_group = false;
    for (const Resolved& e : events) {
        if (!not_drawn(e).empty()) {
            undrawn.push_back(&e);
            continue;
        }
        for (int d = 0; d < DAYS_IN_WEEK; ++d)
            if (e.days & DAY_BIT(static_cast<DAY>(d)))
                days[static_cast<std::size_t>(d)].push_back(
                    {&e, e.minutes, TOP + e.minutes * HOUR / 60.0});
    }
    double lowest = GRID_BOTTOM; // the lowest thing drawn
    for (int d = 0; d < DAYS_IN_WEEK; ++d) {
        auto& day = days[static_cast<std::size_t>(d)];
        std::stable_sort(day.begin(), day.end(),
                         [](const Placed& a, const Placed& b) { return a.minutes < b.minutes; });
        const double x = LEFT + d * COLUMN;
        for (const Row& row : rows_of(day)) {
            const bool single = row.events.size() == 1;
            for (const Placed& p : row.events) {
                const Resolved& e = *p.event;
                const Look look = look_of(e);
                any_sun = any_sun || (!e.entry.raw && e.entry.time.sun != Sun::NONE);
                any_once = any_once || look.once;
                any_security = any_security || look.security;
                body += "<g class=\"event " + look.mode_word + (look.once ? " once" : "") +
                        "\" data-slot=\"" + std::to_string(e.entry.slot.value_or(-1)) +
                        "\" data-day=\"" + std::string(DAY_NAMES[static_cast<std::size_t>(d)]) +
                        "\" data-minutes=\"" + std::to_string(p.minutes) + "\">";
                body += "<title>" + escaped(description_of(e, p.minutes)) + "</title>";
                if (look.security) body += band(x + 2, TOP + p.minutes / 60 * HOUR, HOUR);
                if (single) {
                    body += line("at", x, p.y, x + 12, row.centre,
                                 look.once ? "stroke-dasharray=\"2,2\"" : "");
                    body += mark(look.function, x + 18, row.centre, look.once);
                    body += text_element("label", x + LABEL_X, row.centre, LABEL_SIZE,
                                         label_of(e, p.minutes));
                } else {
                    body += line("tick", x, p.y, x + 8, p.y);
                }
                body += "</g>\n";
            }
            if (!single) {
                any_group = true;
                const double first = row.events.front().y, last = row.events.back().y;
                std::string names;
                for (const Placed& p : row.events)
                    names += (names.empty() ? "" : "\n") + description_of(*p.event, p.minutes);
                body += "<g class=\"summary\"><title>" + escaped(names) + "</title>";
                body += line("run", x + 8, first, x + 8, last);
                body += line("at", x + 8, (first + last) / 2, x + 12, row.centre);
                body += group_mark(x + 18, row.centre);
                body += text_element("summary", x + LABEL_X, row.centre, LABEL_SIZE,
                                     std::to_string(row.events.size()) + " events, " +
                                         clock_text(row.events.front().minutes) +
                                         (row.events.front().minutes == row.events.back().minutes
                                              ? ""
                                              : "-" + clock_text(row.events.back().minutes)));
                body += "</g>\n";
            }
            lowest = std::max(lowest, std::max(row.centre + 6, baseline(row.centre, LABEL_SIZE) +
                                                                   TEXT_DESCENT * LABEL_SIZE));
        }
    }

    // The legend: what the picture shows, left to right, a new line where one is full.
    struct Item {
        std::string sign; // drawn at (x, centre), in 16 pixels
        std::string text;
    };
    std::vector<Item> items;
    items.push_back({"on", "on"});
    items.push_back({"off", "off"});
    items.push_back({"dim", "dim LEVEL (0 brightest, 15 dimmest)"});
    if (any_once)
        items.push_back(
            {"once", "hollow: once, today or tomorrow as of " + date_text(date) + ", on that day"});
    if (any_security) items.push_back({"band", "security: the minute varies within the hour"});
    if (any_group) items.push_back({"group", "events close together: a tick at each one's time"});
    if (any_sun)
        items.push_back(
            {"", "\u2600 sunrise/sunset: the times as resolved for " + date_text(date)});
    for (const Resolved* e : undrawn)
        items.push_back({"", "not drawn: slot " + std::to_string(e->entry.slot.value_or(-1)) +
                                 " (" + (e->entry.raw ? "raw record" : "event") + ": " +
                                 not_drawn(*e) + ")"});
    body += "<g class=\"legend\">";
    constexpr double LINE = 24;
    double x = LEFT;
    double y = lowest + 28;
    for (const Item& item : items) {
        const double sign = item.sign.empty() ? 0 : 16;
        const double room = WIDTH - 16 - LEFT - sign;
        const std::string text = fitted(item.text, room, TEXT_SIZE);
        const double width = sign + TEXT_WIDTH(text, TEXT_SIZE);
        if (x > LEFT && x + width > WIDTH - 16) {
            x = LEFT;
            y += LINE;
        }
        if (item.sign == "on") body += mark(FUNCTION_ON, x + 6, y, false);
        if (item.sign == "off") body += mark(FUNCTION_OFF, x + 6, y, false);
        if (item.sign == "dim") body += mark(FUNCTION_DIM, x + 6, y, false);
        if (item.sign == "once") body += mark(FUNCTION_ON, x + 6, y, true);
        if (item.sign == "band") body += band(x + 3, y - 12, 24);
        if (item.sign == "group") body += group_mark(x + 6, y);
        body += text_element("legend", x + sign, y, TEXT_SIZE, text);
        x += width + 28;
    }
    body += "</g>\n";
    const int height = static_cast<int>(y + LINE);

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(WIDTH) + "\" height=\"" + std::to_string(height) +
                      "\" viewBox=\"0 0 " + std::to_string(WIDTH) + " " + std::to_string(height) +
                      "\" font-family=\"sans-serif\" font-size=\"" + number(TEXT_SIZE) + "\">\n";
    svg += "<title>" + escaped(title) + "</title>\n";
    return svg + body + "</svg>\n";
}

} // namespace halvo::schedule
