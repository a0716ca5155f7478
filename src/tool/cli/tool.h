// What every cp290 command is handed: the global options, the config file, the device (opened
// only when a handler first asks for it, so every argument is checked before anything is
// sent), standard output and error, and the host (clock and time zone, signals, pauses, files,
// the environment), which the tests replace. Every file a command reads or writes, the clock and
// the time zone come through the host: in the daemon they are the client's.
#pragma once

#include "platform/ports.h"
#include "protocol/command_bytes.h"
#include "protocol/event.h"
#include "protocol/values.h"
#include "tool/client/client.h"
#include "tool/client/config.h"
#include "tool/client/schedule_facts.h"
#include "tool/client/wire_time.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvo::tool {

struct GlobalOptions {
    std::string device;    // --device; empty: $CP290_DEVICE, then the config file
    bool sim = false;      // --sim: the built-in simulated CP-290
    std::string sim_state; // --sim-state; empty: the default state file
    bool sim_paced = true; // --sim-speed 600 (true) or max
    double wait_seconds = 30;
    bool json = false;
    bool fresh = false; // --fresh: the event table uploaded even when the daemon keeps it
    std::string config; // --config; empty: the default place
};

// The line a command is to use, as the options and config decided.
struct DeviceChoice {
    bool sim = false;
    std::string path; // the serial line, when not sim
    std::string sim_state;
    bool sim_paced = true;
    double wait_seconds = 30; // for a line another program holds
};

struct LocalTime {
    int year = 1970;
    int month = 1; // 1..12
    int day_of_month = 1;
    DAY weekday = MON;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
// The minute of the week (0: Monday 00:00) of a local time, with its seconds as the fraction.
inline double WEEK_MINUTE(const LocalTime& t) {
    return MINUTE_OF_WEEK(t.weekday, t.hour, t.minute) + t.second / 60.0;
}

class Tool;
struct LaterWork; // later_work.h

// The process around the commands.
struct Host {
    virtual ~Host() = default;
    // The local time now, in the time zone of utc_offset_minutes().
    virtual LocalTime now() = 0;
    // The instant now, in seconds since 1970-01-01 00:00 UTC.
    virtual std::int64_t unix_seconds() = 0;
    // How many minutes local time is ahead of UTC at the instant `unix_seconds`.
    virtual int utc_offset_minutes(std::int64_t unix_seconds) = 0;
    // True once SIGINT or SIGTERM came (the monitor's and the daemon's end).
    virtual bool stop_requested() = 0;
    // Waits between attempts (a busy line, a pulled adapter).
    virtual void pause(double seconds) = 0;
    // Whether progress goes to standard error: only when it is a terminal.
    virtual bool progress_wanted() = 0;
    // True in the daemon, running a command for a client: the client has done the command's
    // `first` part (commands.h) already, and a wait here would hold every other client.
    virtual bool serves_a_client() { return false; }
    // The config file at `path`, read whole and judged for a password on the one open file.
    virtual ConfigFile read_config(const std::string& path) = 0;
    // The whole of the file at `path`: a regular file, or (unless `regular_only`) a pipe read to
    // its end (/dev/stdin). False with the reason alone in `reason` ("No such file or
    // directory", "it is a folder, not a file"): the caller names the file as the user typed it.
    virtual bool read_file(const std::string& path, std::string& text, std::string& reason,
                           bool regular_only) = 0;
    // Shows the progress line `text` (empty: erases it) elsewhere than standard error, and says
    // so: the daemon sends it to the client that runs the command. False: standard error.
    virtual bool progress_elsewhere(const std::string& text) {
        (void)text;
        return false;
    }
    // Each step of long work, shown or not (the daemon tells a stopped command's progress).
    virtual void progress_made(const std::string& what, int done, int total) {
        (void)what, (void)done, (void)total;
    }
    // An environment variable; null when unset.
    virtual const char* env(const char* name) = 0;
    // Opens the line; throws ToolError (2 no such line, 75 busy past the wait).
    virtual AuxDevice& open_device(const DeviceChoice& choice) = 0;
    // The clock of the exchanges' deadlines on that line: monotonic, and where it can be, one
    // that counts only time the program runs (a stop with Ctrl-Z is no silence of the interface).
    virtual MonotonicClock& exchange_clock() { return STEADY_CLOCK(); }
    virtual EventFiles& files() = 0;
    // Holds SIGINT, SIGTERM and SIGHUP off while `hold` is true, for steps that must not be cut
    // in two; one that came meanwhile takes effect at the release. Holds nest.
    virtual void hold_stop_signals(bool hold) { (void)hold; }
    // The interface's event table as the daemon that runs the command keeps it, or null when no
    // daemon does (or it does not know the table now).
    virtual const EventTable* kept_table() { return nullptr; }
    // The command uploaded the table: the daemon keeps it from now on.
    virtual void table_uploaded(const EventTable& table) { (void)table; }
    // Run by a daemon: the command is about to change the kept table ("apply", "restore",
    // "erase", "clear"), so the daemon backs it up first.
    virtual void table_changing(const std::string& reason) { (void)reason; }
    // The folder of the daemon's backups for the interface `name` (empty: the only one): the
    // daemon's own when it runs the command, else the one it would use by default. Empty with
    // the reason when there is none.
    virtual std::string backup_folder(const std::string& name, std::string& error) {
        (void)name;
        error = "no state folder";
        return {};
    }
    // Run by a daemon: the schedule it keeps (an empty file when it keeps none). None: no
    // daemon runs the command.
    virtual std::optional<ScheduleFacts> kept_schedule() { return std::nullopt; }
    // Run by a daemon: what it tells of itself (its status snapshot as JSON: `schedule_refused`,
    // `states` and the rest). None: no daemon runs the command.
    virtual std::optional<nlohmann::ordered_json> daemon_status() { return std::nullopt; }
    // Run by a daemon that keeps the interface's clock at its own local time: that time's offset
    // from UTC now, in minutes. None: the clock is the command's to set (kept_by_daemon.h).
    virtual std::optional<int> kept_clock() { return std::nullopt; }
    // Run by a daemon: its timers and scenes (later_work.h). Null: no daemon runs the command.
    virtual LaterWork* later_work() { return nullptr; }
    // Runs the whole command line `args` (its chosen command named `command`) in the daemon that
    // serves the device, when one does: writes its output to the tool's streams and returns its
    // exit code. None: no daemon serves it, the command runs here.
    virtual std::optional<int> run_in_daemon(const std::string& command,
                                             const std::vector<std::string>& args, Tool& tool) {
        (void)command, (void)args, (void)tool;
        return std::nullopt;
    }
};

// The host's stop signals held for this object's lifetime.
class StopSignalsHeld {
  public:
    explicit StopSignalsHeld(Host& host) : host_(host) { host_.hold_stop_signals(true); }
    ~StopSignalsHeld() { host_.hold_stop_signals(false); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    Host& host_;
};

// A file an argument of the chosen command names (command_table.h NAMES_FILE), as typed.
struct NamedFile {
    std::string name;
    bool writes = false; // the command writes it (else reads it)
    friend bool operator==(const NamedFile&, const NamedFile&) = default;
};

class Tool {
  public:
    Tool(Host& host, std::ostream& out, std::ostream& err) : host_(host), out_(out), err_(err) {}

    GlobalOptions options;
    Config config;
    // Set before the command runs: the files its arguments name, and the config file as read
    // here (its path, none when there is none to read), for a daemon's client to send them.
    std::vector<NamedFile> named_files;
    std::string config_path;
    ConfigFile config_read;

    Host& host() { return host_; }
    std::ostream& out() { return out_; }
    std::ostream& err() { return err_; }
    bool json() const { return options.json; }

    // Where the device is, without opening it: throws USAGE_ERROR when nothing names one.
    DeviceChoice device_choice() const;
    // Opens the device on first use.
    Client& client();
    AuxDevice& device();
    // The interface's event table: the daemon's kept one when it has it (unless --fresh), else
    // uploaded, with `progress`.
    EventTable event_table(const Progress& progress = {});

    // A progress line on standard error (when wanted) for work of `total` units at
    // `seconds_each` on the wire; `what` names them ("bytes", "slots"). One line for the whole
    // command, rewritten in place by each call (an upload's bytes, then the slots sent).
    void progress(const std::string& what, int done, int total, double seconds_each);
    // The line with words of the command's own ("setting the clock to TUE 16:35 in 7 s").
    void progress_text(const std::string& text);
    // Erases the line, so that what follows on the terminal starts clean.
    void progress_done();

  private:
    Host& host_;
    std::ostream& out_;
    std::ostream& err_;
    AuxDevice* device_ = nullptr;
    std::unique_ptr<Client> client_;
    bool progress_shown_ = false;
};

} // namespace halvo::tool
