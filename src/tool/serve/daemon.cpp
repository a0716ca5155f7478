/*
 * Brings the line up and down and keeps what the daemon knows of the interface in step with it.
 * connect() opens the line, reads status and event table, then tells the tasks, the observers and
 * the keepers; a failure ends in line_down(), which sets the next retry. The tap's callbacks and
 * the reports read by drain() feed the kept interface, and handle() also carries each report to
 * states, history, tasks and observers. Two flags steer much of this: open_ says whether the line
 * must be closed, and writes_held_ keeps the daemon's own writes from a blank, unfamiliar device.
 */
#include "tool/serve/daemon.h"

#include "tool/client/client.h"
#include "tool/client/error.h"
#include "tool/client/event_text.h"
#include "tool/serve/log_priority.h"

namespace halvo::serve {

namespace {

constexpr const char* LINE_NAME = "AUX";

// What the tap tells of an exchange it saw acknowledged, for the kept interface.
exchange::Result acknowledged() {
    // The status is 1 because a 0 means a lost memory elsewhere in this class (status_seen()).
    exchange::Result result;
    result.outcome = exchange::Outcome::DONE;
    result.acknowledged = true;
    result.sent = true;
    result.status = 1;
    return result;
}

} // namespace

// The line is wrapped twice: paced_ around the raw device, line_ around paced_, with this object
// as the tap's sink. Members are built in the order the header declares them, so clock_, log_ and
// kept_ must stay declared before the keepers that are given them.
Daemon::Daemon(AuxDevice& line, Clock& clock, Executor executor, Log log, DaemonOptions options)
    : raw_(line), clock_(clock), paced_(line, clock), line_(paced_, *this),
      executor_(std::move(executor)), log_(std::move(log)), options_(options), states_(clock, log_),
      history_(clock, log_), kept_(clock, log_),
      daily_check_(clock, kept_, log_, options.verify_at) {
    if (options_.keep_clock) clock_keeper_ = std::make_unique<ClockKeeper>(clock, kept_, log_);
    known_identity_ = options_.known_identity;
}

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

// The kept table is forgotten and the tasks told before the observers hear of it, so none of them
// finds a table from the closed line. With the default retry_ms, a failure at 12000 ms sets the
// next try at 17000 ms.
void Daemon::line_down(const std::string& why) {
    kept_.forget("the line is down");
    tell_tasks_closed();
    set_available(false, why);
    next_retry_ms_ = clock_.monotonic_ms() + options_.retry_ms;
}

bool Daemon::connect(std::string& error) {
    // An attempt that failed after the open leaves open_ true, so the next one closes the line
    // here first.
    if (open_) line_.close();
    open_ = false;
    if (!line_.open(LINE_NAME, error)) return false;
    open_ = true;
    tool::Status status;
    try {
        drain_leftovers();
        tool::Client client(line_, exchange_clock_);
        status = client.status();
        // The status has no seconds: the device is somewhere within its minute.
        kept_.clock_read(status.day.value_or(MON), status.hour, status.minute);
        // Set before the upload, so it holds the code just read even when the upload then fails.
        base_housecode_ = status.base_housecode;
        kept_.table_uploaded(client.upload());
    } catch (const LINK_ERROR& e) {
        error = e.what();
        return false;
    } catch (const tool::ToolError& e) {
        error = e.what();
        return false;
    }
    line_.reset();
    const std::string identity = options_.line_identity ? options_.line_identity() : "";
    // Decided before the tasks and keepers are told of the open, so that writes_held_ is already
    // right when they look for work.
    mind_identity(status.interface_status, identity);
    for (const auto& task : tasks_) task->line_opened(identity, status);
    daily_check_.opened(); // the open's upload is today's check
    set_available(true, "");
    if (clock_keeper_) clock_keeper_->opened(status);
    // The table may have changed while the line was away: applied anew.
    if (schedule_keeper_) schedule_keeper_->table_may_differ();
    return true;
}

// Takes the device as the interface when none was known, when it is the same one, or when its
// status is not 0. Known A, now B: status 3 makes B the known one, status 0 holds the writes and
// leaves A known. An empty name decides nothing.
void Daemon::mind_identity(std::uint8_t interface_status, const std::string& now) {
    if (now.empty()) return;
    if (known_identity_.empty() || now == known_identity_ || interface_status != 0) {
        identity_known(now);
        return;
    }
    // Each open comes through here again, so the warning is logged only when the hold begins.
    if (!writes_held_)
        log_(std::string(LOG_ERROR) + "the line now leads to another device (" + now + "; it was " +
             known_identity_ +
             ") and its interface is blank (status 0): the daemon writes nothing to it, no "
             "schedule and no clock, until a command of yours uses it. A USB adapter's "
             "/dev/serial/by-id/ name keeps the same device");
    writes_held_ = true;
}

void Daemon::identity_known(const std::string& identity) {
    if (identity.empty() || identity == known_identity_) return;
    known_identity_ = identity;
    if (options_.identity_known) options_.identity_known(identity);
}

void Daemon::identity_taken() {
    if (!writes_held_) return;
    writes_held_ = false;
    // Asked anew rather than remembered from the open, and recorded now because mind_identity()
    // left the old name in place.
    if (options_.line_identity) identity_known(options_.line_identity());
    log_("the line's device taken as the interface: a command of yours used it");
    if (schedule_keeper_) schedule_keeper_->table_may_differ();
}

void Daemon::status_seen(std::uint8_t status) {
    if (status == 0) {
        forget_table("the interface reported a status of 0, its memory lost");
        // A kept schedule is applied again, to the emptied table.
        if (schedule_keeper_) schedule_keeper_->table_may_differ();
    }
    // The tasks hear every status, a 0 too, and by then the table is already forgotten.
    for (const auto& task : tasks_) task->status_seen(status);
}

void Daemon::tell_tasks_closed() {
    for (const auto& task : tasks_) task->line_closed();
}

bool Daemon::writes_waiting() const {
    if (writes_held_) return true;
    for (const auto& task : tasks_)
        if (task->holds_writes()) return true;
    return false;
}

// The latest time any task gives: none, 100 and 250 make 250; none when no task has one.
std::optional<std::int64_t> Daemon::last_recovery() const {
    std::optional<std::int64_t> last;
    for (const auto& task : tasks_)
        if (const auto at = task->last_recovery(); at && (!last || *at > *last)) last = at;
    return last;
}

void Daemon::exchange_damaged() {
    forget_table("an acknowledge came damaged");
}

void Daemon::drain() {
    // A command purges what waits on the line; reports that came meanwhile are taken first, and
    // bytes that make no report are noise, dropped.
    if (!open_) return;
    tool::Client client(line_, exchange_clock_);
    paced_.budget(NOISE_BUDGET);
    while (line_.input_waiting()) {
        std::size_t noise = 0;
        // The origin is worked out before handle() passes the same report to kept_, so it rests on
        // what was known before the report.
        if (const auto report = client.wait_report(0, noise))
            handle(*report, kept_.classify(*report));
        if (noise > 0) log_("line noise: " + std::to_string(noise) + " bytes dropped");
    }
}

void Daemon::drain_leftovers() {
    // What a daemon killed in an exchange asked for (an upload) may still be coming: read until
    // the line is silent, so that none of it is taken for the first reply.
    paced_.budget(0);
    std::size_t dropped = 0;
    const std::int64_t until = clock_.monotonic_ms() + LEFTOVER_LIMIT_MS;
    // Two ends: 250 ms without a byte, or 30 s in all for a line that never falls silent. The
    // limit is checked between bytes, so the last wait may run slightly past it.
    while (clock_.monotonic_ms() < until && line_.wait_input(LEFTOVER_SILENCE_MS)) {
        line_.read(AuxWait::REPLY);
        ++dropped;
    }
    line_.reset();
    if (dropped > 0)
        log_("at the open: " + std::to_string(dropped) + " bytes left on the line dropped");
}

void Daemon::set_available(bool up, const std::string& why) {
    // Both flags start false, so the first failed open is told; the retries after it return here,
    // and so does an up while already up.
    if (up == available_ && (up || told_down_)) return;
    available_ = up;
    told_down_ = !up;
    line_why_ = up ? std::string() : why;
    log_(up ? "line open, " + std::to_string(COUNT_DEFINED(kept_.events())) + " timer events"
            : std::string(LOG_WARNING) + "line down: " + why + "; states kept, retrying");
    for (auto& observer : availability_observers_) observer(up, why);
}

// States and history take the report first, since the observers get the changes that come out of
// it. The observers run last, after any save that is due, and the report observers are called even
// when nothing changed.
void Daemon::handle(const Report& report, const Origin& origin) {
    ++reports_;
    const auto changes = states_.apply(report, origin.source, origin.dim);
    history_.record(changes);
    std::string line = std::string(source_name(origin.source)) + ": " + tool::REPORT_WORDS(report);
    if (report.function == FUNCTION_DIM_REPORTED)
        line += origin.dim ? " " + std::to_string(*origin.dim) : " (level unknown)";
    if (origin.source == Source::INTERFACE_TIMER)
        line += " (event " + std::to_string(origin.slot) + ")";
    kept_.report_seen(report, origin); // a timer shows the device's clock
    for (const auto& task : tasks_) {
        task->status_seen(report.status);
        if (origin.source == Source::INTERFACE_TIMER) task->timer_ran(origin.slot);
    }
    log_(line);
    states_.save_if_due();
    history_.save_if_due();
    for (const StateChange& change : changes)
        for (auto& observer : change_observers_) observer(change);
    for (auto& observer : report_observers_) observer(report, origin.source);
}

void Daemon::direct_report(const Report& report, std::optional<int> dim) {
    // The command that holds the line sent it; without one, the daemon's own work.
    const Source source = holder_ != nullptr ? SOURCE_OF(holder_->how.from) : Source::KEEPER;
    // Slot -1 stands for no timer event.
    handle(report, Origin{source, dim, -1});
}

void Daemon::event_stored(int slot, const TIMER_EVENT& event) {
    ++job_events_;
    kept_.exchange_done(exchange::Request::download(slot, event), acknowledged());
}

void Daemon::events_erased() {
    exchange::Request request;
    request.op = exchange::Op::SET_BASE_HOUSECODE;
    // Housecode A stands in until a status has been read; base_housecode_ itself is left as it is.
    request.housecode = base_housecode_.value_or(HOUSECODE::A);
    kept_.exchange_done(request, acknowledged());
}

void Daemon::self_test_done() {
    kept_.exchange_done(exchange::Request::self_test(), acknowledged());
}

void Daemon::clock_set(int day, int hour, int minute) {
    kept_.clock_set(day, hour, minute);
}

// Refused, with nothing touched, when already lent. Otherwise the table is forgotten, as the
// borrower may change it, and the tasks are told of a lending, not of a closed line.
bool Daemon::lend(std::string& error) {
    if (lent_) {
        error = "the line is lent already";
        return false;
    }
    if (open_) line_.close();
    open_ = false;
    lent_ = true;
    kept_.forget("the line lent to the menu program");
    for (const auto& task : tasks_) task->line_lent();
    log_("line lent to the menu program");
    line_why_ = "lent to the menu program";
    for (auto& observer : availability_observers_) observer(false, line_why_);
    available_ = false;
    told_down_ = true;
    return true;
}

void Daemon::take_back() {
    if (!lent_) return;
    lent_ = false;
    log_("line given back");
    // Due at once instead of after retry_ms; available_ stays false until that open succeeds.
    next_retry_ms_ = clock_.monotonic_ms(); // the keeper opens it at its next step
}

// The files are dealt with before the line is closed; the words returned speak of the states only,
// not of the history.
std::string Daemon::stop() {
    states_.changed(); // written at the stop whatever it holds
    const std::string words = states_.stop();
    history_.stop();
    if (open_) line_.close();
    open_ = false;
    return words;
}

} // namespace halvo::serve
