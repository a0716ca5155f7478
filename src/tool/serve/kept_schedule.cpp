// The kept schedule: the file read and resolved for the local date, and the slots that differ
// from the kept table sent (daemon.h).
#include "tool/serve/daemon.h"

#include "tool/schedule/plan.h"
#include "tool/schedule/resolve.h"
#include "tool/serve/local_time.h"
#include "tool/serve/log_priority.h"

#include <cstdio>

namespace halvo::serve {

namespace {

// A schedule's text resolved for one date: the errors of its parse, of its resolution and of
// what the interface cannot hold, as FILE:LINE:COLUMN lines (none: `resolution` is good).
std::vector<std::string> resolve_text(const ScheduleSource& source, const std::string& text,
                                      const schedule::When& when, schedule::Resolution& resolution,
                                      std::vector<std::string>& warnings) {
    // A text that does not parse is not resolved, so only its parse errors are told and
    // `resolution` stays as the caller passed it.
    const schedule::Parsed parsed = schedule::PARSE_SCHEDULE(text, source.aliases);
    std::vector<schedule::Error> errors = parsed.errors;
    if (parsed.ok()) {
        resolution = schedule::RESOLVE_SCHEDULE(parsed.schedule, when);
        errors = resolution.errors;
        // The device check runs even when the resolution has errors, so one pass reports both
        // kinds.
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
    for (const tool::Alias& a : config.aliases) source.aliases[a.name] = {a.housecode, a.units};
    return source;
}

// Forgets the text and day of an earlier source, so that nothing of it is applied under the new
// one. The file itself is read at the next keep_schedule_turn(). The offset needs no reset, as it
// is compared only once a day is set.
void Daemon::keep_schedule(ScheduleSource source) {
    schedule_ = std::move(source);
    schedule_text_.reset();
    schedule_day_.reset();
    schedule_reread_ = true;
}

// Picks the first reason to apply, in order: a file to read, no day applied yet, a new local day,
// a changed offset. True means that apply_schedule() ran, even if it found nothing to send; false
// means that nothing was due or the file was refused. A schedule must have been set by
// keep_schedule() before a read.
bool Daemon::keep_schedule_turn(tool::Client& client, std::int64_t unix) {
    const std::int64_t day = floor_div(local_seconds(unix), DAY_SECONDS);
    const int offset = clock_.utc_offset_minutes(unix);
    std::string why;
    if (schedule_reread_) {
        // Lowered before the read, so a refused file is not read and logged again every turn but
        // waits for the next request.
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
        // Worded here because apply_schedule() overwrites schedule_offset_ with the new offset.
        why = "the host's offset from UTC went from " + offset_text(schedule_offset_) + " to " +
              offset_text(offset);
    } else {
        return false;
    }
    apply_schedule(client, unix, why);
    return true;
}

bool Daemon::read_schedule(std::int64_t unix) {
    const std::string& file = schedule_->file;
    const std::string kept =
        schedule_text_ ? "the schedule in force is kept" : "no schedule in force";
    std::string text, error;
    if (!schedule_->read(text, error)) {
        log_(std::string(LOG_ERROR) + "schedule " + file + " not read (" + error + "); " + kept);
        return false;
    }
    // Resolved for today as a trial only: the resolution and its warnings are dropped, and
    // apply_schedule() resolves again and logs the warnings, so they are told once.
    schedule::When when{date_of_day(floor_div(local_seconds(unix), DAY_SECONDS)), std::nullopt,
                        [this](std::int64_t t) { return clock_.utc_offset_minutes(t); }};
    if (schedule_->location)
        when.location =
            schedule::Location{schedule_->location->latitude, schedule_->location->longitude};
    schedule::Resolution resolution;
    std::vector<std::string> warnings;
    const auto errors = resolve_text(*schedule_, text, when, resolution, warnings);
    if (!errors.empty()) {
        for (const std::string& e : errors) log_(std::string(LOG_ERROR) + e);
        log_(std::string(LOG_ERROR) + "schedule " + file +
             " refused: " + std::to_string(errors.size()) + " error" +
             (errors.size() == 1 ? "" : "s") + ", nothing sent; " + kept);
        return false;
    }
    // Replaced only after the whole text passed, which is what keeps the former schedule in force
    // through a refusal.
    schedule_text_ = std::move(text);
    return true;
}

// Needs schedule_text_ to be set; keep_schedule_turn() sees to that by returning early without
// one.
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
    // A text that was accepted on one date can still fail on another, since it is resolved anew
    // for each date.
    const auto errors = resolve_text(*schedule_, *schedule_text_, when, wanted, warnings);
    for (const std::string& w : warnings) log_(std::string(LOG_WARNING) + w);
    if (!errors.empty()) {
        for (const std::string& e : errors) log_(std::string(LOG_ERROR) + e);
        log_(std::string(LOG_ERROR) + "schedule " + schedule_->file + " not applied for " +
             date_text(when.date) + ": nothing sent");
        return;
    }
    drain(); // reports that came meanwhile first: the commands purge the line
    // The plan compares against events_, so a table that is not known is read from the interface
    // first.
    if (!table_known_) table_uploaded(client.upload());
    const schedule::Plan plan = schedule::PLAN_APPLY(events_, wanted.table, false, wanted.slots);
    // The stop request is looked at before each slot, so a stop waits for the command in progress
    // and not for the rest of the plan.
    for (int slot : plan.downloads) {
        if (stop_requested_) break;
        client.download(slot, wanted.table[static_cast<std::size_t>(slot)]);
    }
    for (int slot : plan.clears) {
        if (stop_requested_) break;
        client.clear(slot);
    }
    if (stop_requested_) {
        // With no day marked the schedule counts as not applied, and a later turn would plan it
        // again from the table as it then stands.
        schedule_day_.reset();
        log_("schedule " + schedule_->file + " not wholly applied: the daemon is stopping");
        return;
    }
    // Also reached when the plan is empty: a schedule that the table already matches counts as
    // applied.
    schedule_applied_ = unix;
    ++schedule_applies_;
    log_("schedule " + schedule_->file + " applied for " + date_text(when.date) + " (" + why +
         "): " + schedule::PLAN_SUMMARY(plan));
}

std::string Daemon::local_time_text(std::int64_t unix) {
    const int offset = clock_.utc_offset_minutes(unix);
    // The offset is in minutes, hence the 60. Floor division keeps times before 1970 right: unix 0
    // at offset -60 is local -3600, which is day -1 and second 82800, so 23:00 on 31 December
    // 1969.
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
        // Counted in local seconds; the next two lines turn it into Unix time.
        const std::int64_t midnight =
            (floor_div(local_seconds(now), DAY_SECONDS) + 1) * DAY_SECONDS;
        std::int64_t next = midnight - 60LL * offset;
        // The first estimate uses the present offset, so the offset at that estimate is applied in
        // a second pass. With 120 now and 60 by midnight, the result moves from midnight - 7200 to
        // midnight - 3600.
        next = midnight - 60LL * clock_.utc_offset_minutes(next);
        // A different offset at midnight means that a change comes before it, and
        // keep_schedule_turn() will apply at that change.
        if (clock_.utc_offset_minutes(next) != offset) {
            std::int64_t lo = now, hi = next; // offset(lo) is now's, offset(hi) another
            while (hi - lo > 1) {
                // Halves the span while keeping the two offsets apart, until lo and hi are
                // neighbours. From lo 100 and hi 104 with the change at 103, mid 102 moves lo, mid
                // 103 moves hi, and hi ends on 103, the first second with the new offset. A span
                // of a day takes about 17 steps.
                const std::int64_t mid = lo + (hi - lo) / 2;
                (clock_.utc_offset_minutes(mid) == offset ? lo : hi) = mid;
            }
            next = hi;
        }
        facts.next_resolve = local_time_text(next);
    }
    return facts;
}

} // namespace halvo::serve
