/*
 * Builds the JSON that an open page shows and queues, as text framed for Server-Sent Events, what
 * changed since. Changes of a unit or the line, and log lines, join the queue at once, through the
 * callbacks set in start() and through log_line(). The interface, events, schedule and scenes are
 * instead read anew in take_pushes() and pushed when they differ from the last reading kept.
 * state_json() joins the same pieces into one object and leaves the queue and those readings
 * alone.
 */
#include "tool/http/page_model.h"

#include "protocol/event.h"
#include "tool/client/event_text.h"
#include "tool/client/units.h"
#include "tool/http/answers.h"
#include "tool/http/event_items.h"
#include "tool/schedule/plot.h"
#include "tool/schedule/resolve.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace halvo::web {

namespace {

using nlohmann::json;

constexpr double MINUTES_IN_WEEK = 7 * 24 * 60;
constexpr const char* DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

json state_of(const std::optional<serve::UnitState>& state) {
    json j;
    if (!state) {
        j["state"] = "unknown";
        return j;
    }
    j["state"] = state->level == serve::Level::ON    ? "on"
                 : state->level == serve::Level::DIM ? "dim"
                                                     : "off";
    // Null unless the unit is dimmed and the amount is known: on, off and a dim of unknown depth
    // all give null.
    j["level"] = state->level == serve::Level::DIM && state->dim ? json(*state->dim) : json();
    j["source"] = std::string(serve::source_name(state->source));
    j["at"] = serve::utc_time(state->at);
    return j;
}

} // namespace

// The daemon and the config are held by reference and must outlive this object. `broker` and
// `host_minute` may be empty functions: interface_json() tests each before calling it.
PageModel::PageModel(serve::Daemon& daemon, const tool::Config& config, serve::BrokerSource broker,
                     std::size_t log_lines, HostWeekMinute host_minute)
    : daemon_(daemon), config_(config), broker_(std::move(broker)), log_lines_(log_lines),
      host_minute_(std::move(host_minute)) {}

// The callbacks capture `this`, so the object must live as long as the daemon may call them.
void PageModel::start() {
    daemon_.on_change([this](const serve::StateChange&) { push("units", units_json()); });
    daemon_.on_availability([this](bool, const std::string&) {
        // The controls follow the line at once; the rest comes with take_pushes().
        push("units", units_json());
    });
    last_interface_ = interface_json();
    last_events_ = daemon_.events();
    last_scenes_ = scenes_json();
}

// `json_text` must be a single line: a raw newline would end the data field, and the blank line
// added last is what ends the event.
void PageModel::push(const char* event, const std::string& json_text) {
    pushes_ += "event: ";
    pushes_ += event;
    pushes_ += "\ndata: ";
    pushes_ += json_text;
    pushes_ += "\n\n";
}

void PageModel::log_line(const std::string& line) {
    log_.push_back(line);
    while (log_.size() > log_lines_) log_.pop_front();
    // As a JSON string, a quote or newline inside the line is escaped and cannot break the event's
    // framing.
    push("log", DUMPED(json(line)));
}

// pushes_waiting() tells only of what is already queued. A changed interface, table, schedule or
// scene is noticed here, so this has to be called even when nothing waits.
std::string PageModel::take_pushes() {
    // The text holds the device's clock to the minute, so once that clock is known an otherwise
    // idle interface still differs about once a minute.
    if (std::string now = interface_json(); now != last_interface_) {
        last_interface_ = now;
        push("interface", now);
    }
    // The tables are compared, not their JSON, so the week is resolved and drawn here only when a
    // slot has changed.
    if (daemon_.events() != last_events_) {
        last_events_ = daemon_.events();
        push("events", events_json());
    }
    if (std::string now = schedule_json(); now != last_schedule_) {
        last_schedule_ = now;
        push("schedule", now);
    }
    if (std::string now = scenes_json(); now != last_scenes_) {
        last_scenes_ = now;
        push("scenes", now);
    }
    return std::exchange(pushes_, std::string());
}

std::string PageModel::units_json() const {
    json units = json::array();
    const bool usable = daemon_.available() && !daemon_.lent();
    // One flag for each unit, at housecode * 16 + unit - 1: housecode 2, unit 5 has flag 36.
    std::vector<bool> named(serve::StateTable::UNITS, false);
    const auto row = [&](const std::string& name, HOUSECODE housecode, UnitSet set,
                         tool::UnitKind kind) {
        json j;
        j["name"] = name;
        j["units"] = tool::TARGET_TEXT(housecode, set);
        j["kind"] = kind == tool::UnitKind::LAMP        ? "lamp"
                    : kind == tool::UnitKind::APPLIANCE ? "appliance"
                                                        : "";
        // State and history belong to a single unit, so an alias for several gets a row without
        // them and leaves its units unmarked. The loop over the known states then gives those
        // units rows of their own, unless another alias names them singly.
        const std::vector<int> numbers = tool::UNITS_OF(set);
        if (numbers.size() == 1) {
            j.update(state_of(daemon_.states().get(housecode, numbers[0])));
            j["history"] =
                daemon_.history().of(housecode, numbers[0], daemon_.clock().unix_seconds());
            named[static_cast<std::size_t>(housecode * 16 + numbers[0] - 1)] = true;
        }
        j["usable"] = usable;
        units.push_back(std::move(j));
    };
    for (const tool::Alias& alias : config_.aliases)
        row(alias.name, alias.housecode, alias.units, alias.kind);
    for (const serve::StateChange& known : daemon_.states().known()) {
        if (named[static_cast<std::size_t>(known.housecode * 16 + known.unit - 1)]) continue;
        UnitSet set;
        set.add(known.unit);
        row(serve::unit_name(known.housecode, known.unit), known.housecode, set,
            tool::UnitKind::UNSPECIFIED);
    }
    return DUMPED(units);
}

std::string PageModel::interface_json() {
    const serve::StatusSnapshot status = daemon_.status();
    json j;
    j["line"] = status.line == serve::LineState::LENT   ? "lent"
                : status.line == serve::LineState::OPEN ? "ok"
                                                        : "down";
    j["events_in_use"] = status.events_defined;
    j["base"] = status.base_housecode ? json(std::string(1, *status.base_housecode)) : json();
    j["states"] = status.states; // "saved", or since when and why not
    const std::optional<serve::BrokerState> broker = broker_ ? broker_() : std::nullopt;
    if (!broker)
        j["broker"] = json();
    else if (broker->connected)
        j["broker"] = "connected to " + broker->address;
    else
        j["broker"] = "away: " + broker->address + ": " +
                      (broker->trouble.empty() ? "not connected yet" : broker->trouble);
    const serve::Daemon::ClockReckoning clock = daemon_.device_clock();
    // Stays set after the line goes down or is lent, so the daemon's reckoning of the clock goes
    // on being shown.
    if (status.line == serve::LineState::OPEN) clock_known_ = true;
    if (!clock_known_) { // no status read yet
        j["clock"] = json();
        j["offset"] = json();
        return DUMPED(j);
    }
    const double device = clock.minute_at(now());
    // floor() comes before the cast, which would cut toward zero, and fmod() keeps the sign, so a
    // minute before Monday 00:00 needs a week added: -0.5 becomes -1, then 10079, shown as Sun
    // 23:59.
    const int minute = static_cast<int>(std::fmod(std::floor(device), MINUTES_IN_WEEK));
    const int wrapped = minute < 0 ? minute + static_cast<int>(MINUTES_IN_WEEK) : minute;
    char clock_text[16];
    std::snprintf(clock_text, sizeof clock_text, "%s %02d:%02d", DAYS[wrapped / 1440],
                  wrapped % 1440 / 60, wrapped % 60);
    j["clock"] = clock_text;
    if (host_minute_) {
        // The difference the short way round the week, positive when the device is ahead. Device
        // at Mon 00:05 (5) and host at Sun 23:55 (10075) differ by -10070; adding 10080 gives 10
        // minutes.
        double apart = std::fmod(device - host_minute_(), MINUTES_IN_WEEK);
        if (apart > MINUTES_IN_WEEK / 2) apart -= MINUTES_IN_WEEK;
        if (apart <= -MINUTES_IN_WEEK / 2) apart += MINUTES_IN_WEEK;
        j["offset"] = static_cast<int>(std::lround(apart));
    }
    return DUMPED(j);
}

std::string PageModel::events_json() const {
    json j;
    j["header"] = tool::EVENT_LIST_HEADER();
    json list = json::array();
    const EventTable& table = daemon_.events();
    for (int slot = 0; slot < EVENT_SLOTS; ++slot)
        if (!IS_VACANT(table[static_cast<std::size_t>(slot)]))
            list.push_back(
                {{"slot", slot},
                 {"line", tool::EVENT_LIST_LINE(slot, table[static_cast<std::size_t>(slot)])}});
    j["list"] = std::move(list);
    j["summary"] = tool::EVENT_LIST_SUMMARY(table);
    j["items"] = EVENT_ITEMS(resolved_table());
    j["week"] = PICTURE_FACTS(week_svg()); // its room kept before it comes
    return DUMPED(j);
}

std::string PageModel::schedule_json() {
    const serve::StatusSnapshot status = daemon_.status();
    nlohmann::ordered_json j = serve::SCHEDULE_FACTS_JSON(status.schedule);
    j["refused"] = serve::STATUS_SNAPSHOT_JSON(status)["schedule_refused"];
    // A file name need not be UTF-8: what is not is replaced.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string PageModel::scenes_json() {
    json names = json::array();
    for (const tool::Scene& scene : config_.scenes) names.push_back(scene.name);
    return DUMPED(json{{"names", names}, {"running", daemon_.status().scenes_running}});
}

std::string PageModel::state_json() {
    // Joined by hand because each piece is already JSON text; only the log is still to be dumped.
    std::string out = "{\"units\":" + units_json() + ",\"interface\":" + interface_json() +
                      ",\"events\":" + events_json() + ",\"schedule\":" + schedule_json() +
                      ",\"scenes\":" + scenes_json() + ",\"log\":";
    out += DUMPED(json(std::vector<std::string>(log_.begin(), log_.end())));
    return out + "}";
}

// The table is resolved without the host's offset or a location: the date is the UTC one of the
// daemon's clock.
schedule::When PageModel::table_when() const {
    const auto days = std::chrono::floor<std::chrono::days>(
        std::chrono::sys_seconds(std::chrono::seconds(daemon_.clock().unix_seconds())));
    return schedule::When{std::chrono::year_month_day(days), std::nullopt,
                          [](std::int64_t) { return 0; }};
}

std::vector<schedule::Resolved> PageModel::resolved_table() const {
    return schedule::RESOLVE_TABLE(daemon_.events(), table_when(), config_);
}

std::string PageModel::week_svg() const {
    return schedule::PLOT_WEEK(resolved_table(), "The interface's week", table_when().date);
}

} // namespace halvo::web
