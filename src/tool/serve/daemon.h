// The daemon's core: the one owner of the line. Commands from every client wait in one queue
// and run one at a time; between them the daemon listens for the reports the interface sends on
// its own. Each report updates the unit states once; a state that changed is saved (at most every
// SAVE_EVERY_MS, and at the stop) and told to the observers. The line can be lent (to the menu
// program) and is taken back with a fresh upload of the event table; a line that goes down is
// retried until it is back, the states kept.
//
// The daemon keeps the interface (keeper/): the event table it uploaded at the open follows every
// change its commands make (the tap tells the kept interface), so a command that reads the table
// takes the kept one and sends nothing; the table is no longer known (the next reader uploads)
// after a status of 0, a damaged or unfinished exchange, a line lent or gone down. Once a day
// (`verify_at`) it uploads and compares, and the device's table wins. With `keep_clock` it holds
// the interface's clock to the host's local time: at the open, every hour, and in the first minute
// after the host's offset from UTC changed (summer time).
//
// With a kept schedule (keep_schedule()) it holds the interface's table to a schedule file: the
// file is applied at the open, again after each local midnight and each change of the host's
// offset from UTC (sun times resolved anew for the date), and when the file changed
// (schedule_changed(): the file's folder watched, SIGHUP). Only the slots that differ from the
// kept table are sent. A file with errors is refused, each error logged as FILE:LINE:COLUMN, and
// the schedule in force stays.
//
// Tasks from outside the daemon's library (keeper/keeper_task.h: the power watch, the backups,
// catch-up, from tool/house) are added with add_task(): told of each open, status and exchange,
// and run by the keeper when due, before its own tasks. Before its own apply and a client's
// apply, restore, erase or clear that changes the table, the kept table is handed to
// on_table_changing() (the backups).
//
// Nothing here waits on its own: the owner calls `turn()` in its loop (the socket server, or a
// test on a manual clock) and says how long a turn may listen. Time comes from `Clock`.
//
// For the Home Assistant bridge (and any other observer):
//     daemon.on_change([](const StateChange& c) {...});       // every unit state change
//     daemon.on_availability([](bool up, const std::string& why) {...}); // line lent/down/back
//     daemon.submit({"on", "A3"}, clock_ms, [](const Outcome& o) {...}); // into the one queue
//     daemon.submit_deferred([](std::int64_t now) { return argv or nullopt; }, clock_ms, done);
//     daemon.submit_request({UnitCommand{"A3", Switch::ON}, {From::PAGE, "A3"}, options},
//                           clock_ms, done);                  // a typed request (request.h)
// They run one at a time with everything else: on the owner's thread, or on the strand of the
// command whose exchange made the change, while the owner waits for it.
//
// Nothing here runs inside anything else. Every piece of work that uses the line runs on a strand
// of its own (strand.h), handed control one at a time with the owner's turn(): a client's command
// starts at once on submit() (so `states` and a usage error answer at once), queues when it asks
// for the line, holds it in its turn and hands control back at each wait of the line (job_line.h),
// so the owner serves everyone else meanwhile; it never runs twice. A command that is to wait for
// the lent line (--wait) is parked without holding the queue. The daemon's own work (the open's
// upload, the kept clock and schedule, the daily check, listening for reports) is one more strand,
// the keeper, that takes the line when no command wants it: each task of keeper/ when it is due.
//
// A command may also wait without the line (park(): `scene NAME --wait` following the scene
// the daemon sends meanwhile), its client's connection kept; a client that leaves unwinds it.
//
// A stop (request_stop(), SIGTERM) ends the running command before its next exchange (never
// between the two base housecode changes of an erase): it answers what was done, exit 1. No
// other work is given the line after it.
#pragma once

#include "platform/ports.h"
#include "protocol/event.h"
#include "tool/client/client.h"
#include "tool/client/config.h"
#include "tool/client/schedule_facts.h"
#include "tool/schedule/schedule.h"
#include "tool/serve/clock.h"
#include "tool/serve/job_line.h"
#include "tool/serve/keeper/clock_keeper.h"
#include "tool/serve/keeper/daily_check.h"
#include "tool/serve/keeper/history_keeper.h"
#include "tool/serve/keeper/keeper_task.h"
#include "tool/serve/keeper/kept_interface.h"
#include "tool/serve/keeper/schedule_keeper.h"
#include "tool/serve/keeper/schedule_source.h"
#include "tool/serve/keeper/states_keeper.h"
#include "tool/serve/keeper/status_snapshot.h"
#include "tool/serve/queue_policy.h"
#include "tool/serve/request.h"
#include "tool/serve/states.h"
#include "tool/serve/strand.h"
#include "tool/serve/tap.h"
#include "tool/serve/wire.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvo::serve {

// The line for one command, opened and drained of waiting reports on first use only: a command
// that never touches the device (states, onstate, a usage error) runs while the line is lent or
// down. Throws tool::ToolError when the line cannot be had (75 lent, 1 down). `wait_seconds`:
// how long the command may wait for a line that is lent (its --wait): it goes on once the line is
// back, or is answered 75 once the time is spent.
struct LineFor {
    std::function<AuxDevice&(double wait_seconds)> get;
    AuxDevice& operator()(double wait_seconds = 0) const { return get(wait_seconds); }
};
// Runs one cp290 command's arguments against the line; all it prints is in the outcome.
using Executor = std::function<Outcome(const std::vector<std::string>& argv, const LineFor& line)>;

struct DaemonOptions {
    // Which device the line leads to now (posix::line_identity), read at each open; empty: not
    // known. A blank interface (status 0) on a line that leads elsewhere than the one whose
    // interface the daemon knew is not written by the daemon's own work (the schedule, the
    // clock) until a client's command has used it: it may be a stranger's device.
    std::function<std::string()> line_identity = {};
    std::int64_t retry_ms = 5'000; // between attempts to open a line that is down
    // The local minute of the day of the daily upload that checks the kept table; none: never.
    std::optional<int> verify_at = 4 * 60 + 10;
    bool keep_clock = false; // hold the interface's clock to the host's local time
    // The device the line led to when an earlier run last knew its interface (empty: none), and
    // who is told each change of it, to keep it for the next run: so a daemon started again on
    // an adapter that renumbered holds its writes as one whose line changed under it does.
    std::string known_identity = {};
    std::function<void(const std::string&)> identity_known = {};
};

// What waits on the line is read at most this many bytes at a time (a purge, a drain, a listen):
// a chattering line holds nothing for ever.
inline constexpr std::size_t NOISE_BUDGET = 96;
// At the open, what is left on the line (an upload a killed daemon asked for) is read until it
// has been silent this long, for at most LEFTOVER_LIMIT_MS.
inline constexpr int LEFTOVER_SILENCE_MS = 250;
inline constexpr std::int64_t LEFTOVER_LIMIT_MS = 30'000;
// The states file is written at most this often (and at the stop), when a state changed.
inline constexpr std::int64_t SAVE_EVERY_MS = STATES_SAVE_EVERY_MS;
// An exit code for a command whose run failed inside the daemon (EX_SOFTWARE).
inline constexpr int EXIT_INTERNAL = 70;

// Thrown through a command when the daemon stops during it, before its next exchange;
// `events_written`: the events stored or cleared by the command until then.
struct JobStopped {
    int events_written = 0;
};

// The daemon's work of later, when a part keeps it (commands/house_jobs.h: timers and scenes),
// as the daemon's other parts read it.
struct HouseWork {
    virtual ~HouseWork() = default;
    // The scenes under way, by name, soonest step first.
    virtual std::vector<std::string> scenes_running() const = 0;
};

class Daemon : private TapSink {
  public:
    using Log = std::function<void(const std::string&)>;
    using Done = std::function<void(const Outcome&)>;
    using Save = std::function<bool(const std::string& text, std::string& error)>;

    Daemon(AuxDevice& line, Clock& clock, Executor executor, Log log, DaemonOptions options = {});
    ~Daemon() override;
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // The unit states to start from (read from the state file) and where changes are saved.
    StateTable& states() { return states_.table(); }
    void on_save(Save save) { states_.on_save(std::move(save)); }
    // Since when and why the states file could not be written, or empty.
    std::string states_trouble() const { return states_.trouble_text(); }
    // Each unit's changes of the last day (read from its file at the start) and where they are
    // saved, as the states are.
    UnitHistory& history() { return history_.history(); }
    void on_history_save(Save save) { history_.on_save(std::move(save)); }
    void on_change(std::function<void(const StateChange&)> observer) {
        change_observers_.push_back(std::move(observer));
    }
    void on_availability(std::function<void(bool, const std::string&)> observer) {
        availability_observers_.push_back(std::move(observer));
    }
    // Every report as it came, changed or not (a key pressed twice is two reports).
    void on_report(std::function<void(const Report&, Source)> observer) {
        report_observers_.push_back(std::move(observer));
    }

    // Opens the line and reads the device's clock and event table, at once (the owner's first
    // step). A line that cannot be had is no failure: it is retried as one that went down.
    void start();
    // A command accepted at `accepted_ms`; `done` is called once with its outcome. It starts at
    // once and runs until it asks for the line (then it waits its turn) or ends. `wanted`, when
    // given, is asked when its turn comes: false (its client left) ends it unanswered. `how`
    // says whose it is (queue_policy.h): one from the page or the bridge replaces a waiting one
    // of theirs for the same unit, and 0 is returned (nothing runs, `done` is not called) when
    // WAITING_CAP of its source wait already.
    std::uint64_t submit(std::vector<std::string> argv, std::int64_t accepted_ms, Done done,
                         std::function<bool()> wanted = {}, Submission how = {});
    // Queues a command whose arguments are chosen only when its turn comes: `take(now_ms)`
    // returns them, or none when the command went stale or was replaced meanwhile (then nothing
    // runs and `done` is not called). A bridge that keeps its own outbox sends only the last of
    // quick changes this way.
    using Take = std::function<std::optional<std::vector<std::string>>(std::int64_t now_ms)>;
    std::uint64_t submit_deferred(Take take, std::int64_t accepted_ms, Done done,
                                  Submission how = {});
    // A typed request of the page or the bridge (request.h), whose Submission it carries: run
    // as the command of its words after its options, with the answer the command line gets.
    // As submit(), and submit_deferred() for one chosen when its turn comes (queued as `how`,
    // known at the submission; the taken request's own is not asked).
    std::uint64_t submit_request(const CommandRequest& request, std::int64_t accepted_ms,
                                 Done done);
    using TakeCommandRequest = std::function<std::optional<CommandRequest>(std::int64_t now_ms)>;
    std::uint64_t submit_request_deferred(TakeCommandRequest take, std::int64_t accepted_ms,
                                          Done done, Submission how);
    // One turn: the work on the line goes on when what it waits for came (a byte, its time);
    // else the next command in the queue takes the line, or else the keeper's step: a line that
    // is down tried again once its retry time has come, the kept clock, schedule and daily check,
    // or a listen for a report of at most `listen_ms`. A states file that is due is written.
    void turn(int listen_ms);
    // The longest the owner may wait before turn() is due (work on the line, a save, a command's
    // --wait, a schedule file to read again); -1 none.
    int due_in_ms();
    // Work holds the line (a command's exchanges, the keeper's step), and it waits.
    bool on_line() const { return holder_ != nullptr || keeper_busy_; }
    // How the line's waits are kept (job_line.h); the loop tells when the line's descriptor was
    // ready.
    void line_waits(LineWaits waits) { paced_.waits(std::move(waits)); }
    void line_ready() { paced_.line_ready(); }

    // SIGTERM: the running command ends before its next exchange; the owner starts no other.
    void request_stop() { stop_requested_ = true; }
    bool stop_requested() const { return stop_requested_; }
    // States files written, for tests and benchmarks.
    std::uint64_t saves() const { return states_.saves(); }
    // Every command still waiting ends with `outcome` (the daemon stops).
    void abandon(const Outcome& outcome);
    // Commands waiting for the line or holding it.
    std::size_t queued() const { return queue_.size() + (holder_ != nullptr ? 1 : 0); }
    bool available() const { return available_; }
    bool lent() const { return lent_; }

    // Lends the line: closes it (never inside an exchange: lending is a queued command's turn).
    // False with the reason when it is lent already.
    bool lend(std::string& error);
    // Takes the line back: opens it and uploads the event table, which may have changed.
    void take_back();
    // Closes the line, with the states written; the words for the log ("states saved", "states
    // not saved: REASON").
    std::string stop();

    // Reports handled and state changes made, for tests and the log.
    std::uint64_t reports() const { return reports_; }
    const EventTable& events() const { return kept_.events(); }
    // The event table as the daemon knows it, or null when it does not (the next reader uploads).
    const EventTable* kept_table() const { return kept_.table(); }
    // The table is not known now but will be once the line is opened again (given back, down):
    // a command that reads it takes its turn on the line first.
    bool table_pending() const { return !kept_.known() && !lent_ && !available_; }
    // A command read the table from the device: it is the kept one from now on.
    void table_uploaded(const EventTable& table) { kept_.table_uploaded(table); }
    // The clock commands the daemon sent of its own accord.
    int clock_sets() const { return clock_keeper_ ? clock_keeper_->sets() : 0; }
    // The device's clock as reckoned (kept_interface.h).
    using ClockReckoning = serve::ClockReckoning;
    ClockReckoning device_clock() const { return kept_.clock(); }
    // The base housecode from the last status read; none before one (or for a code in no row).
    std::optional<HOUSECODE> base_housecode() const { return base_housecode_; }
    // The daemon's time, for components that keep theirs with it.
    Clock& clock() { return clock_; }
    // The interface as kept, for the tasks added (add_task).
    KeptInterface& kept() { return kept_; }

    // Timers and scenes: the part that keeps them, or null; the scenes under way (none without).
    void house_work(HouseWork* work) { house_work_ = work; }
    HouseWork* house_work() const { return house_work_; }
    std::vector<std::string> scenes_running() const {
        return house_work_ != nullptr ? house_work_->scenes_running() : std::vector<std::string>{};
    }
    // Who asked for the command whose work runs now (a report of its own send comes then);
    // none outside a command.
    std::optional<From> running_from() const {
        if (running_ == nullptr) return std::nullopt;
        return running_->how.from;
    }
    // From inside a command: it waits without the line (its client's connection kept) until
    // `over()` is true, asked at each turn. False: the daemon stops meanwhile. A client that left
    // unwinds it.
    bool park(std::function<bool()> over);

    // Keeps the interface to a schedule file from the next turn on (see above).
    void keep_schedule(ScheduleSource source);
    // The file may have changed: it is read again at the next turn.
    void schedule_changed() {
        if (schedule_keeper_) schedule_keeper_->file_changed();
    }
    // None when no schedule is kept.
    std::optional<tool::ScheduleFacts> schedule_facts();
    // Schedules applied (each time the slots that differ were sent, or none differed).
    int schedule_applies() const { return schedule_keeper_ ? schedule_keeper_->applies() : 0; }
    // What the daemon tells of itself, for every reader (status_snapshot.h).
    StatusSnapshot status();

    // A task of the keeper from outside (keeper/keeper_task.h: the power watch, catch-up).
    void add_task(std::unique_ptr<KeeperTask> task) { tasks_.push_back(std::move(task)); }
    // When the interface was last written back after a power cut (Unix seconds); none: never.
    std::optional<std::int64_t> last_recovery() const;
    // Backups of the kept table (house/backups_kept.h): `taking(table, reason)` before the
    // daemon's own apply of its schedule and before a client's apply, restore, erase or clear
    // changes the table (table_changing()); the table as kept then, when it is known.
    using TableChanging = std::function<void(const EventTable& table, const std::string& reason)>;
    void on_table_changing(TableChanging taking) { table_changing_ = std::move(taking); }
    void table_changing(const std::string& reason);
    // The folder the backups are kept in; empty: none kept.
    void backups_in(std::string folder) { backup_folder_ = std::move(folder); }
    const std::string& backup_folder() const { return backup_folder_; }

  private:
    struct Job {
        std::uint64_t id;
        std::vector<std::string> argv;
        std::int64_t accepted_ms;
        Done done;
        Take take; // set for a deferred command (asked when its turn comes)
        std::function<bool()> wanted;
        std::int64_t until_ms = -1; // waiting for the lent line until then
        std::unique_ptr<Strand> strand;
        Outcome outcome;
        bool used_line = false;
        std::optional<Outcome> abandoned; // the daemon stops before its turn
        Submission how;
        std::function<bool()> over; // parked until true
        bool stopping = false;      // parked when the daemon stopped
    };
    // Whether a command of `how` may join the queue: a waiting one it replaces is dropped.
    bool admit(const Submission& how);
    struct Abandoned {}; // thrown through a job that is to end unrun (no std::exception)

    Job& new_job(std::vector<std::string> argv, std::int64_t accepted_ms, Done done);
    void start_job(Job& job);
    void resume_job(Job& job);
    void finish_job(Job& job);
    void forget_job(Job& job);
    void grant_next();
    void keeper_turn(int listen_ms);
    void keeper_step(int listen_ms);
    Outcome execute(const std::vector<std::string>& argv, const LineFor& line);
    AuxDevice& line_for_command(Job& job, double wait_seconds);
    void release_waiting(bool all);
    // Parked commands whose wait is over go on; those whose client left are dropped.
    void wake_parked();
    void drain_leftovers();
    bool connect(std::string& error);
    // connect(), and when it fails the line is down until the next retry.
    bool reconnect(std::string& error);
    void line_down(const std::string& why);
    void drain();
    void handle(const Report& report, const Origin& origin);
    void set_available(bool up, const std::string& why);
    DeviceMinute device_minute() { return kept_.device_minute(); }
    void forget_table(const std::string& why) { kept_.forget(why); }
    // At each open: where the line leads now, and whether the keeper's writes are held.
    void mind_identity(std::uint8_t interface_status, const std::string& identity);
    // A client's command used the line: its device is the interface from now on.
    void identity_taken();
    // The line's device is the interface's from now on (told to options_.identity_known).
    void identity_known(const std::string& identity);
    // The keeper's tasks (the kept clock, the kept schedule, the daily check): true when one
    // was due (it then used the line this step).
    bool keep_up();
    // The earliest a task of the keeper is due, or none.
    std::optional<std::int64_t> keeper_due_ms();
    // The keeper's writes wait: a blank interface elsewhere, or a task holds them.
    bool writes_waiting() const;
    void tell_tasks_closed();

    void direct_report(const Report& report, std::optional<int> dim) override;
    void event_stored(int slot, const TIMER_EVENT& event) override;
    void events_erased() override;
    void base_housecode_set(std::uint8_t code) override {
        base_housecode_ = HOUSECODE_OF_CODE(code);
    }
    void self_test_done() override;
    void clock_set(int day, int hour, int minute) override;
    void exchange_starting(int previous_command) override;
    void status_seen(std::uint8_t status) override;
    void exchange_damaged() override;

    // The daemon's clock as the exchanges' deadlines take it.
    struct ExchangeClock : tool::MonotonicClock {
        Clock& clock;
        explicit ExchangeClock(Clock& c) : clock(c) {}
        std::int64_t now_ms() override { return clock.monotonic_ms(); }
    };

    AuxDevice& raw_;
    Clock& clock_;
    ExchangeClock exchange_clock_{clock_};
    JobLine paced_; // the line's waits hand control back to the owner
    LineTap line_;
    Executor executor_;
    Log log_;
    DaemonOptions options_;
    std::vector<std::function<void(const StateChange&)>> change_observers_;
    std::vector<std::function<void(bool, const std::string&)>> availability_observers_;
    std::vector<std::function<void(const Report&, Source)>> report_observers_;

    StatesKeeper states_;                       // the unit states and their file
    HistoryKeeper history_;                     // each unit's last day and its file
    mutable KeptInterface kept_;                // the table, the clock as reckoned
    std::unique_ptr<ClockKeeper> clock_keeper_; // with keep_clock
    DailyCheck daily_check_;
    std::unique_ptr<ScheduleKeeper> schedule_keeper_; // with a kept schedule
    std::vector<std::unique_ptr<KeeperTask>> tasks_;  // add_task()
    TableChanging table_changing_;
    std::string backup_folder_;
    std::vector<std::unique_ptr<Job>> jobs_; // every command not yet ended
    std::deque<Job*> queue_;                 // waiting for the line, in their order
    std::deque<Job*> waiting_lent_;          // parked (--wait) until the line is given back
    std::vector<Job*> parked_;               // waiting without the line until their `over`
    HouseWork* house_work_ = nullptr;
    Job* holder_ = nullptr;          // the command that holds the line
    Job* running_ = nullptr;         // the command whose strand runs now
    int job_events_ = 0;             // events it stored or cleared
    std::unique_ptr<Strand> keeper_; // the daemon's own work on the line
    bool keeper_busy_ = false;       // inside a step
    int keeper_listen_ms_ = 0;
    bool stop_requested_ = false;
    std::uint64_t next_id_ = 1;
    std::uint64_t reports_ = 0;
    bool open_ = false;
    // The device the line led to when the daemon last knew its interface; a line that came back
    // elsewhere with a blank interface holds the keeper's writes (writes_held_).
    std::string known_identity_;
    bool writes_held_ = false;
    bool available_ = false;
    bool lent_ = false;
    bool told_down_ = false;
    std::string line_why_; // why the line is lent or down, as the observers were told
    std::int64_t next_retry_ms_ = 0;
    std::optional<HOUSECODE> base_housecode_;
};

} // namespace halvo::serve
