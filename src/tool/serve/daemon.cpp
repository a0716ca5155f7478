/*
 * Owns the serial line and keeps a copy of what the interface holds: its event table, its clock
 * and the unit states. turn() is the centre: it runs one queued command, or else retries a line
 * that is down, does one piece of upkeep (clock, schedule, daily check) or listens for a report.
 * Reports pass through handle(), which updates the states and tells the observers. `table_known_`
 * says whether `events_` can stand for the interface's table; it is dropped when an exchange ends
 * in doubt. During exchanges waiting() lets the loop serve its clients, so callbacks can arrive in
 * the middle of a command.
 */
#include "tool/serve/daemon.h"

#include "tool/client/client.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"
#include "tool/schedule/plan.h"
#include "tool/schedule/resolve.h"
#include "tool/serve/log_priority.h"

#include <chrono>
#include <cmath>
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

constexpr const char* LENT = "the line is lent to the menu program (halvo)";

// Thrown through a command that asked for the line where it may not have it: run_line_free()'s
// commands, and a command that is to wait for the lent line. No ToolError, so that nothing on
// the way catches it.
struct NeedsLine {};
struct WaitForLine {
    double seconds;
};
// Rounds down where C++ division rounds toward zero: -1 / 86400 gives 0, but the second before
// 1970 belongs to day -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// The minute of the week (0: Monday 00:00) of a local time in seconds since 1970 (a Thursday).
int minute_of_week(std::int64_t local) {
    const std::int64_t day = floor_div(local, DAY_SECONDS);
    // Day 0 gives 3, Thursday counted from Monday as 0. The second `% 7` keeps days before 1970 in
    // range. For example, local second 90061 is day 1 at 01:01, so weekday 4 and minute 4 * 1440 +
    // 61 = 5821.
    const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);
    return weekday * 24 * 60 + static_cast<int>((local - day * DAY_SECONDS) / 60);
}

std::string offset_text(int minutes) {
    char text[16];
    // The sign is written apart, so the parts must be positive: -210 gives "-03:30".
    const int m = std::abs(minutes);
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
    return text;
}

// `m` must be within 0 to 10079, as m / 1440 indexes DAY_NAMES. 1505 gives the name of day 1 and
// 01:05.
std::string week_minute_text(int m) {
    char text[16];
    std::snprintf(text, sizeof text, "%s %02d:%02d", std::string(DAY_NAMES[m / 1440]).c_str(),
                  m / 60 % 24, m % 60);
    return text;
}

std::chrono::year_month_day date_of_day(std::int64_t day) {
    return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(day)));
}

std::string date_text(std::chrono::year_month_day date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// A schedule's text resolved for one date: the errors of its parse, of its resolution and of
// what the interface cannot hold, as FILE:LINE:COLUMN lines (none: `resolution` is good).
std::vector<std::string> resolve_text(const ScheduleSource& source, const std::string& text,
                                      const schedule::When& when, schedule::Resolution& resolution,
                                      std::vector<std::string>& warnings) {
    const schedule::Parsed parsed = schedule::PARSE_SCHEDULE(text, source.aliases);
    std::vector<schedule::Error> errors = parsed.errors;
    // A text that does not parse is not resolved: `resolution` stays as the caller passed it and
    // only the parse errors are returned.
    if (parsed.ok()) {
        resolution = schedule::RESOLVE_SCHEDULE(parsed.schedule, when);
        errors = resolution.errors;
        // Added to the resolution's own errors, so that one reading of the file tells both kinds.
        const auto device = schedule::CHECK_FOR_DEVICE(resolution);
        errors.insert(errors.end(), device.begin(), device.end());
        for (const schedule::Error& w : resolution.warnings)
            warnings.push_back(schedule::FORMAT_ERROR(source.file, w));
    }
    std::vector<std::string> lines;
    for (const schedule::Error& e : errors)
        lines.push_back(e.line ? schedule::FORMAT_ERROR(source.file, e)
                               : source.file + ": " + e.message);
    return lines;
}

} // namespace

ScheduleSource SCHEDULE_SOURCE(const std::string& file, const tool::Config& config,
                               std::function<bool(std::string&, std::string&)> read) {
    ScheduleSource source{file, std::move(read), {}, config.location};
    // Of two aliases with the same name the later one holds.
    for (const tool::Alias& a : config.aliases) source.aliases[a.name] = {a.housecode, a.units};
    return source;
}

Daemon::Daemon(AuxDevice& line, Clock& clock, Executor executor, Log log, DaemonOptions options)
    : raw_(line), line_(line, *this), clock_(clock), executor_(std::move(executor)),
      log_(std::move(log)), options_(options) {}

void Daemon::start() {
    std::string error;
    reconnect(error);
}

// A failure of any step of connect() ends in line_down(), which sets the time of the next try.
bool Daemon::reconnect(std::string& error) {
    if (connect(error)) return true;
    line_down(error);
    return false;
}

// The table counts as unknown from here, since it can change while the daemon is not listening.
// `open_` is left as it is: the next connect() closes what is still open.
void Daemon::line_down(const std::string& why) {
    table_known_ = false;
    set_available(false, why);
    next_retry_ms_ = clock_.monotonic_ms() + options_.retry_ms;
}

bool Daemon::connect(std::string& error) {
    const OnLine on(*this); // the upload at the line's return is long
    if (open_) line_.close();
    open_ = false;
    if (!line_.open(LINE_NAME, error)) return false;
    // Set before the exchanges below, so that when one of them fails the next connect() or stop()
    // still closes the line.
    open_ = true;
    tool::Status status;
    try {
        tool::Client client(line_);
        status = client.status();
        // A status without a day is followed as Monday for now; mind_clock() below gets the status
        // itself and marks the clock to be set. Taking the minute as half gone limits the error to
        // 30 seconds: read at 100000 ms, it counts from 70000 and turns over at 130000.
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
    // Half a minute past the next local hour: at 10:20:15 local, 1215 seconds are taken off and
    // 3630 added, which gives 11:00:30. The remainder is taken from local time so that offsets
    // that are not whole hours work too.
    next_clock_check_ = unix - local % 3600 + 3600 + HALF_MINUTE;
    set_available(true, "");
    // Only marks the clock as due; the setting itself is left to keep_up() in a later turn.
    if (options_.keep_clock) mind_clock(status, false, "at the open");
    schedule_day_.reset(); // the table may have changed while the line was away: applied anew
    return true;
}

std::int64_t Daemon::local_seconds(std::int64_t unix_seconds) {
    return unix_seconds + 60 * static_cast<std::int64_t>(clock_.utc_offset_minutes(unix_seconds));
}

// Compares minutes of the week: Tuesday 06:15 is (1 * 24 + 6) * 60 + 15 = 1815. A status without a
// day becomes -1, which equals no local minute, so the clock is then set.
void Daemon::mind_clock(const tool::Status& status, bool force, const std::string& why) {
    const int local = minute_of_week(local_seconds(clock_.unix_seconds()));
    const int device = status.day ? (*status.day * 24 + status.hour) * 60 + status.minute : -1;
    if (force || device != local) {
        clock_due_ = true;
        clock_why_ = why;
    }
}

// Does at most one kind of work on the line per call, so that queued commands get their turn in
// between. `used` carries that through the steps, in order of priority: clock, schedule, daily
// check. True tells turn() not to listen this time.
bool Daemon::keep_up() {
    const std::int64_t unix = clock_.unix_seconds();
    const std::int64_t local = local_seconds(unix);
    bool used = false;
    const OnLine on(*this); // a daily upload is long
    try {
        tool::Client client(line_);
        if (options_.keep_clock) {
            const int offset = clock_.utc_offset_minutes(unix);
            // The first pass finds `utc_offset_` empty and only records it, so starting up does
            // not count as a change of offset.
            if (utc_offset_ && *utc_offset_ != offset) {
                clock_due_ = true;
                clock_why_ = "the host's offset from UTC went from " + offset_text(*utc_offset_) +
                             " to " + offset_text(offset);
            }
            utc_offset_ = offset;
            const std::int64_t second = local - floor_div(local, 60) * 60;
            // set_clock() carries no seconds, so a set that is due waits for the first half of a
            // minute: marked at 12:07:42, it is sent at 12:08:00 or soon after.
            if (clock_due_ && second < HALF_MINUTE) {
                const int now = minute_of_week(local);
                // The device's minute as the daemon follows it, with the fraction it knows.
                const double device = device_clock().minute_at(clock_.monotonic_ms());
                const int mended =
                    -CLOCK_OFFSET_MINUTES(device, now + static_cast<double>(second) / 60);
                // Cleared before the exchange, so a failing set is not repeated at each turn; the
                // next check or open marks it again if the clock still differs.
                clock_due_ = false;
                used = true;
                drain(); // reports that came meanwhile first: the command purges the line
                client.set_clock(static_cast<DAY>(now / 1440), now / 60 % 24, now % 60);
                ++clock_sets_;
                log_("clock set to " + week_minute_text(now) + " (" + clock_why_ + "): it was " +
                     std::to_string(std::abs(mended)) + " minute" +
                     (std::abs(mended) == 1 ? "" : "s") + (mended < 0 ? " ahead" : " behind"));
            } else if (unix >= next_clock_check_ && second >= HALF_MINUTE) {
                // Moved on before the status is asked for, so that a failure waits for the next
                // hour.
                next_clock_check_ = unix - local % 3600 + 3600 + HALF_MINUTE;
                used = true;
                drain();
                const tool::Status status = client.status();
                // A status that shows the minute the daemon follows keeps what it knows of the
                // seconds (from the last set); another minute is taken as half gone.
                const DeviceMinute followed = device_minute();
                if (status.day.value_or(MON) != followed.day || status.hour != followed.hour ||
                    status.minute != followed.minute) {
                    clock_set(status.day.value_or(MON), status.hour, status.minute);
                    clock_at_ms_ -= MINUTE_MS / 2;
                }
                // The check itself sets nothing: a difference leaves the clock due, and a later
                // call sends it in the first half of a minute.
                mind_clock(status, false, "the hourly check");
            }
        }
        if (!used && schedule_) used = keep_schedule_turn(client, unix);
        const std::int64_t day = floor_div(local, DAY_SECONDS);
        // `verify_at` is a minute of the local day: 240 means from 04:00 on. A daemon busy at that
        // minute still makes the check later the same day, and `verified_day_` keeps it to one.
        if (!used && options_.verify_at && day != verified_day_ &&
            (local - day * DAY_SECONDS) / 60 >= *options_.verify_at) {
            verified_day_ = day;
            used = true;
            drain();
            const EventTable device = client.upload();
            std::string slots;
            int differ = 0;
            // Collects the differing slots as text, such as "3, 17"; `differ` counts them and
            // places the commas.
            for (int slot = 0; slot < EVENT_SLOTS; ++slot)
                if (!SAME_EVENT(device[static_cast<std::size_t>(slot)],
                                events_[static_cast<std::size_t>(slot)]))
                    slots += (differ++ ? ", " : "") + std::to_string(slot);
            // With the table unknown, a difference from the old copy says nothing about the
            // interface, so it is not logged as one.
            if (!table_known_)
                log_("daily check: the event table read, " + std::to_string(COUNT_DEFINED(device)) +
                     " timer events");
            else if (differ == 0)
                log_("daily check: the kept event table is the interface's");
            else
                log_("daily check: the interface's event table differs from the kept one in slot" +
                     std::string(differ == 1 ? " " : "s ") + slots + "; the interface's is kept");
            table_uploaded(device);
            if (differ > 0) schedule_day_.reset(); // a kept schedule is applied again
        }
    } catch (const LINK_ERROR& e) {
        line_down(e.what());
        // The turn is spent even if nothing was done: the line is down and must not be listened
        // to.
        return true;
    } catch (const tool::ToolError& e) {
        log_("the daemon's own exchange failed: " + std::string(e.what()));
    }
    // A command broken off halfway may or may not have changed the table, so the copy is given up
    // rather than trusted.
    if (line_.midway()) forget_table("an exchange was not finished");
    line_.reset();
    return used;
}

// Replaces the source and drops the text in force with it. Nothing is read here: the flag makes
// due_in_ms() answer 0 while the line is up, and keep_schedule_turn() reads the file.
void Daemon::keep_schedule(ScheduleSource source) {
    schedule_ = std::move(source);
    schedule_text_.reset();
    schedule_day_.reset();
    schedule_reread_ = true;
}

// Decides whether the schedule must go to the interface now, and why. A reread comes first; the
// other reasons apply only to a text already accepted. True means that apply_schedule() was
// called, even if it found errors and sent nothing.
bool Daemon::keep_schedule_turn(tool::Client& client, std::int64_t unix) {
    const std::int64_t day = floor_div(local_seconds(unix), DAY_SECONDS);
    const int offset = clock_.utc_offset_minutes(unix);
    std::string why;
    if (schedule_reread_) {
        schedule_reread_ = false;
        if (!read_schedule(unix)) return false; // refused: nothing sent, the one in force stays
        why = "the file read";
    } else if (!schedule_text_) {
        return false;
    } else if (!schedule_day_) {
        why = "the line open";
    } else if (day != *schedule_day_) {
        why = "a new day";
    } else if (offset != schedule_offset_) {
        why = "the host's offset from UTC went from " + offset_text(schedule_offset_) + " to " +
              offset_text(offset);
    } else {
        return false;
    }
    apply_schedule(client, unix, why);
    return true;
}

// Tries the file out in full for today before accepting it. `schedule_text_` is replaced only when
// there are no errors, so a bad edit leaves the earlier schedule running.
bool Daemon::read_schedule(std::int64_t unix) {
    const std::string& file = schedule_->file;
    const std::string kept =
        schedule_text_ ? "the schedule in force is kept" : "no schedule in force";
    std::string text, error;
    if (!schedule_->read(text, error)) {
        log_(std::string(LOG_ERROR) + "schedule " + file + " not read (" + error + "); " + kept);
        return false;
    }
    // The offset is looked up for whatever instant the resolver asks about, so a change of the
    // clocks within the day is seen.
    schedule::When when{date_of_day(floor_div(local_seconds(unix), DAY_SECONDS)), std::nullopt,
                        [this](std::int64_t t) { return clock_.utc_offset_minutes(t); }};
    if (schedule_->location)
        when.location =
            schedule::Location{schedule_->location->latitude, schedule_->location->longitude};
    schedule::Resolution resolution;
    std::vector<std::string> warnings;
    // The resolution and its warnings are dropped: apply_schedule() resolves the same text again
    // and logs the warnings, so they are not told twice.
    const auto errors = resolve_text(*schedule_, text, when, resolution, warnings);
    if (!errors.empty()) {
        for (const std::string& e : errors) log_(std::string(LOG_ERROR) + e);
        log_(std::string(LOG_ERROR) + "schedule " + file +
             " refused: " + std::to_string(errors.size()) + " error" +
             (errors.size() == 1 ? "" : "s") + ", nothing sent; " + kept);
        return false;
    }
    schedule_text_ = std::move(text);
    return true;
}

// Resolves the accepted text for the local day and sends only what PLAN_APPLY finds to change
// against `events_`. The work is done anew each day because the text is resolved for a single
// date.
void Daemon::apply_schedule(tool::Client& client, std::int64_t unix, const std::string& why) {
    const std::int64_t day = floor_div(local_seconds(unix), DAY_SECONDS);
    // Marked first: a resolution that fails is told once a day, not every turn.
    schedule_day_ = day;
    schedule_offset_ = clock_.utc_offset_minutes(unix);
    schedule::When when{date_of_day(day), std::nullopt,
                        [this](std::int64_t t) { return clock_.utc_offset_minutes(t); }};
    if (schedule_->location)
        when.location =
            schedule::Location{schedule_->location->latitude, schedule_->location->longitude};
    schedule::Resolution wanted;
    std::vector<std::string> warnings;
    const auto errors = resolve_text(*schedule_, *schedule_text_, when, wanted, warnings);
    for (const std::string& w : warnings) log_(std::string(LOG_WARNING) + w);
    if (!errors.empty()) {
        for (const std::string& e : errors) log_(std::string(LOG_ERROR) + e);
        log_(std::string(LOG_ERROR) + "schedule " + schedule_->file + " not applied for " +
             date_text(when.date) + ": nothing sent");
        return;
    }
    drain(); // reports that came meanwhile first: the commands purge the line
    // The plan is a difference, so it needs a table that is known to match the interface.
    if (!table_known_) table_uploaded(client.upload());
    const schedule::Plan plan = schedule::PLAN_APPLY(events_, wanted.table, false, wanted.slots);
    for (int slot : plan.downloads) {
        // Checked here because exchange_starting() breaks off only a client's command (`current_`
        // set), and upkeep runs with none.
        if (stop_requested_) break;
        client.download(slot, wanted.table[static_cast<std::size_t>(slot)]);
    }
    for (int slot : plan.clears) {
        if (stop_requested_) break;
        client.clear(slot);
    }
    if (stop_requested_) {
        // Undoes the mark made above, as the day's table is only partly sent.
        schedule_day_.reset();
        log_("schedule " + schedule_->file + " not wholly applied: the daemon is stopping");
        return;
    }
    schedule_applied_ = unix;
    ++schedule_applies_;
    log_("schedule " + schedule_->file + " applied for " + date_text(when.date) + " (" + why +
         "): " + schedule::PLAN_SUMMARY(plan));
}

// Shifts to local time by hand and appends the offset used: second 0 with an offset of 60 gives
// 1970-01-01T01:00:00+01:00.
std::string Daemon::local_time_text(std::int64_t unix) {
    const int offset = clock_.utc_offset_minutes(unix);
    const std::int64_t local = unix + 60LL * offset;
    const std::int64_t day = floor_div(local, DAY_SECONDS);
    const std::int64_t second = local - day * DAY_SECONDS;
    char text[32];
    std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d%s", date_text(date_of_day(day)).c_str(),
                  static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                  static_cast<int>(second % 60), offset_text(offset).c_str());
    return text;
}

std::optional<tool::ScheduleFacts> Daemon::schedule_facts() {
    if (!schedule_) return std::nullopt;
    tool::ScheduleFacts facts{schedule_->file, std::nullopt, std::nullopt};
    if (schedule_applied_) facts.applied = local_time_text(*schedule_applied_);
    if (schedule_text_) {
        // The next local midnight, or the next change of the offset from UTC when it comes first.
        const std::int64_t now = clock_.unix_seconds();
        const int offset = clock_.utc_offset_minutes(now);
        const std::int64_t midnight =
            (floor_div(local_seconds(now), DAY_SECONDS) + 1) * DAY_SECONDS;
        // Midnight in UTC depends on the offset in force then, so a first guess with the current
        // offset is used to look up the right one.
        std::int64_t next = midnight - 60LL * offset;
        next = midnight - 60LL * clock_.utc_offset_minutes(next);
        // Say the offset is 60 at 00:30 and becomes 120 at 02:00 local time. The offset at the
        // coming midnight then differs from now's, and the search below finds the change, which
        // comes before midnight.
        if (clock_.utc_offset_minutes(next) != offset) {
            std::int64_t lo = now, hi = next; // offset(lo) is now's, offset(hi) another
            // Halves the span until `hi` is the first second with another offset. A span of a day
            // takes about 17 steps. It relies on a single change between now and midnight.
            while (hi - lo > 1) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                (clock_.utc_offset_minutes(mid) == offset ? lo : hi) = mid;
            }
            next = hi;
        }
        facts.next_resolve = local_time_text(next);
    }
    return facts;
}

void Daemon::table_uploaded(const EventTable& table) {
    events_ = table;
    table_known_ = true;
}

// Drops the claim, not the copy: `events_` still serves to classify reports. A table already
// forgotten is not logged again.
void Daemon::forget_table(const std::string& why) {
    if (!table_known_) return;
    table_known_ = false;
    log_("event table no longer known (" + why + "); the next command that reads it uploads");
}

// Any other status leaves the table as known.
void Daemon::status_seen(std::uint8_t status) {
    if (status == 0) forget_table("the interface reported a status of 0, its memory lost");
}

void Daemon::exchange_damaged() {
    forget_table("an acknowledge came damaged");
}

void Daemon::drain() {
    // A command purges what waits on the line; reports that came meanwhile are taken first, and
    // bytes that make no report are noise, dropped.
    if (!open_) return;
    // Reports are handled here as in turn(), so states and observers miss nothing that arrived
    // between two commands.
    const OnLine on(*this);
    tool::Client client(line_);
    while (line_.input_waiting()) {
        std::size_t noise = 0;
        if (const auto report = client.wait_report(0, noise))
            handle(*report, CLASSIFY(*report, events_, device_minute()));
        if (noise > 0) log_("line noise: " + std::to_string(noise) + " bytes dropped");
    }
}

void Daemon::set_available(bool up, const std::string& why) {
    // Repeats are swallowed, so a line that fails ten retries is logged once. `told_down_` lets
    // the first failure through although `available_` is false already.
    if (up == available_ && (up || told_down_)) return;
    available_ = up;
    told_down_ = !up;
    log_(up ? "line open, " + std::to_string(COUNT_DEFINED(events_)) + " timer events"
            : std::string(LOG_WARNING) + "line down: " + why + "; states kept, retrying");
    for (auto& observer : availability_observers_) observer(up, why);
}

// Only queues the job: `done` is called later, from run() or abandon(), with the outcome.
std::uint64_t Daemon::submit(std::vector<std::string> argv, std::int64_t accepted_ms, Done done) {
    const std::uint64_t id = next_id_++;
    queue_.push_back(Job{id, std::move(argv), accepted_ms, std::move(done), {}});
    return id;
}

// The command line stays empty until the job's turn, when run() asks `take` for it. If `take` then
// gives none, the job ends without calling `done`.
std::uint64_t Daemon::submit_deferred(Take take, std::int64_t accepted_ms, Done done) {
    const std::uint64_t id = next_id_++;
    queue_.push_back(Job{id, {}, accepted_ms, std::move(done), std::move(take)});
    return id;
}

// One step per call, in a fixed order. Queued jobs come before the checks on the line because some
// commands need no line, and those that do are answered by line_for_command(). A retry, upkeep and
// listening come only with an empty queue.
void Daemon::turn(int listen_ms) {
    release_waiting(!lent_);
    save_if_due(false);
    if (!queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        run(job);
        return;
    }
    if (lent_) return;
    if (!available_) {
        // Between retries the turn ends at once, so a missing device is not opened at each pass of
        // the loop.
        if (clock_.monotonic_ms() < next_retry_ms_) return;
        std::string error;
        reconnect(error);
        return;
    }
    if (keep_up()) return;
    try {
        const OnLine on(*this);
        tool::Client client(line_);
        std::size_t noise = 0;
        const auto report = client.wait_report(listen_ms, noise);
        // A report that does not come whole within the gap between its bytes is noise: the line
        // stays up.
        if (noise > 0) log_("line noise: " + std::to_string(noise) + " bytes dropped");
        // The device sends its own reports between commands only.
        if (report) handle(*report, CLASSIFY(*report, events_, device_minute()));
        line_.reset();
    } catch (const LINK_ERROR& e) {
        line_down(e.what());
    }
}

// Milliseconds until something needs a turn, or -1 when nothing does; -1 passes through the final
// min() unchanged. The cap of one day keeps the value within an int.
int Daemon::due_in_ms() {
    const std::int64_t now = clock_.monotonic_ms();
    std::int64_t due = -1;
    const auto at = [&](std::int64_t when) {
        // A moment already past gives 0 and not a negative number, which would read as nothing
        // due.
        const std::int64_t in = std::max<std::int64_t>(0, when - now);
        if (due < 0 || in < due) due = in;
    };
    if (dirty_) at(saved_at_ms_ + SAVE_EVERY_MS);
    if (schedule_reread_ && available_) at(now); // the file changed: read at the next turn
    for (const Job& job : waiting_lent_) at(job.until_ms);
    return static_cast<int>(std::min<std::int64_t>(due, 24 * 3600 * 1000));
}

void Daemon::release_waiting(bool all) {
    // Back to the queue's front, in their order: the line is back, or their time is spent.
    const std::int64_t now = clock_.monotonic_ms();
    std::deque<Job> still;
    std::deque<Job> ready;
    for (Job& job : waiting_lent_)
        (all || now >= job.until_ms ? ready : still).push_back(std::move(job));
    waiting_lent_ = std::move(still);
    // Pushed in reverse because each goes to the very front: for A and B, B goes first and then A,
    // which leaves A ahead of B and both ahead of newer jobs.
    for (auto it = ready.rbegin(); it != ready.rend(); ++it) queue_.push_front(std::move(*it));
}

void Daemon::waiting(bool input) {
    // Outside an exchange the loop does this service itself. `in_hook_` stops the hook from
    // entering itself when its own work leads back here.
    if (on_line_ == 0 || in_hook_ || !waiting_hook_) return;
    const std::int64_t now = clock_.monotonic_ms();
    // Without input the hook runs at most once per WAIT_SERVICE_MS; input on a watched descriptor
    // gets it at once.
    if (!input && now < next_service_ms_) return;
    next_service_ms_ = now + WAIT_SERVICE_MS;
    in_hook_ = true;
    try {
        waiting_hook_();
    } catch (...) {
        // Without this reset an exception would leave the hook shut off for good.
        in_hook_ = false;
        throw;
    }
    in_hook_ = false;
}

void Daemon::exchange_starting(int previous_command) {
    // Comes before the test below because the hook may itself request the stop, which then takes
    // effect ahead of this exchange.
    waiting();
    // Not between a base housecode's two changes: an erase goes through another housecode.
    if (stop_requested_ && current_ != nullptr &&
        previous_command != COMMAND_BYTE(Command::SET_BASE_HOUSECODE))
        throw JobStopped{job_events_};
}

// Runs a command at once, outside the queue, as long as it never asks for the line. When it does,
// the throw leaves it before any exchange, and nullopt tells the caller that it has to be queued.
std::optional<Outcome> Daemon::run_line_free(const std::vector<std::string>& argv) {
    if (argv.empty()) return usage("no command given");
    const LineFor refused{[](double) -> AuxDevice& { throw NeedsLine{}; }};
    try {
        return execute(argv, refused);
    } catch (const NeedsLine&) {
        return std::nullopt;
    }
}

void Daemon::abandon(const Outcome& outcome) {
    // Jobs waiting for the lent line are brought back first, so that their clients get an answer
    // too.
    release_waiting(true);
    while (!queue_.empty()) {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        if (job.done) job.done(outcome);
    }
}

// Called when a command first needs the line. It either returns a line that is open, drained and
// reset, or throws: to wait (WaitForLine), or with the error the client is to see.
AuxDevice& Daemon::line_for_command(double wait_seconds) {
    if (lent_) {
        // Only a job that has not waited yet may wait; `until_ms` is below zero until then. On its
        // second run, with the line still lent, the branch below gives up and tells the seconds
        // since the job was accepted.
        if (current_ != nullptr && current_->until_ms < 0 && wait_seconds > 0)
            throw WaitForLine{wait_seconds};
        if (current_ != nullptr && current_->until_ms >= 0)
            throw tool::ToolError(
                tool::EXIT_BUSY,
                std::string(LENT) + "; gave up after " +
                    std::to_string(std::lround(
                        static_cast<double>(clock_.monotonic_ms() - current_->accepted_ms) /
                        1000.0)) +
                    " s (--wait)");
        throw tool::ToolError(tool::EXIT_BUSY, std::string(LENT) + "; try again later");
    }
    if (!available_) {
        std::string error;
        // Tries at once, without regard to the retry time, since a client is waiting for the
        // answer.
        if (!reconnect(error))
            throw tool::ToolError(tool::EXIT_DEVICE, "the line is down: " + error);
    }
    drain();
    line_.reset();
    return line_;
}

// Turns what a command throws into an answer for its client. NeedsLine and WaitForLine match none
// of these clauses and pass through to run_line_free() and run(). The clause for std::exception
// stays last, so that the more specific ones get their own exit codes.
Outcome Daemon::execute(const std::vector<std::string>& argv, const LineFor& line) {
    try {
        return executor_(argv, line);
    } catch (const LINK_ERROR& e) {
        return Outcome{tool::EXIT_DEVICE, "", "cp290: " + std::string(e.what()) + "\n"};
    } catch (const tool::ToolError& e) {
        return Outcome{e.code, "", "cp290: " + std::string(e.what()) + "\n"};
    } catch (const JobStopped& e) {
        return Outcome{tool::EXIT_DEVICE, "",
                       "cp290: the daemon is stopping: stopped after " +
                           std::to_string(e.events_written) + " events written\n"};
    } catch (const std::exception& e) {
        // A fault of the command's own: it fails, the daemon goes on.
        std::string words;
        for (const std::string& arg : argv) words += (words.empty() ? "" : " ") + arg;
        log_("command (" + words + ") failed inside the daemon: " + e.what());
        return Outcome{EXIT_INTERNAL, "",
                       "cp290: failed inside the daemon: " + std::string(e.what()) + "\n"};
    }
}

// Carries a job to its answer, or parks it when it is to wait for the lent line. `current_` points
// at the job for just as long as its command runs; exchange_starting() and line_for_command() use
// it to tell a client's command from upkeep.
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
        const OnLine on(*this);
        current_ = &job;
        job_events_ = 0;
        line_.new_job();
        try {
            // Marked before the request, so a command that was refused the line is logged as well.
            outcome = execute(job.argv, LineFor{[this, &used_line](double wait) -> AuxDevice& {
                                  used_line = true;
                                  return line_for_command(wait);
                              }});
        } catch (const WaitForLine& w) {
            // It waits for the line to be given back, without holding the queue.
            current_ = nullptr;
            line_.reset();
            // A wait of 1.5 seconds sets the limit 1500 ms from now. `done` is not called yet:
            // release_waiting() puts the job back, and its command then runs again from the start.
            job.until_ms = clock_.monotonic_ms() + static_cast<std::int64_t>(w.seconds * 1000);
            waiting_lent_.push_back(std::move(job));
            return;
        }
        current_ = nullptr;
        // A command that never had the line cannot have left an exchange open on it.
        if (used_line && line_.midway()) forget_table("a command's exchange was not finished");
        line_.reset();
    }
    std::string words;
    for (const std::string& arg : job.argv) words += (words.empty() ? "" : " ") + arg;
    // Commands answered without the line, such as a query of the states, leave no log entry.
    if (used_line)
        log_("command " + std::to_string(job.id) + " (" + words + ", waited " +
             std::to_string(clock_.monotonic_ms() - job.accepted_ms) + " ms): exit " +
             std::to_string(outcome.exit));
    if (job.done) job.done(outcome);
}

DeviceMinute Daemon::device_minute() {
    const std::int64_t passed = (clock_.monotonic_ms() - clock_at_ms_) / MINUTE_MS;
    // The remainder carries the clock over the week's end: minute 10070 (Sunday 23:50) plus 15
    // minutes is 10085, which gives 5, Monday 00:05.
    const int m = static_cast<int>((clock_minute_ + passed) % MINUTES_IN_WEEK);
    return DeviceMinute{m / (24 * 60), m / 60 % 24, m % 60};
}

// Takes a report through to the states, the log, the file and the observers, in that order, so an
// observer that reads the states finds them updated.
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
            // The report gives no day, so it is chosen from the event's days around the minute
            // followed so far; if there is none, the followed day is kept.
            const auto nearest = NEAREST_DAY(e.DAYS, e.HOUR, e.MINUTE, current);
            const int day = nearest ? nearest->day : now.day;
            clock_set(day, e.HOUR, e.MINUTE);
        }
    }
    log_(line);
    for (std::size_t i = 0; i < changes.size() && i < before.size(); ++i) {
        const auto& was = before[i];
        const UnitState& now = changes[i].state;
        // A report that repeats what is known does not make the states dirty, so it causes no
        // write.
        if (!was || was->level != now.level || was->dim != now.dim) dirty_ = true;
    }
    save_if_due(false);
    // Observers of changes hear before observers of reports.
    for (const StateChange& change : changes)
        for (auto& observer : change_observers_) observer(change);
    for (auto& observer : report_observers_) observer(report, origin.source);
}

void Daemon::save_if_due(bool now) {
    // A burst of reports costs one write per SAVE_EVERY_MS. What is held back stays dirty, and
    // due_in_ms() wakes the loop for it.
    if (!now && (!dirty_ || clock_.monotonic_ms() - saved_at_ms_ < SAVE_EVERY_MS)) return;
    save();
}

void Daemon::save() {
    // Cleared even when there is nothing to save with; otherwise due_in_ms() would keep answering
    // 0 and the loop would spin.
    dirty_ = false;
    saved_at_ms_ = clock_.monotonic_ms();
    if (!save_) return;
    ++saves_;
    std::string error;
    if (!save_(states_.serialize(), error))
        log_(std::string(LOG_ERROR) + "states not saved: " + error);
}

void Daemon::direct_report(const Report& report, std::optional<int> dim) {
    // Slot -1: no timer event is behind it.
    handle(report, Origin{Source::COMMAND, dim, -1});
}

// Keeps the copy in step with a download, without a new upload. The count is what a stopped
// command tells its client. `slot` must be a valid index, as it is not checked.
void Daemon::event_stored(int slot, const TIMER_EVENT& event) {
    ++job_events_;
    events_[static_cast<std::size_t>(slot)] = event;
}

void Daemon::events_erased() {
    events_ = VACANT_TABLE();
}

// Starts the followed clock at the beginning of the given minute, with day 0 as Monday. Callers
// that know only the minute move `clock_at_ms_` back by half a minute afterwards.
void Daemon::clock_set(int day, int hour, int minute) {
    clock_minute_ = (day * 24 + hour) * 60 + minute;
    clock_at_ms_ = clock_.monotonic_ms();
}

// Closes the line so that the borrower can open it. The table is unknown from then on, as the
// borrower may rewrite it.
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
    // Set directly and not through set_available(), which would log a warning that the line is
    // down and being retried.
    available_ = false;
    told_down_ = true;
    return true;
}

void Daemon::take_back() {
    if (!lent_) return;
    // Cleared before reconnecting, so that the next turn() releases the jobs that waited, whether
    // or not the line opens.
    lent_ = false;
    log_("line given back");
    std::string error;
    reconnect(error);
}

void Daemon::stop() {
    // Saves even when nothing is dirty, so that the last states do not depend on the interval
    // between saves.
    save();
    if (open_) line_.close();
    open_ = false;
}

} // namespace halvo::serve
