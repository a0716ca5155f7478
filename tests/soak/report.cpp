/*
 * Turns the summary of a finished run into three files: a log of JSON lines, a JSON summary and an
 * SVG picture. The run's moments are milliseconds from its start; the log and the picture first
 * turn them into Unix seconds, then into local time through the zone. Each writer builds its whole
 * text in memory and hands it to one shared function, which replaces the file and reports failure.
 * The window of kind "start" is not a fault, and each output leaves it out of its faults.
 */
#include "soak/report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace halvo::soak {
namespace {

// The stream is closed before it is tested, so a failure that shows only when the buffer is
// flushed, such as a full disk, is reported too. An existing file is replaced.
bool write(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return error = "cannot write " + path, false;
    return true;
}

std::int64_t unix_at(const Summary& s, std::int64_t ms) {
    return s.start_unix + ms / 1000;
}

// Only the low four bits name the function; the high four carry the dim level, which the fired log
// reads separately.
const char* function_name(std::uint8_t level_function) {
    switch (level_function & 0x0F) {
    case sim::FUNCTION_ON: return "on";
    case sim::FUNCTION_OFF: return "off";
    case sim::FUNCTION_DIM: return "dim";
    default: return "other";
    }
}

} // namespace

bool WRITE_FIRED_LOG(const std::string& path, const Summary& s, const Zone& zone,
                     std::string& error) {
    std::vector<std::pair<std::int64_t, std::string>> lines;
    for (const Fired& f : s.fired) {
        nlohmann::ordered_json j;
        j["at"] = LOCAL_TEXT(zone, unix_at(s, f.at_ms));
        j["slot"] = f.slot;
        j["housecode"] = std::string(1, sim::housecode_letter(f.record.housecode));
        nlohmann::json units = nlohmann::json::array();
        // The highest bit comes first in each byte: unit 1 is bit 7 of units_1_8 and unit 8 is bit
        // 0, then unit 9 is bit 7 of units_9_16 and unit 16 is bit 0. This is the reverse of the
        // order in Line::units.
        for (int u = 1; u <= 16; ++u)
            if (u <= 8 ? f.record.units_1_8 & (1u << (8 - u))
                       : f.record.units_9_16 & (1u << (16 - u)))
                units.push_back(u);
        j["units"] = units;
        j["function"] = function_name(f.record.level_function);
        // The level is null for any function but dim, so a reader cannot take leftover high bits
        // for a level.
        j["level"] = (f.record.level_function & 0x0F) == sim::FUNCTION_DIM
                         ? nlohmann::json(f.record.level_function >> 4)
                         : nlohmann::json(nullptr);
        lines.emplace_back(f.at_ms, j.dump());
    }
    for (const Window& w : s.windows) {
        if (w.kind == "start") continue;
        nlohmann::ordered_json j;
        j["fault"] = w.kind;
        j["from"] = LOCAL_TEXT(zone, unix_at(s, w.from_ms));
        j["to"] = LOCAL_TEXT(zone, unix_at(s, w.to_ms));
        if (!w.detail.empty()) j["detail"] = w.detail;
        // Null where the window has no heal time, which keeps it apart from a heal of 0 s.
        j["heal_s"] = w.heal_ms ? nlohmann::json(*w.heal_ms / 1000) : nlohmann::json(nullptr);
        lines.emplace_back(w.from_ms, j.dump());
    }
    // Events and faults were added in two passes and are merged here by time. The sort is stable,
    // so at the same millisecond an event comes before a fault.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    // The drift has no moment of its own, so its line goes ahead of the sorted ones; a drift of
    // zero writes none.
    if (s.drift_s_per_day != 0) {
        nlohmann::ordered_json j;
        j["drift_s_per_day"] = s.drift_s_per_day;
        text += j.dump() + "\n";
    }
    for (const auto& [at, line] : lines) text += line + "\n";
    return write(path, text, error);
}

bool WRITE_SUMMARY(const std::string& path, const Summary& s, std::string& error) {
    nlohmann::ordered_json j;
    int faults = 0;
    nlohmann::ordered_json kinds = nlohmann::ordered_json::object();
    for (const auto& [k, n] : s.kinds()) {
        if (k == "start") continue;
        kinds[k] = n;
        faults += n;
    }
    j["days"] = s.days;
    j["faults"] = faults;
    j["fault_kinds"] = kinds;
    j["divergences"] = s.divergences.size();
    j["heal_max_s"] = s.heal_max_ms / 1000;
    j["fired"] = s.fired.size();
    j["seed"] = s.seed;
    j["drift_s_per_day"] = s.drift_s_per_day;
    j["commands"] = s.commands;
    j["commands_ok"] = s.commands_ok;
    j["unit_changes_unseen"] = s.states_missed;
    j["worst_clock_s"] = s.worst_clock_s;
    j["rss_kb"] = {s.rss_first_kb, s.rss_last_kb};
    return write(path, j.dump(2) + "\n", error);
}

// One pixel across is one local minute, so a day is 1440 wide and 07:30 lies at LEFT + 450.
bool WRITE_REPORT(const std::string& path, const Summary& s, const Zone& zone, std::string& error) {
    constexpr int LEFT = 90, ROW = 16, TOP = 40, WIDTH = 1440;
    const std::int64_t local0 = s.start_unix + 60LL * zone.offset_minutes(s.start_unix);
    // The row and the local minute of a moment of the run.
    const auto place = [&](std::int64_t ms, int& row, int& minute) {
        // The offset is looked up for the moment itself, so a mark stands at the time a wall clock
        // showed. Where clocks go forward an hour the row has a gap, and where they go back two
        // hours overlap.
        const std::int64_t u = unix_at(s, ms);
        const std::int64_t local = u + 60LL * zone.offset_minutes(u);
        row = static_cast<int>((local - local0) / 86400);
        minute = static_cast<int>((local - local0) % 86400 / 60);
    };
    // The row beyond the last day leaves room for marks that fall after it, such as a heal band
    // running past midnight, before the legend begins.
    const int rows = s.days + 1;
    std::ostringstream o;
    // One window is taken off the count for the start, so the summary must hold at least that one;
    // a drift other than zero counts as one fault more.
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << LEFT + WIDTH + 20 << "\" height=\""
      << TOP + rows * ROW + 40 << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"10\" y=\"20\" font-size=\"14\">seed " << s.seed << ": " << s.days << " days, "
      << s.windows.size() - 1 + (s.drift_s_per_day != 0 ? 1 : 0) << " faults, "
      << s.divergences.size() << " divergences, heal max " << s.heal_max_ms / 1000 << " s, "
      << s.fired.size() << " events run</text>\n";
    for (int h = 0; h <= 24; h += 3)
        o << "<text x=\"" << LEFT + h * 60 - 8 << "\" y=\"" << TOP - 4 << "\">" << h
          << ":00</text>\n";
    for (int d = 0; d < s.days; ++d) {
        o << "<text x=\"10\" y=\"" << TOP + d * ROW + 12 << "\">"
          << LOCAL_TEXT(zone, s.start_unix + d * 86400LL).substr(0, 10) << "</text>\n"
          << "<rect x=\"" << LEFT << "\" y=\"" << TOP + d * ROW << "\" width=\"" << WIDTH
          << "\" height=\"" << ROW - 2 << "\" fill=\"#f4f4f4\"/>\n";
    }
    // A span of the run, cut at each row's end.
    const auto band = [&](std::int64_t from, std::int64_t to, const char* fill, const char* title) {
        // A span from 23:50 to 00:20 is drawn as 10 pixels at the end of one row and 20 at the
        // start of the next. The last piece is at least one pixel wide, so a fault of a few
        // seconds still shows, and the step of at least a minute then ends the loop. A span of no
        // length draws nothing.
        for (std::int64_t t = from; t < to;) {
            int row = 0, minute = 0;
            place(t, row, minute);
            const std::int64_t left = (1440 - minute) * 60'000LL;
            const std::int64_t span = std::min(to - t, left);
            const int width = std::max<int>(1, static_cast<int>(span / 60'000));
            o << "<rect x=\"" << LEFT + minute << "\" y=\"" << TOP + row * ROW << "\" width=\""
              << width << "\" height=\"" << ROW - 2 << "\" fill=\"" << fill
              << "\" fill-opacity=\"0.6\"><title>" << title << "</title></rect>\n";
            t += std::max<std::int64_t>(span, 60'000);
        }
    };
    for (const Window& w : s.windows) {
        if (w.kind == "start") continue;
        band(w.from_ms, w.to_ms, "#e0a030", w.kind.c_str());
        // The heal time is counted from the end of the fault, so its band starts where the fault's
        // band stops.
        if (w.heal_ms && *w.heal_ms > 0)
            band(w.to_ms, w.to_ms + *w.heal_ms, "#80b0e0", ("heal " + w.kind).c_str());
    }
    // SVG paints in document order, so the event ticks come after the bands and the divergence
    // dots last, to stay visible on top.
    for (const Fired& f : s.fired) {
        int row = 0, minute = 0;
        place(f.at_ms, row, minute);
        o << "<rect x=\"" << LEFT + minute << "\" y=\"" << TOP + row * ROW + 3
          << "\" width=\"1\" height=\"" << ROW - 8 << "\" fill=\"#206020\"/>\n";
    }
    for (const Divergence& d : s.divergences) {
        int row = 0, minute = 0;
        place(d.minute * 60'000, row, minute);
        o << "<circle cx=\"" << LEFT + minute << "\" cy=\"" << TOP + row * ROW + 7
          << "\" r=\"4\" fill=\"red\"/>\n";
    }
    const int y = TOP + rows * ROW + 20;
    o << "<rect x=\"" << LEFT << "\" y=\"" << y - 10
      << "\" width=\"12\" height=\"10\" fill=\"#e0a030\"/>"
      << "<text x=\"" << LEFT + 16 << "\" y=\"" << y << "\">fault</text>\n"
      << "<rect x=\"" << LEFT + 70 << "\" y=\"" << y - 10
      << "\" width=\"12\" height=\"10\" fill=\"#80b0e0\"/>"
      << "<text x=\"" << LEFT + 86 << "\" y=\"" << y << "\">heal</text>\n"
      << "<rect x=\"" << LEFT + 140 << "\" y=\"" << y - 10
      << "\" width=\"2\" height=\"10\" fill=\"#206020\"/>"
      << "<text x=\"" << LEFT + 146 << "\" y=\"" << y << "\">event run</text>\n"
      << "<circle cx=\"" << LEFT + 226 << "\" cy=\"" << y - 5 << "\" r=\"4\" fill=\"red\"/>"
      << "<text x=\"" << LEFT + 234 << "\" y=\"" << y << "\">divergence</text>\n</svg>\n";
    return write(path, o.str(), error);
}

} // namespace halvo::soak
