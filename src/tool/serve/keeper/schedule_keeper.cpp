/*
 * Reads a schedule file, resolves it for the local date and brings the interface's event table
 * into line by downloads and clears. due_ms() and run() go by the same reasons: a reread asked
 * for, no day applied yet, a new local day or a changed offset from UTC. read() replaces the text
 * in force only when it resolves without errors; apply() resolves that text again for its day and
 * tells the kept interface of each slot written.
 */
#include "tool/serve/keeper/schedule_keeper.h"

#include "tool/schedule/plan.h"
#include "tool/schedule/resolve.h"
#include "tool/serve/keeper/local_time.h"
#include "tool/serve/log_priority.h"

#include <vector>

namespace halvo::serve {

namespace {

// A schedule's text resolved for one date: the errors of its parse, of its resolution and of
// what the interface cannot hold (none: `resolution` is good), and the slots of its lines.
std::vector<schedule::Error> resolve_text(const ScheduleSource& source, const std::string& text,
                                          const schedule::When& when,
                                          schedule::Resolution& resolution,
                                          std::vector<std::string>& warnings,
                                          std::map<int, int>* lines = nullptr) {
    const schedule::Parsed parsed = schedule::PARSE_SCHEDULE(text, source.aliases);
    std::vector<schedule::Error> errors = parsed.errors;
    // The later steps need a schedule that parsed. The errors of the resolution and of the device
    // check are gathered together, so one reading of the file shows both.
    if (parsed.ok()) {
        resolution = schedule::RESOLVE_SCHEDULE(parsed.schedule, when);
        errors = resolution.errors;
        const auto device = schedule::CHECK_FOR_DEVICE(resolution);
        errors.insert(errors.end(), device.begin(), device.end());
        for (const schedule::Error& w : resolution.warnings)
            warnings.push_back(schedule::FORMAT_ERROR(source.file, w));
        if (lines != nullptr)
            for (const schedule::Entry& e : parsed.schedule.entries)
                if (e.slot) (*lines)[*e.slot] = e.line;
    }
    return errors;
}

// Stands for a client call that returned: apply() takes a return as success, and a failure reaches
// it as a throw.
exchange::Result done_result() {
    exchange::Result result;
    result.outcome = exchange::Outcome::DONE;
    return result;
}

std::string error_line(const std::string& file, const schedule::Error& e) {
    return e.line ? schedule::FORMAT_ERROR(file, e) : file + ": " + e.message;
}

} // namespace

ScheduleKeeper::ScheduleKeeper(Clock& clock, KeptInterface& kept, Log log, ScheduleSource source,
                               std::function<bool()> stopping)
    : clock_(clock), kept_(kept), log_(std::move(log)), source_(std::move(source)),
      stopping_(std::move(stopping)) {}

schedule::When ScheduleKeeper::when_of(std::int64_t day) {
    // The offset function holds this, so the result must not outlive the keeper.
    schedule::When when{DATE_OF_DAY(day), std::nullopt,
                        [this](std::int64_t t) { return clock_.utc_offset_minutes(t); }};
    if (source_.location)
        when.location = schedule::Location{source_.location->latitude, source_.location->longitude};
    return when;
}

std::optional<std::int64_t> ScheduleKeeper::due_ms() {
    const std::int64_t now = clock_.monotonic_ms();
    if (reread_) return now;
    if (!text_) return std::nullopt;
    const std::int64_t unix = clock_.unix_seconds();
    if (!applied_day_ || LOCAL_DAY(LOCAL_SECONDS(clock_, unix)) != *applied_day_ ||
        clock_.utc_offset_minutes(unix) != applied_offset_)
        return now;
    // The wait is measured in Unix seconds and then laid on the monotonic clock: at 23:59:30
    // local, with no offset change before midnight, it is now + 30000.
    return now + (NEXT_LOCAL_CHANGE(clock_, unix) - unix) * 1000;
}

void ScheduleKeeper::run(tool::Client& client) {
    const std::int64_t unix = clock_.unix_seconds();
    const std::int64_t day = LOCAL_DAY(LOCAL_SECONDS(clock_, unix));
    const int offset = clock_.utc_offset_minutes(unix);
    std::string why;
    if (reread_) {
        // Cleared before the read, so a refused file is not read again at each run but only when a
        // reread is asked for again.
        reread_ = false;
        if (!read(unix)) return; // refused: nothing sent, the one in force stays
        why = "the file read";
    } else if (!text_) {
        return;
    } else if (!applied_day_) {
        why = "the line open";
    } else if (day != *applied_day_) {
        why = "a new day";
    } else if (offset != applied_offset_) {
        why = "the host's offset from UTC went from " + OFFSET_TEXT(applied_offset_) + " to " +
              OFFSET_TEXT(offset);
    } else {
        return;
    }
    apply(client, unix, why);
}

bool ScheduleKeeper::read(std::int64_t unix) {
    const std::string& file = source_.file;
    const std::string kept = text_ ? "the schedule in force is kept" : "no schedule in force";
    std::string text, error;
    if (!source_.read(text, error)) {
        log_(std::string(LOG_ERROR) + "schedule " + file + " not read (" + error + "); " + kept);
        refusal_ = Refusal{file, "not read (" + error + ")", 1, unix};
        return false;
    }
    schedule::Resolution resolution;
    // Not logged here: after a good read run() goes on to apply(), which resolves the text again
    // and logs its own warnings.
    std::vector<std::string> warnings;
    std::map<int, int> lines;
    // Judged for today's date only. The same text may resolve otherwise on another date, which is
    // why apply() checks for errors again.
    const auto errors = resolve_text(source_, text, when_of(LOCAL_DAY(LOCAL_SECONDS(clock_, unix))),
                                     resolution, warnings, &lines);
    if (!errors.empty()) {
        for (const schedule::Error& e : errors) log_(std::string(LOG_ERROR) + error_line(file, e));
        log_(std::string(LOG_ERROR) + "schedule " + file +
             " refused: " + std::to_string(errors.size()) + " error" +
             (errors.size() == 1 ? "" : "s") + ", nothing sent; " + kept);
        const schedule::Error& first = errors.front();
        refusal_ = Refusal{first.line ? file + ":" + std::to_string(first.line) + ":" +
                                            std::to_string(first.column)
                                      : file,
                           first.message, static_cast<int>(errors.size()), unix};
        return false;
    }
    // Replaced only after the checks, so a refused file leaves the text and the slots' lines in
    // force as they were.
    text_ = std::move(text);
    lines_ = std::move(lines);
    refusal_.reset();
    return true;
}

void ScheduleKeeper::apply(tool::Client& client, std::int64_t unix, const std::string& why) {
    const std::int64_t day = LOCAL_DAY(LOCAL_SECONDS(clock_, unix));
    // Marked first: a resolution that fails is told once a day, not every run.
    applied_day_ = day;
    applied_offset_ = clock_.utc_offset_minutes(unix);
    const schedule::When when = when_of(day);
    schedule::Resolution wanted;
    std::vector<std::string> warnings;
    const auto errors = resolve_text(source_, *text_, when, wanted, warnings);
    for (const std::string& w : warnings) log_(std::string(LOG_WARNING) + w);
    if (!errors.empty()) {
        for (const schedule::Error& e : errors)
            log_(std::string(LOG_ERROR) + error_line(source_.file, e));
        log_(std::string(LOG_ERROR) + "schedule " + source_.file + " not applied for " +
             DATE_TEXT(when.date) + ": nothing sent");
        // Leaves before the guard below exists, so the day stays marked and an unchanged text is
        // not resolved again at the next run.
        return;
    }
    // Applied anew at the next run should the client fail midway.
    struct Unmark {
        // A reference to applied_day_ itself: a throw from the client, or the return for a stop,
        // empties it, and due_ms() then answers now. The text in force stays, so no reread is
        // needed for the new try.
        std::optional<std::int64_t>& day;
        bool done = false;
        ~Unmark() {
            if (!done) day.reset();
        }
    } unmark{applied_day_};
    // The plan is a difference against what the interface holds, so an unknown table has to be
    // uploaded first. table() also drops one-day events that are over, which keeps them out of the
    // comparison.
    if (kept_.table() == nullptr) kept_.table_uploaded(client.upload());
    const EventTable device = *kept_.table();
    // The slots of the lines, and those lines took before the file changed: the schedule's.
    const std::bitset<EVENT_SLOTS> owned = wanted.slots | owned_;
    const schedule::Plan plan = schedule::PLAN_APPLY(device, wanted.table, true, owned);
    const auto stopping = [this] { return stopping_ && stopping_(); };
    // Called before the first write, with the table as it stood, and not at all when the plan is
    // empty.
    if (!plan.nothing_to_do() && before_change_) before_change_(device);
    for (int slot : plan.downloads) {
        // Asked before each slot, so a stop waits for the exchange under way and not for the rest
        // of the plan.
        if (stopping()) break;
        const TIMER_EVENT& e = wanted.table[static_cast<std::size_t>(slot)];
        client.download(slot, e);
        exchange::Request stored;
        stored.op = exchange::Op::DOWNLOAD;
        stored.slot = slot;
        stored.event = e;
        // Told slot by slot: if a later call throws, the kept table already shows what was stored,
        // and the next plan starts from there.
        kept_.exchange_done(stored, done_result());
    }
    for (int slot : plan.clears) {
        if (stopping()) break;
        client.clear(slot);
        exchange::Request cleared;
        cleared.op = exchange::Op::CLEAR;
        cleared.slot = slot;
        kept_.exchange_done(cleared, done_result());
    }
    // Returning here leaves the guard unset, so the day counts as not applied, and owned_ and
    // applied_at_ keep their values from the last whole apply.
    if (stopping()) {
        log_("schedule " + source_.file + " not wholly applied: the daemon is stopping");
        return;
    }
    unmark.done = true;
    // Taken over only after a whole apply. Were it replaced sooner, a clear that failed would
    // leave the slot of a removed line outside the next plan's owned slots.
    owned_ = wanted.slots;
    applied_at_ = unix;
    ++applies_;
    log_("schedule " + source_.file + " applied for " + DATE_TEXT(when.date) + " (" + why +
         "): " + schedule::PLAN_SUMMARY(plan));
}

tool::ScheduleFacts ScheduleKeeper::facts() {
    tool::ScheduleFacts facts{source_.file, std::nullopt, std::nullopt, {}};
    if (applied_at_) facts.applied = LOCAL_TIME_TEXT(clock_, *applied_at_);
    if (text_) {
        // Reckoned from now and not from due_ms(), so it names the next midnight or offset change
        // even while a reread or a new try is waiting.
        facts.next_resolve =
            LOCAL_TIME_TEXT(clock_, NEXT_LOCAL_CHANGE(clock_, clock_.unix_seconds()));
        // These are the lines of the last file accepted, which may not have been applied yet.
        facts.slots = lines_;
    }
    return facts;
}

} // namespace halvo::serve
