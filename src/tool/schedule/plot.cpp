#include "tool/schedule/plot.h"

#include "tool/client/event_text.h"

#include <algorithm>
#include <cstdio>

namespace halvo::schedule {
namespace {

constexpr int LEFT = 56;    // the hours' labels
constexpr int TOP = 64;     // title and day names
constexpr int COLUMN = 200; // one day: room for "07:34 porch off \u2600 sunrise-0:15"
constexpr int HOUR = 32;    // one hour
constexpr int ROW = 14;     // one stacked label
constexpr int WIDTH = LEFT + 7 * COLUMN + 16;
constexpr int GRID_BOTTOM = TOP + 24 * HOUR;
constexpr int HEIGHT = GRID_BOTTOM + 96;

constexpr std::array<std::string_view, DAYS_IN_WEEK> DAY_TITLES = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control bytes are not allowed in XML at all.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
        }
    }
    return out;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The mark of a function at (x, y), its centre.
std::string mark(std::uint8_t function, double x, double y) {
    if (function == FUNCTION_ON)
        return "<circle class=\"on\" cx=\"" + number(x) + "\" cy=\"" + number(y) +
               "\" r=\"5\" fill=\"#2e7d32\"/>";
    if (function == FUNCTION_OFF)
        return "<rect class=\"off\" x=\"" + number(x - 4.5) + "\" y=\"" + number(y - 4.5) +
               "\" width=\"9\" height=\"9\" fill=\"#c62828\"/>";
    if (function == FUNCTION_DIM)
        return "<polygon class=\"dim\" points=\"" + number(x) + "," + number(y - 5.5) + " " +
               number(x + 5.5) + "," + number(y + 4.5) + " " + number(x - 5.5) + "," +
               number(y + 4.5) + "\" fill=\"#f9a825\"/>";
    return "<circle class=\"other\" cx=\"" + number(x) + "\" cy=\"" + number(y) +
           "\" r=\"4\" fill=\"none\" stroke=\"#555\"/>";
}

struct Mark {
    const Resolved* event;
    int day;
    int minutes;
};

} // namespace

std::string PLOT_WEEK(const std::vector<Resolved>& events, std::string_view title) {
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(WIDTH) + "\" height=\"" + std::to_string(HEIGHT) +
                      "\" viewBox=\"0 0 " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) +
                      "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<title>" + escaped(title) + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"24\" font-size=\"16\">" + escaped(title) +
           "</text>\n";
    // A label longer than its day is cut at the day's edge (its <title> keeps the whole text),
    // so no day's labels run into the next.
    svg += "<defs>";
    for (int d = 0; d < DAYS_IN_WEEK; ++d)
        svg += "<clipPath id=\"day" + std::to_string(d) + "\"><rect x=\"" +
               std::to_string(LEFT + d * COLUMN) + "\" y=\"0\" width=\"" +
               std::to_string(COLUMN - 2) + "\" height=\"" + std::to_string(GRID_BOTTOM + ROW * 8) +
               "\"/></clipPath>";
    svg += "</defs>\n";
    for (int d = 0; d < DAYS_IN_WEEK; ++d) {
        const int x = LEFT + d * COLUMN;
        svg += "<rect class=\"day\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(TOP) +
               "\" width=\"" + std::to_string(COLUMN) + "\" height=\"" + std::to_string(24 * HOUR) +
               "\" fill=\"" + (d % 2 ? "#f4f6f8" : "#fbfcfd") + "\" stroke=\"#c0c4c8\"/>\n";
        svg += "<text class=\"day-name\" x=\"" + std::to_string(x + COLUMN / 2) + "\" y=\"" +
               std::to_string(TOP - 8) + "\" text-anchor=\"middle\" font-weight=\"bold\">" +
               std::string(DAY_TITLES[static_cast<std::size_t>(d)]) + "</text>\n";
    }
    for (int h = 0; h <= 24; ++h) {
        const int y = TOP + h * HOUR;
        svg += "<line x1=\"" + std::to_string(LEFT) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
               std::to_string(LEFT + 7 * COLUMN) + "\" y2=\"" + std::to_string(y) +
               "\" stroke=\"#e0e3e6\"/>\n";
        char label[24];
        std::snprintf(label, sizeof label, "%02d:00", h);
        svg += "<text class=\"hour\" x=\"" + std::to_string(LEFT - 6) + "\" y=\"" +
               std::to_string(y + 4) + "\" text-anchor=\"end\">" + label + "</text>\n";
    }

    std::vector<Mark> marks;
    for (const Resolved& e : events) {
        if (e.minutes < 0 || e.minutes >= 24 * 60) continue; // a raw record with no time of day
        for (int d = 0; d < DAYS_IN_WEEK; ++d)
            if (e.days & DAY_BIT(static_cast<DAY>(d))) marks.push_back({&e, d, e.minutes});
    }
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
        return a.day != b.day ? a.day < b.day : a.minutes < b.minutes;
    });
    std::array<double, DAYS_IN_WEEK> last_row;
    last_row.fill(-1e9);
    for (const Mark& m : marks) {
        const Resolved& e = *m.event;
        const double x = LEFT + m.day * COLUMN;
        const double y = TOP + m.minutes * HOUR / 60.0;
        const double row = std::max(y, last_row[static_cast<std::size_t>(m.day)] + ROW);
        last_row[static_cast<std::size_t>(m.day)] = row;
        const std::uint8_t function =
            e.entry.raw ? FUNCTION_OF(static_cast<std::uint8_t>(e.event.LEVEL_FUNCTION))
                        : e.entry.function;
        std::string label;
        if (e.entry.raw) {
            label = "raw record";
        } else {
            label = (e.entry.alias.empty()
                         ? tool::TARGET_TEXT(e.entry.target.housecode, e.entry.target.units)
                         : e.entry.alias) +
                    " " + FUNCTION_WORD(e.entry.function, e.entry.level);
            if (e.entry.time.sun != Sun::NONE) label += " \u2600 " + TIME_WORD(e.entry.time);
        }
        char time[24];
        std::snprintf(time, sizeof time, "%02d:%02d", m.minutes / 60, m.minutes % 60);
        const std::string mode = e.entry.raw ? "raw" : std::string(tool::MODE_NAME(e.entry.mode));
        svg += "<g class=\"event " + mode + "\" data-slot=\"" +
               std::to_string(e.entry.slot.value_or(-1)) + "\" data-day=\"" +
               std::string(DAY_NAMES[static_cast<std::size_t>(m.day)]) + "\" data-minutes=\"" +
               std::to_string(m.minutes) + "\">";
        svg += "<title>" + escaped(std::string(time) + " " + mode + " " + label) + "</title>";
        if (!e.entry.raw && e.entry.mode == MODE_SECURITY)
            svg += "<rect class=\"varies\" x=\"" + number(x + 2) + "\" y=\"" +
                   number(TOP + m.minutes / 60 * HOUR) + "\" width=\"6\" height=\"" +
                   std::to_string(HOUR) + "\" fill=\"#7e57c2\" fill-opacity=\"0.35\"/>";
        svg += "<line class=\"at\" x1=\"" + number(x) + "\" y1=\"" + number(y) + "\" x2=\"" +
               number(x + 12) + "\" y2=\"" + number(row) + "\" stroke=\"#888\"/>";
        svg += mark(function, x + 18, row);
        svg += "<text x=\"" + number(x + 27) + "\" y=\"" + number(row + 4) +
               "\" clip-path=\"url(#day" + std::to_string(m.day) + ")\">" +
               escaped(std::string(time) + " " + label) + "</text></g>\n";
    }

    // The legend.
    const int y = GRID_BOTTOM + 28;
    svg += "<g class=\"legend\">";
    svg += mark(FUNCTION_ON, LEFT + 8, y) + "<text x=\"" + std::to_string(LEFT + 18) + "\" y=\"" +
           std::to_string(y + 4) + "\">on</text>";
    svg += mark(FUNCTION_OFF, LEFT + 88, y) + "<text x=\"" + std::to_string(LEFT + 98) + "\" y=\"" +
           std::to_string(y + 4) + "\">off</text>";
    svg += mark(FUNCTION_DIM, LEFT + 168, y) + "<text x=\"" + std::to_string(LEFT + 178) +
           "\" y=\"" + std::to_string(y + 4) + "\">dim LEVEL (0 brightest, 15 dimmest)</text>";
    svg += "<rect x=\"" + std::to_string(LEFT + 420) + "\" y=\"" + std::to_string(y - 12) +
           "\" width=\"6\" height=\"24\" fill=\"#7e57c2\" fill-opacity=\"0.35\"/><text x=\"" +
           std::to_string(LEFT + 432) + "\" y=\"" + std::to_string(y + 4) +
           "\">security: the minute varies within the hour</text>";
    svg += "<text x=\"" + std::to_string(LEFT) + "\" y=\"" + std::to_string(y + 32) +
           "\">\u2600 sunrise/sunset: the time as resolved for this date. today/tomorrow events "
           "show on their one day.</text>";
    svg += "</g>\n</svg>\n";
    return svg;
}

} // namespace halvo::schedule
