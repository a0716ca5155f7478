// The daemon's core: the one owner of the line. Commands from every client wait in one queue
// and run one at a time; between them the daemon listens for the reports the interface sends on
// its own. Each report updates the unit states once; each state change is saved and told to the
// observers. The line can be lent (to the menu program) and is taken back with a fresh upload of
// the event table; a line that goes down is retried until it is back, the states kept.
//
// The daemon keeps the interface: the event table it uploaded at the open follows every change
// its commands make (the tap), so a command that reads the table takes the kept one and sends
// nothing; the table is no longer known (the next reader uploads) after a status of 0, a damaged
// or unfinished exchange, a line lent or gone down. Once a day (`verify_at`) it uploads and
// compares, and the device's table wins. With `keep_clock` it holds the interface's clock to the
// host's local time: at the open, every hour, and in the first minute after the host's offset
// from UTC changed (summer time).
//
// Nothing here waits on its own: the owner calls `turn()` in its loop (the socket server, or a
// test on a manual clock) and says how long a turn may listen. Time comes from `Clock`.
//
// For the Home Assistant bridge (and any other observer):
//     daemon.on_change([](const StateChange& c) {...});       // every unit state change
//     daemon.on_availability([](bool up, const std::string& why) {...}); // line lent/down/back
//     daemon.submit({"on", "A3"}, clock_ms, [](const Outcome& o) {...}); // into the one queue
//     daemon.submit_deferred([](std::int64_t now) { return argv or nullopt; }, clock_ms, done);
// All of them run on the owner's thread, inside turn() (or submit()).
#pragma once

#include "platform/ports.h"
#include "protocol/event.h"
#include "tool/client/client.h"
#include "tool/serve/states.h"
#include "tool/serve/tap.h"
#include "tool/serve/wire.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvo::serve {

struct Clock {
    virtual ~Clock() = default;
    virtual std::int64_t monotonic_ms() = 0;
    virtual std::int64_t unix_seconds() = 0;
    // The host's offset from UTC in minutes at an instant (its time zone, summer time included).
    virtual int utc_offset_minutes(std::int64_t unix_seconds) {
        (void)unix_seconds;
        return 0;
    }
};

// The line for one command, opened and drained of waiting reports on first use only: a command
// that never touches the device (states, onstate, a usage error) runs while the line is lent or
// down. Throws tool::ToolError when the line cannot be had (75 lent, 1 down).
using LineFor = std::function<AuxDevice&()>;
// Runs one cp290 command's arguments against the line; all it prints is in the outcome.
using Executor = std::function<Outcome(const std::vector<std::string>& argv, const LineFor& line)>;

struct DaemonOptions {
    std::int64_t retry_ms = 5'000; // between attempts to open a line that is down
    // The local minute of the day of the daily upload that checks the kept table; none: never.
    std::optional<int> verify_at = 4 * 60 + 10;
    bool keep_clock = false; // hold the interface's clock to the host's local time
};

class Daemon : private TapSink {
  public:
    using Log = std::function<void(const std::string&)>;
    using Done = std::function<void(const Outcome&)>;
    using Save = std::function<bool(const std::string& text, std::string& error)>;

    Daemon(AuxDevice& line, Clock& clock, Executor executor, Log log, DaemonOptions options = {});

    // The unit states to start from (read from the state file) and where changes are saved.
    StateTable& states() { return states_; }
    void on_save(Save save) { save_ = std::move(save); }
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

    // Opens the line and reads the device's clock and event table. A line that cannot be had is
    // no failure: it is retried as one that went down.
    void start();
    // Queues a command accepted at `accepted_ms`; `done` is called once with its outcome.
    std::uint64_t submit(std::vector<std::string> argv, std::int64_t accepted_ms, Done done);
    // Queues a command whose arguments are chosen only when its turn comes: `take(now_ms)`
    // returns them, or none when the command went stale or was replaced meanwhile (then nothing
    // runs and `done` is not called). A bridge that keeps its own outbox sends only the last of
    // quick changes this way.
    using Take = std::function<std::optional<std::vector<std::string>>(std::int64_t now_ms)>;
    std::uint64_t submit_deferred(Take take, std::int64_t accepted_ms, Done done);
    // One turn: the next command in the queue, or else a listen for a report of at most
    // `listen_ms` (a line that is down is tried again once its retry time has come).
    void turn(int listen_ms);
    // Every command still waiting ends with `outcome` (the daemon stops).
    void abandon(const Outcome& outcome);
    std::size_t queued() const { return queue_.size(); }
    bool available() const { return available_; }
    bool lent() const { return lent_; }

    // Lends the line: closes it (never inside an exchange: turns run whole). False with the
    // reason when it is lent already.
    bool lend(std::string& error);
    // Takes the line back: opens it and uploads the event table, which may have changed.
    void take_back();
    // Closes the line, with the states saved.
    void stop();

    // Reports handled and state changes made, for tests and the log.
    std::uint64_t reports() const { return reports_; }
    const EventTable& events() const { return events_; }
    // The event table as the daemon knows it, or null when it does not (the next reader uploads).
    const EventTable* kept_table() const { return table_known_ ? &events_ : nullptr; }
    // A command read the table from the device: it is the kept one from now on.
    void table_uploaded(const EventTable& table);
    // The clock commands the daemon sent of its own accord.
    int clock_sets() const { return clock_sets_; }
    // The device's clock as reckoned: the minute of the week (0: Monday 00:00) that was current
    // at monotonic `at_ms`. Learned from each status read and timer event, and from a clock set.
    struct ClockReckoning {
        int minute_of_week = 0;
        std::int64_t at_ms = 0;
    };
    ClockReckoning device_clock() const { return {clock_minute_, clock_at_ms_}; }
    // The daemon's time, for components that keep theirs with it.
    Clock& clock() { return clock_; }

  private:
    struct Job {
        std::uint64_t id;
        std::vector<std::string> argv;
        std::int64_t accepted_ms;
        Done done;
        Take take; // set for a deferred command
    };

    void run(Job& job);
    AuxDevice& line_for_command();
    bool connect(std::string& error);
    // connect(), and when it fails the line is down until the next retry.
    bool reconnect(std::string& error);
    void line_down(const std::string& why);
    void drain();
    void handle(const Report& report, const Origin& origin);
    void set_available(bool up, const std::string& why);
    DeviceMinute device_minute();
    void save();
    void forget_table(const std::string& why);
    // The daemon's own work between commands (the daily check, the clock); true when it used
    // the line this turn.
    bool keep_up();
    std::int64_t local_seconds(std::int64_t unix_seconds);
    // Compares the interface's clock (as a status shows it) with local time; sets it when they
    // differ or `force`.
    void mind_clock(const tool::Status& status, bool force, const std::string& why);

    void direct_report(const Report& report, std::optional<int> dim) override;
    void event_stored(int slot, const TIMER_EVENT& event) override;
    void events_erased() override;
    void clock_set(int day, int hour, int minute) override;
    void status_seen(std::uint8_t status) override;
    void exchange_damaged() override;

    AuxDevice& raw_;
    LineTap line_;
    Clock& clock_;
    Executor executor_;
    Log log_;
    DaemonOptions options_;
    Save save_;
    std::vector<std::function<void(const StateChange&)>> change_observers_;
    std::vector<std::function<void(bool, const std::string&)>> availability_observers_;
    std::vector<std::function<void(const Report&, Source)>> report_observers_;

    StateTable states_;
    EventTable events_ = VACANT_TABLE();
    std::deque<Job> queue_;
    std::uint64_t next_id_ = 1;
    std::uint64_t reports_ = 0;
    bool open_ = false;
    bool available_ = false;
    bool lent_ = false;
    bool told_down_ = false;
    std::int64_t next_retry_ms_ = 0;
    // The device's clock: minute of the week `clock_minute_` was current at `clock_at_ms_`.
    int clock_minute_ = 0;
    std::int64_t clock_at_ms_ = 0;
    bool table_known_ = false;
    bool status_zero_ = false;          // a status of 0 came during the current command
    std::int64_t verified_day_ = 0;     // the local day (since 1970) of the last check
    std::int64_t next_clock_check_ = 0; // local seconds
    std::optional<int> utc_offset_;     // the host's, as last seen
    bool clock_due_ = false;            // a set waits for the start of a minute
    std::string clock_why_;
    int clock_sets_ = 0;
};

} // namespace halvo::serve
