// The host of the commands the daemon runs for its clients (serve_commands.h: SERVED_EXECUTOR).
#include "tool/serve/commands/served_host.h"
#include "platform/posix/process/tool_process.h"
#include "tool/client/error.h"
#include "tool/serve/commands/client_files.h"
#include "tool/serve/commands/client_place.h"
#include "tool/serve/commands/house_jobs.h"
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/commands/served_host.h"

#include <sstream>
#include <utility>

namespace halvo::tool {

namespace {

constexpr const char* NO_DAEMON =
    "no daemon serves the device: start one with 'cp290 serve' (or 'systemctl --user start "
    "cp290'); see cp290(1)";

// The host of a command the daemon runs for a client: the process's own, but the line is the
// daemon's (opened only when the command needs it), progress goes to the client that asked for
// it, and the files, the environment and the time zone are the client's (client_place.h).
class ServedHost : public Host {
  public:
    ServedHost(Host& outer, const serve::LineFor& line, const serve::StateTable& states,
               serve::Daemon* keeper, ProgressSink progress, serve::ClientPlace place,
               bool keeps_clock)
        : outer_(outer), line_(line), states_(states), keeper_(keeper),
          progress_(std::move(progress)), place_(std::move(place)), files_(place_),
          keeps_clock_(keeps_clock) {
        if (place_.env) {
            const char* tz = CLIENT_VARIABLE(*place_.env, "TZ");
            zone_ = tz != nullptr ? posix::TimeZone{true, tz} : posix::TimeZone{};
        }
    }
    const serve::StateTable& states() const { return states_; }

    LocalTime now() override {
        if (!zone_) return outer_.now();
        const posix::LocalClock c = posix::LOCAL_TIME_AT(outer_.unix_seconds(), *zone_).clock;
        return {c.year, c.month,  c.day_of_month, static_cast<DAY>(c.weekday),
                c.hour, c.minute, c.second};
    }
    std::int64_t unix_seconds() override { return outer_.unix_seconds(); }
    int utc_offset_minutes(std::int64_t unix_seconds) override {
        if (!zone_) return outer_.utc_offset_minutes(unix_seconds);
        return posix::LOCAL_TIME_AT(unix_seconds, *zone_).utc_offset_minutes;
    }
    // A command that runs until stopped would hold the one queue for ever.
    bool stop_requested() override {
        throw ToolError(EXIT_BUSY, "the daemon (cp290 serve) holds the line and logs each report "
                                   "the interface sends: see its journal (journalctl --user -u "
                                   "cp290 -f); 'cp290 states' shows the units");
    }
    void pause(double seconds) override { outer_.pause(seconds); }
    bool progress_wanted() override { return static_cast<bool>(progress_); }
    bool progress_elsewhere(const std::string& text) override {
        if (progress_) progress_(text);
        return true; // never on the daemon's own standard error
    }
    bool serves_a_client() override { return true; }
    // The client's files as it sent them (client_place.h): the daemon opens none.
    ConfigFile read_config(const std::string& path) override { return files_.config(path, outer_); }
    bool read_file(const std::string& path, std::string& text, std::string& reason, bool) override {
        return files_.read(path, text, reason);
    }
    const std::map<std::string, std::string>& written() const { return files_.written(); }
    void progress_made(const std::string& what, int done, int total) override {
        if (what == "slots") slots_total_ = total; // events sent one by one
        (void)done;
    }
    int slots_total() const { return slots_total_; }
    const char* env(const char* name) override {
        // The daemon as a system service reads the house's config (/etc/halvo) for every
        // command, as its clients' homes are not its to read.
        if (std::string_view(name) == "CONFIGURATION_DIRECTORY" && outer_.env(name) != nullptr)
            return outer_.env(name);
        return place_.env ? CLIENT_VARIABLE(*place_.env, name) : outer_.env(name);
    }
    AuxDevice& open_device(const DeviceChoice& choice) override {
        return line_(choice.wait_seconds);
    }
    EventFiles& files() override { return files_; }
    const EventTable* kept_table() override {
        if (keeper_ == nullptr) return nullptr;
        if (keeper_->table_pending()) (void)line_(0); // after the line's opening
        return keeper_->kept_table();
    }
    void table_uploaded(const EventTable& table) override {
        if (keeper_ != nullptr) keeper_->table_uploaded(table);
    }
    void table_changing(const std::string& reason) override {
        if (keeper_ != nullptr) keeper_->table_changing(reason);
    }
    // The daemon's folder, whatever the client's environment says.
    std::string backup_folder(const std::string&, std::string& error) override {
        if (keeper_ == nullptr || keeper_->backup_folder().empty()) {
            error = "the daemon keeps no backups";
            return {};
        }
        return keeper_->backup_folder();
    }
    // The daemon's own zone, not the client's: the clock is held to it.
    std::optional<int> kept_clock() override {
        if (!keeps_clock_) return std::nullopt;
        return outer_.utc_offset_minutes(outer_.unix_seconds());
    }
    LaterWork* later_work() override {
        return keeper_ != nullptr ? dynamic_cast<LaterWork*>(keeper_->house_work()) : nullptr;
    }
    std::optional<ScheduleFacts> kept_schedule() override {
        if (keeper_ == nullptr) return ScheduleFacts{};
        return keeper_->status().schedule.value_or(ScheduleFacts{});
    }
    std::optional<nlohmann::ordered_json> daemon_status() override {
        if (keeper_ == nullptr) return std::nullopt;
        return serve::STATUS_SNAPSHOT_JSON(keeper_->status());
    }

  private:
    Host& outer_;
    const serve::LineFor& line_;
    const serve::StateTable& states_;
    int slots_total_ = 0;
    serve::Daemon* keeper_;
    ProgressSink progress_;
    serve::ClientPlace place_;
    ClientFiles files_;
    std::optional<posix::TimeZone> zone_; // none: the daemon's
    bool keeps_clock_;
};

} // namespace

const serve::StateTable& SERVED_STATES(Tool& tool) {
    const auto* served = dynamic_cast<ServedHost*>(&tool.host());
    if (served == nullptr) throw ToolError(EXIT_DEVICE, NO_DAEMON);
    return served->states();
}

HouseJobs& SERVED_HOUSE_JOBS(Tool& tool) {
    (void)SERVED_STATES(tool); // run alone: no daemon serves the device
    auto* jobs = dynamic_cast<HouseJobs*>(tool.host().later_work());
    if (jobs == nullptr) throw ToolError(EXIT_DEVICE, "this daemon keeps no timers or scenes");
    return *jobs;
}

serve::Executor SERVED_EXECUTOR(std::vector<CommandList> tables, Host& host,
                                std::function<const serve::StateTable&()> states,
                                serve::ClientPlace& place, std::function<serve::Daemon*()> keeper,
                                ProgressSink* progress, bool keeps_clock) {
    return [tables = std::move(tables), &host, states = std::move(states), &place,
            keeper = std::move(keeper), progress,
            keeps_clock](const std::vector<std::string>& argv, const serve::LineFor& line_for) {
        serve::ClientPlace where = std::exchange(place, serve::ClientPlace());
        ProgressSink shown = progress != nullptr ? std::exchange(*progress, nullptr) : nullptr;
        ServedHost served(host, line_for, states(), keeper ? keeper() : nullptr, std::move(shown),
                          std::move(where), keeps_clock);
        std::ostringstream out, errors;
        try {
            const int code = RUN_CP290(argv, tables, served, out, errors);
            return serve::Outcome{code, out.str(), errors.str(), served.written()};
        } catch (const serve::JobStopped& stopped) {
            // What it did, for the client: the rest of its steps is abandoned.
            std::string done = std::to_string(stopped.events_written);
            if (served.slots_total() > 0) done += " of " + std::to_string(served.slots_total());
            errors << "cp290: the daemon is stopping: stopped after " << done << " events\n";
            return serve::Outcome{EXIT_DEVICE, out.str(), errors.str()};
        }
    };
}

} // namespace halvo::tool
