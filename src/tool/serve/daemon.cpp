#include "tool/serve/daemon.h"

#include "tool/client/client.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"

#include <cstdio>
#include <cstdlib>

namespace halvo::serve {

namespace {

constexpr int MINUTES_IN_WEEK = 7 * 24 * 60;
constexpr std::int64_t MINUTE_MS = 60'000;
constexpr const char* LINE_NAME = "AUX";

constexpr std::int64_t DAY_SECONDS = 24 * 60 * 60;
// The interface's clock is read and set in the first half of a minute, so that a clock set at a
// minute's start reads as that minute when checked.
constexpr std::int64_t HALF_MINUTE = 30;

Outcome usage(const std::string& message) {
    return Outcome{tool::EXIT_USAGE, "", "cp290: " + message + "\n"};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The minute of the week (0: Monday 00:00) of a local time in seconds since 1970 (a Thursday).
int minute_of_week(std::int64_t local) {
    const std::int64_t day = floor_div(local, DAY_SECONDS);
    const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);
    return weekday * 24 * 60 + static_cast<int>((local - day * DAY_SECONDS) / 60);
}

std::string offset_text(int minutes) {
    char text[16];
    const int m = std::abs(minutes);
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
    return text;
}

std::string week_minute_text(int m) {
    char text[16];
    std::snprintf(text, sizeof text, "%s %02d:%02d", std::string(DAY_NAMES[m / 1440]).c_str(),
                  m / 60 % 24, m % 60);
    return text;
}

} // namespace

Daemon::Daemon(AuxDevice& line, Clock& clock, Executor executor, Log log, DaemonOptions options)
    : raw_(line), line_(line, *this), clock_(clock), executor_(std::move(executor)),
      log_(std::move(log)), options_(options) {}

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
        tool::Client client(line_);
        status = client.status();
        clock_set(status.day.value_or(MON), status.hour, status.minute);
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
    return true;
}

std::int64_t Daemon::local_seconds(std::int64_t unix_seconds) {
    return unix_seconds + 60 * static_cast<std::int64_t>(clock_.utc_offset_minutes(unix_seconds));
}

void Daemon::mind_clock(const tool::Status& status, bool force, const std::string& why) {
    const int local = minute_of_week(local_seconds(clock_.unix_seconds()));
    const int device = status.day ? (*status.day * 24 + status.hour) * 60 + status.minute : -1;
    if (force || device != local) {
        clock_due_ = true;
        clock_why_ = why;
    }
}

bool Daemon::keep_up() {
    const std::int64_t unix = clock_.unix_seconds();
    const std::int64_t local = local_seconds(unix);
    bool used = false;
    try {
        tool::Client client(line_);
        if (options_.keep_clock) {
            const int offset = clock_.utc_offset_minutes(unix);
            if (utc_offset_ && *utc_offset_ != offset) {
                clock_due_ = true;
                clock_why_ = "the host's offset from UTC went from " + offset_text(*utc_offset_) +
                             " to " + offset_text(offset);
            }
            utc_offset_ = offset;
            const std::int64_t second = local - floor_div(local, 60) * 60;
            if (clock_due_ && second < HALF_MINUTE) {
                const int now = minute_of_week(local);
                const DeviceMinute was = device_minute();
                int mended = now - (was.day * 24 + was.hour) * 60 - was.minute;
                mended = ((mended + MINUTES_IN_WEEK / 2) % MINUTES_IN_WEEK + MINUTES_IN_WEEK) %
                             MINUTES_IN_WEEK -
                         MINUTES_IN_WEEK / 2;
                clock_due_ = false;
                used = true;
                drain(); // reports that came meanwhile first: the command purges the line
                client.set_clock(static_cast<DAY>(now / 1440), now / 60 % 24, now % 60);
                ++clock_sets_;
                log_("clock set to " + week_minute_text(now) + " (" + clock_why_ + "): it was " +
                     std::to_string(std::abs(mended)) + " minute" +
                     (std::abs(mended) == 1 ? "" : "s") + (mended < 0 ? " ahead" : " behind"));
            } else if (unix >= next_clock_check_ && second >= HALF_MINUTE) {
                next_clock_check_ = unix - local % 3600 + 3600 + HALF_MINUTE;
                used = true;
                drain();
                const tool::Status status = client.status();
                clock_set(status.day.value_or(MON), status.hour, status.minute);
                clock_at_ms_ -= MINUTE_MS / 2;
                mind_clock(status, false, "the hourly check");
            }
        }
        const std::int64_t day = floor_div(local, DAY_SECONDS);
        if (!used && options_.verify_at && day != verified_day_ &&
            (local - day * DAY_SECONDS) / 60 >= *options_.verify_at) {
            verified_day_ = day;
            used = true;
            drain();
            const EventTable device = client.upload();
            std::string slots;
            int differ = 0;
            for (int slot = 0; slot < EVENT_SLOTS; ++slot)
                if (!SAME_EVENT(device[static_cast<std::size_t>(slot)],
                                events_[static_cast<std::size_t>(slot)]))
                    slots += (differ++ ? ", " : "") + std::to_string(slot);
            if (!table_known_)
                log_("daily check: the event table read, " + std::to_string(COUNT_DEFINED(device)) +
                     " timer events");
            else if (differ == 0)
                log_("daily check: the kept event table is the interface's");
            else
                log_("daily check: the interface's event table differs from the kept one in slot" +
                     std::string(differ == 1 ? " " : "s ") + slots + "; the interface's is kept");
            table_uploaded(device);
        }
    } catch (const LINK_ERROR& e) {
        line_down(e.what());
        return true;
    } catch (const tool::ToolError& e) {
        log_("the daemon's own exchange failed: " + std::string(e.what()));
    }
    if (line_.midway()) forget_table("an exchange was not finished");
    line_.reset();
    return used;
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
    if (status == 0) forget_table("the interface reported a status of 0, its memory lost");
}

void Daemon::exchange_damaged() {
    forget_table("an acknowledge came damaged");
}

void Daemon::drain() {
    // A command purges what waits on the line; reports that came meanwhile are taken first.
    if (!open_) return;
    tool::Client client(raw_);
    while (raw_.input_waiting())
        if (const auto report = client.wait_report(0))
            handle(*report, CLASSIFY(*report, events_, device_minute()));
}

void Daemon::set_available(bool up, const std::string& why) {
    if (up == available_ && (up || told_down_)) return;
    available_ = up;
    told_down_ = !up;
    log_(up ? "line open, " + std::to_string(COUNT_DEFINED(events_)) + " timer events"
            : "line down: " + why + "; states kept, retrying");
    for (auto& observer : availability_observers_) observer(up, why);
}

std::uint64_t Daemon::submit(std::vector<std::string> argv, std::int64_t accepted_ms, Done done) {
    const std::uint64_t id = next_id_++;
    queue_.push_back(Job{id, std::move(argv), accepted_ms, std::move(done), {}});
    return id;
}

std::uint64_t Daemon::submit_deferred(Take take, std::int64_t accepted_ms, Done done) {
    const std::uint64_t id = next_id_++;
    queue_.push_back(Job{id, {}, accepted_ms, std::move(done), std::move(take)});
    return id;
}

void Daemon::turn(int listen_ms) {
    if (!queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        run(job);
        return;
    }
    if (lent_) return;
    if (!available_) {
        if (clock_.monotonic_ms() < next_retry_ms_) return;
        std::string error;
        reconnect(error);
        return;
    }
    if (keep_up()) return;
    try {
        tool::Client client(raw_);
        if (const auto report = client.wait_report(listen_ms)) {
            // The device sends its own reports between commands only.
            handle(*report, CLASSIFY(*report, events_, device_minute()));
        }
    } catch (const LINK_ERROR& e) {
        line_down(e.what());
    }
}

void Daemon::abandon(const Outcome& outcome) {
    while (!queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        if (job.done) job.done(outcome);
    }
}

AuxDevice& Daemon::line_for_command() {
    if (lent_)
        throw tool::ToolError(tool::EXIT_BUSY,
                              "the line is lent to the menu program (halvo); try again later");
    if (!available_) {
        std::string error;
        if (!reconnect(error))
            throw tool::ToolError(tool::EXIT_DEVICE, "the line is down: " + error);
    }
    drain();
    line_.reset();
    return line_;
}

void Daemon::run(Job& job) {
    if (job.take) {
        auto argv = job.take(clock_.monotonic_ms());
        if (!argv) return;
        job.argv = std::move(*argv);
    }
    Outcome outcome;
    bool used_line = false;
    if (job.argv.empty()) {
        outcome = usage("no command given");
    } else {
        try {
            outcome = executor_(job.argv, [this, &used_line]() -> AuxDevice& {
                used_line = true;
                return line_for_command();
            });
        } catch (const LINK_ERROR& e) {
            outcome = Outcome{tool::EXIT_DEVICE, "", "cp290: " + std::string(e.what()) + "\n"};
        } catch (const tool::ToolError& e) {
            outcome = Outcome{e.code, "", "cp290: " + std::string(e.what()) + "\n"};
        }
        if (used_line && line_.midway()) forget_table("a command's exchange was not finished");
        line_.reset();
    }
    std::string words;
    for (const std::string& arg : job.argv) words += (words.empty() ? "" : " ") + arg;
    if (used_line)
        log_("command " + std::to_string(job.id) + " (" + words + ", waited " +
             std::to_string(clock_.monotonic_ms() - job.accepted_ms) + " ms): exit " +
             std::to_string(outcome.exit));
    if (job.done) job.done(outcome);
}

DeviceMinute Daemon::device_minute() {
    const std::int64_t passed = (clock_.monotonic_ms() - clock_at_ms_) / MINUTE_MS;
    const int m = static_cast<int>((clock_minute_ + passed) % MINUTES_IN_WEEK);
    return DeviceMinute{m / (24 * 60), m / 60 % 24, m % 60};
}

void Daemon::handle(const Report& report, const Origin& origin) {
    ++reports_;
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
            const int current = (now.day * 24 + now.hour) * 60 + now.minute;
            int day = now.day, nearest = MINUTES_IN_WEEK;
            for (int d = 0; d < 7; ++d) { // the event's day nearest the reckoned time
                if (!(e.DAYS & (1u << d))) continue;
                int gap = (((d * 24 + e.HOUR) * 60 + e.MINUTE - current) % MINUTES_IN_WEEK +
                           MINUTES_IN_WEEK) %
                          MINUTES_IN_WEEK;
                gap = std::abs(gap > MINUTES_IN_WEEK / 2 ? gap - MINUTES_IN_WEEK : gap);
                if (gap < nearest) nearest = gap, day = d;
            }
            clock_set(day, e.HOUR, e.MINUTE);
        }
    }
    log_(line);
    save();
    for (const StateChange& change : changes)
        for (auto& observer : change_observers_) observer(change);
    for (auto& observer : report_observers_) observer(report, origin.source);
}

void Daemon::save() {
    if (!save_) return;
    std::string error;
    if (!save_(states_.serialize(), error)) log_("states not saved: " + error);
}

void Daemon::direct_report(const Report& report, std::optional<int> dim) {
    handle(report, Origin{Source::COMMAND, dim, -1});
}

void Daemon::event_stored(int slot, const TIMER_EVENT& event) {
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
    std::string error;
    reconnect(error);
}

void Daemon::stop() {
    save();
    if (open_) line_.close();
    open_ = false;
}

} // namespace halvo::serve
