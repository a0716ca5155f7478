#include "tool/serve/daemon.h"

#include "tool/client/client.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"
#include "tool/serve/local_time.h"
#include "tool/serve/log_priority.h"

namespace halvo::serve {

namespace {

constexpr int MINUTES_IN_WEEK = 7 * 24 * 60;
constexpr std::int64_t MINUTE_MS = 60'000;
constexpr const char* LINE_NAME = "AUX";

} // namespace

Daemon::Daemon(AuxDevice& line, Clock& clock, Executor executor, Log log, DaemonOptions options)
    : raw_(line), clock_(clock), paced_(line, clock), line_(paced_, *this),
      executor_(std::move(executor)), log_(std::move(log)), options_(options) {}

Daemon::~Daemon() {
    // Every strand unwound before the parts its work uses go.
    keeper_.reset();
    jobs_.clear();
}

void Daemon::start() {
    std::string error;
    reconnect(error);
}

bool Daemon::reconnect(std::string& error) {
    if (connect(error)) return true;
    line_down(error);
    return false;
}

void Daemon::line_down(const std::string& why) {
    table_known_ = false;
    set_available(false, why);
    next_retry_ms_ = clock_.monotonic_ms() + options_.retry_ms;
}

bool Daemon::connect(std::string& error) {
    if (open_) line_.close();
    open_ = false;
    if (!line_.open(LINE_NAME, error)) return false;
    open_ = true;
    tool::Status status;
    try {
        drain_leftovers();
        tool::Client client(line_);
        status = client.status();
        clock_set(status.day.value_or(MON), status.hour, status.minute);
        base_housecode_ = status.base_housecode;
        // The status has no seconds: the device is somewhere within its minute.
        clock_at_ms_ -= MINUTE_MS / 2;
        events_ = client.upload();
    } catch (const LINK_ERROR& e) {
        error = e.what();
        return false;
    } catch (const tool::ToolError& e) {
        error = e.what();
        return false;
    }
    line_.reset();
    table_known_ = true;
    const std::int64_t unix = clock_.unix_seconds();
    const std::int64_t local = local_seconds(unix);
    verified_day_ = floor_div(local, DAY_SECONDS); // the open's upload is today's check
    next_clock_check_ = unix - local % 3600 + 3600 + HALF_MINUTE;
    set_available(true, "");
    if (options_.keep_clock) mind_clock(status, false, "at the open");
    schedule_day_.reset(); // the table may have changed while the line was away: applied anew
    return true;
}

void Daemon::table_uploaded(const EventTable& table) {
    events_ = table;
    table_known_ = true;
}

void Daemon::forget_table(const std::string& why) {
    if (!table_known_) return;
    table_known_ = false;
    log_("event table no longer known (" + why + "); the next command that reads it uploads");
}

void Daemon::status_seen(std::uint8_t status) {
    if (status == 0) {
        forget_table("the interface reported a status of 0, its memory lost");
        schedule_day_.reset(); // a kept schedule is applied again, to the emptied table
    }
}

void Daemon::exchange_damaged() {
    forget_table("an acknowledge came damaged");
}

void Daemon::drain() {
    // A command purges what waits on the line; reports that came meanwhile are taken first, and
    // bytes that make no report are noise, dropped.
    if (!open_) return;
    tool::Client client(line_);
    paced_.budget(NOISE_BUDGET);
    while (line_.input_waiting()) {
        std::size_t noise = 0;
        if (const auto report = client.wait_report(0, noise))
            handle(*report, CLASSIFY(*report, events_, device_minute()));
        if (noise > 0) log_("line noise: " + std::to_string(noise) + " bytes dropped");
    }
}

void Daemon::drain_leftovers() {
    // What a daemon killed in an exchange asked for (an upload) may still be coming: read until
    // the line is silent, so that none of it is taken for the first reply.
    paced_.budget(0);
    std::size_t dropped = 0;
    const std::int64_t until = clock_.monotonic_ms() + LEFTOVER_LIMIT_MS;
    while (clock_.monotonic_ms() < until && line_.wait_input(LEFTOVER_SILENCE_MS)) {
        line_.read(AuxWait::REPLY);
        ++dropped;
    }
    line_.reset();
    if (dropped > 0)
        log_("at the open: " + std::to_string(dropped) + " bytes left on the line dropped");
}

void Daemon::set_available(bool up, const std::string& why) {
    if (up == available_ && (up || told_down_)) return;
    available_ = up;
    told_down_ = !up;
    log_(up ? "line open, " + std::to_string(COUNT_DEFINED(events_)) + " timer events"
            : std::string(LOG_WARNING) + "line down: " + why + "; states kept, retrying");
    for (auto& observer : availability_observers_) observer(up, why);
}

DeviceMinute Daemon::device_minute() {
    const std::int64_t passed = (clock_.monotonic_ms() - clock_at_ms_) / MINUTE_MS;
    const int m = static_cast<int>((clock_minute_ + passed) % MINUTES_IN_WEEK);
    return DeviceMinute{m / (24 * 60), m / 60 % 24, m % 60};
}

void Daemon::handle(const Report& report, const Origin& origin) {
    ++reports_;
    std::vector<std::optional<UnitState>> before;
    if (const auto letter = HOUSECODE_OF_CODE(report.housecode_code))
        for (int unit = 1; unit <= 16; ++unit)
            if (report.units.has(unit)) before.push_back(states_.get(*letter, unit));
    const auto changes = states_.apply(report, origin.source, origin.dim, clock_.unix_seconds());
    std::string line = std::string(source_name(origin.source)) + ": " + tool::REPORT_WORDS(report);
    if (report.function == FUNCTION_DIM_REPORTED)
        line += origin.dim ? " " + std::to_string(*origin.dim) : " (level unknown)";
    if (origin.source == Source::INTERFACE_TIMER) {
        line += " (event " + std::to_string(origin.slot) + ")";
        const TIMER_EVENT& e = events_[static_cast<std::size_t>(origin.slot)];
        if (e.MODE != MODE_SECURITY) {
            // A timer runs at the start of its minute: the device's clock is known again.
            const DeviceMinute now = device_minute();
            const int current = MINUTE_OF_WEEK(static_cast<DAY>(now.day), now.hour, now.minute);
            const auto nearest = NEAREST_DAY(e.DAYS, e.HOUR, e.MINUTE, current);
            const int day = nearest ? nearest->day : now.day;
            clock_set(day, e.HOUR, e.MINUTE);
        }
    }
    log_(line);
    for (std::size_t i = 0; i < changes.size() && i < before.size(); ++i) {
        const auto& was = before[i];
        const UnitState& now = changes[i].state;
        if (!was || was->level != now.level || was->dim != now.dim) dirty_ = true;
    }
    save_if_due(false);
    for (const StateChange& change : changes)
        for (auto& observer : change_observers_) observer(change);
    for (auto& observer : report_observers_) observer(report, origin.source);
}

void Daemon::save_if_due(bool now) {
    if (!now && (!dirty_ || clock_.monotonic_ms() - saved_at_ms_ < SAVE_EVERY_MS)) return;
    save();
}

void Daemon::save() {
    dirty_ = false;
    saved_at_ms_ = clock_.monotonic_ms();
    if (!save_) return;
    ++saves_;
    std::string error;
    if (!save_(states_.serialize(), error))
        log_(std::string(LOG_ERROR) + "states not saved: " + error);
}

void Daemon::direct_report(const Report& report, std::optional<int> dim) {
    handle(report, Origin{Source::COMMAND, dim, -1});
}

void Daemon::event_stored(int slot, const TIMER_EVENT& event) {
    ++job_events_;
    events_[static_cast<std::size_t>(slot)] = event;
}

void Daemon::events_erased() {
    events_ = VACANT_TABLE();
}

void Daemon::clock_set(int day, int hour, int minute) {
    clock_minute_ = (day * 24 + hour) * 60 + minute;
    clock_at_ms_ = clock_.monotonic_ms();
}

bool Daemon::lend(std::string& error) {
    if (lent_) {
        error = "the line is lent already";
        return false;
    }
    if (open_) line_.close();
    open_ = false;
    lent_ = true;
    table_known_ = false;
    log_("line lent to the menu program");
    for (auto& observer : availability_observers_) observer(false, "lent to the menu program");
    available_ = false;
    told_down_ = true;
    return true;
}

void Daemon::take_back() {
    if (!lent_) return;
    lent_ = false;
    log_("line given back");
    next_retry_ms_ = clock_.monotonic_ms(); // the keeper opens it at its next step
}

void Daemon::stop() {
    save();
    if (open_) line_.close();
    open_ = false;
}

} // namespace halvo::serve
