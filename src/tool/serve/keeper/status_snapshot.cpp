/*
 * Gathers the state of the daemon's parts into one plain struct, then renders that struct as JSON
 * or as a single line of text. The clocks are read only while the struct is built, so both
 * renderings of one snapshot agree. Values that are not known stay empty in the struct and become
 * null in the JSON, while the text line leaves them out or words them.
 */
#include "tool/serve/keeper/status_snapshot.h"

#include "tool/serve/keeper/local_time.h"

#include <cmath>
#include <cstdlib>

namespace halvo::serve {

namespace {

const char* line_word(LineState line) {
    switch (line) {
    case LineState::OPEN: return "open";
    case LineState::LENT: return "lent";
    case LineState::DOWN: return "down";
    }
    return "down";
}

} // namespace

StatusSnapshot STATUS_SNAPSHOT(const StatusParts& parts) {
    StatusSnapshot s;
    s.line = parts.line;
    s.line_why = parts.line == LineState::OPEN ? "" : parts.line_why;
    const std::int64_t now_ms = parts.clock.monotonic_ms();
    const std::int64_t local = LOCAL_SECONDS(parts.clock, parts.clock.unix_seconds());
    const double device = parts.kept.clock().minute_at(now_ms);
    const int whole = static_cast<int>(std::floor(device));
    // The second remainder brings a negative minute into the week: -1 % 10080 is -1, and adding
    // 10080 gives 10079.
    s.device_clock = WEEK_MINUTE_TEXT(((whole % 10080) + 10080) % 10080);
    // The week minute plus the seconds past it as a fraction: 30 seconds into minute 605 is 605.5.
    const double host =
        LOCAL_WEEK_MINUTE(local) + static_cast<double>(local - FLOOR_DIV(local, 60) * 60) / 60;
    // Both with their fractions: the reckoning knows the device's seconds.
    double ahead = std::fmod(device - host, 10080.0);
    // The difference is taken the short way round the week. With the device at minute 1 and the
    // host at 10079 it is -10078, which becomes 2 ahead and not a week behind.
    if (ahead > 5040) ahead -= 10080;
    if (ahead < -5040) ahead += 10080;
    // Rounded to the nearest minute, so a clock 29 seconds off counts as 0 and one 31 seconds off
    // as 1.
    s.clock_ahead_minutes = static_cast<int>(std::lround(ahead));
    if (const auto base = parts.kept.base_housecode())
        s.base_housecode = static_cast<char>('A' + static_cast<int>(*base));
    s.table_known = parts.kept.table() != nullptr;
    s.events_defined = COUNT_DEFINED(parts.kept.events());
    if (parts.schedule != nullptr) {
        s.schedule = parts.schedule->facts();
        s.refusal = parts.schedule->last_refusal();
    }
    // Drops the leading "states " (7 characters) of trouble_text(); STATUS_SNAPSHOT_LINE puts the
    // word back.
    s.states = parts.states.trouble() ? parts.states.trouble_text().substr(7) : "saved";
    s.last_recovery = parts.last_recovery;
    s.scenes_running = parts.scenes_running;
    return s;
}

nlohmann::ordered_json STATUS_SNAPSHOT_JSON(const StatusSnapshot& s) {
    using J = nlohmann::ordered_json;
    J j;
    j["line"] = {{"state", line_word(s.line)},
                 {"why", s.line_why.empty() ? J(nullptr) : J(s.line_why)}};
    j["device_clock"] = {{"reckoned", s.device_clock}, {"ahead_minutes", s.clock_ahead_minutes}};
    j["base_housecode"] = s.base_housecode ? J(std::string(1, *s.base_housecode)) : J(nullptr);
    j["table"] = {{"known", s.table_known}, {"events", s.events_defined}};
    if (s.schedule) {
        j["schedule"] = {
            {"file", s.schedule->file},
            {"applied", s.schedule->applied ? J(*s.schedule->applied) : J(nullptr)},
            {"next_resolve", s.schedule->next_resolve ? J(*s.schedule->next_resolve) : J(nullptr)}};
    } else {
        j["schedule"] = nullptr;
    }
    j["schedule_refused"] = s.refusal ? J{{"where", s.refusal->where},
                                          {"message", s.refusal->message},
                                          {"errors", s.refusal->errors},
                                          {"at", utc_time(s.refusal->at)}}
                                      : J(nullptr);
    j["states"] = s.states;
    j["last_recovery"] = s.last_recovery ? J(utc_time(*s.last_recovery)) : J(nullptr);
    j["scenes_running"] = s.scenes_running;
    return j;
}

std::string STATUS_SNAPSHOT_LINE(const StatusSnapshot& s) {
    std::string line = "line " + std::string(line_word(s.line));
    if (!s.line_why.empty()) line += " (" + s.line_why + ")";
    line += ", " + std::to_string(s.events_defined) + " timer events" +
            (s.table_known ? "" : " (table to be read)");
    // The clock's offset is told only while the line is open; the JSON carries it in every line
    // state.
    if (s.line == LineState::OPEN) {
        const int off = std::abs(s.clock_ahead_minutes);
        line += ", clock " + (off == 0 ? std::string("on time")
                                       : std::to_string(off) + " min " +
                                             (s.clock_ahead_minutes > 0 ? "ahead" : "behind"));
    }
    // A refusal takes the place of the applied time, though the earlier schedule may still be in
    // force; the JSON tells both.
    if (s.refusal)
        line += ", schedule refused at " + s.refusal->where + ": " + s.refusal->message;
    else if (s.schedule && s.schedule->applied)
        line += ", schedule applied " + *s.schedule->applied;
    if (s.states != "saved") line += ", states " + s.states;
    return line;
}

} // namespace halvo::serve
