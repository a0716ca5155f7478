#include "tool/serve/commands/serve_commands.h"

#include "platform/posix/daemon/file_watch.h"
#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/daemon/service_manager.h"
#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/files/state_paths.h"
#include "platform/posix/files/text_file.h"
#include "platform/posix/process/tool_process.h"
#include "platform/posix/serial/serial_line.h"
#include "platform/posix/sim_host/sim_host.h"
#include "tool/client/error.h"
#include "tool/client/units.h"
#include "tool/serve/commands/client_place.h"
#include "tool/serve/commands/service_notice.h"
#include "tool/serve/log_priority.h"

#include <filesystem>
#include <ostream>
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
          progress_(std::move(progress)), place_(std::move(place)),
          files_(outer.files(), place_.cwd), keeps_clock_(keeps_clock) {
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
    ConfigFile read_config(const std::string& path) override {
        const std::string used = IN_CLIENT_FOLDER(place_.cwd, path);
        ConfigFile file = outer_.read_config(used);
        file.secret_problem = TOLD_AS_GIVEN(file.secret_problem, used, path);
        return file;
    }
    // Regular files only: a pipe or a device would be the daemon's (its /dev/stdin) or hold
    // every other client while it is read.
    bool read_file(const std::string& path, std::string& text, std::string& reason, bool) override {
        return outer_.read_file(IN_CLIENT_FOLDER(place_.cwd, path), text, reason, true);
    }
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
    // The daemon's own zone, not the client's: the clock is held to it.
    std::optional<int> kept_clock() override {
        if (!keeps_clock_) return std::nullopt;
        return outer_.utc_offset_minutes(outer_.unix_seconds());
    }
    std::optional<ScheduleFacts> kept_schedule() override {
        if (keeper_ == nullptr) return ScheduleFacts{};
        return keeper_->schedule_facts().value_or(ScheduleFacts{});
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

const serve::StateTable& served_states(Tool& tool) {
    const auto* served = dynamic_cast<ServedHost*>(&tool.host());
    if (served == nullptr) throw ToolError(EXIT_DEVICE, NO_DAEMON);
    return served->states();
}

// The name clients and the daemon give one device.
std::string identity_of(const DeviceChoice& choice) {
    if (!choice.sim) return posix::device_identity(choice.path);
    std::string error;
    const std::string state =
        choice.sim_state.empty() ? posix::default_sim_state(error) : choice.sim_state;
    return "sim:" + posix::device_identity(posix::absolute_path(state));
}

Command states() {
    return {"states", "[--json]",
            "the daemon's last known state of each unit: on, off or dim, when and from where",
            [](CLI::App&) {
                return Handler([](Tool& tool) {
                    const serve::StateTable& table = served_states(tool);
                    tool.out() << (tool.json()
                                       ? serve::states_json(table, tool.host().kept_schedule())
                                       : serve::states_text(table));
                    return EXIT_DONE;
                });
            }};
}

Command onstate() {
    return {"onstate", "UNIT", "1 when the daemon knows the unit on or dimmed, else 0",
            [](CLI::App& app) {
                auto unit = std::make_shared<std::string>();
                app.add_option("UNIT", *unit, "one unit, e.g. A3")->required();
                return Handler([unit](Tool& tool) {
                    const auto targets = PARSE_UNITS(*unit, &tool.config);
                    int count = 0, which = 0;
                    for (const Target& t : targets)
                        for (int u = 1; u <= 16; ++u)
                            if (t.units.has(u)) ++count, which = u;
                    if (count != 1)
                        throw USAGE_ERROR("onstate takes one unit, e.g. A3, not " + *unit);
                    const serve::StateTable& table = served_states(tool);
                    const auto& state = table.get(targets.front().housecode, which);
                    // Dimmed is on; a unit no report has named counts as off.
                    tool.out() << (state && state->level != serve::Level::OFF ? "1\n" : "0\n");
                    return EXIT_DONE;
                });
            }};
}

struct PosixClock : serve::Clock {
    std::int64_t monotonic_ms() override { return posix::monotonic_now_ms(); }
    std::int64_t unix_seconds() override { return posix::unix_now_seconds(); }
    int utc_offset_minutes(std::int64_t unix_seconds) override {
        return posix::utc_offset_minutes(unix_seconds);
    }
};

// The kept schedule's file, watched through its folder, and SIGHUP: either has the daemon read
// the file again at its next turn.
class ScheduleWatch : public serve::ServeParticipant {
  public:
    ScheduleWatch(serve::Daemon& daemon, std::unique_ptr<FileWatch> watch)
        : daemon_(daemon), watch_(std::move(watch)) {}
    int wait_fd() override { return watch_ ? watch_->fd() : -1; }
    void service(std::int64_t) override {
        const bool hup = posix::RELOAD_REQUESTED();
        const bool changed = watch_ && watch_->changed();
        if (hup || changed) daemon_.schedule_changed();
    }

  private:
    serve::Daemon& daemon_;
    std::unique_ptr<FileWatch> watch_;
};

int serve_run(Tool& tool, const std::string& states_option, const std::string& schedule_option,
              const std::vector<CommandList>& tables,
              const std::vector<ServeExtension>& extensions) {
    Host& host = tool.host();
    host.stop_requested(); // SIGTERM and SIGINT end the loop between exchanges from here on
    std::ostream& err = tool.err();
    // Under systemd standard error may be the journal: then each line carries its priority.
    const bool journal = posix::stderr_is_journal();
    const serve::Daemon::Log log = [&err, &extensions, journal](const std::string& line) {
        err << serve::LOG_LINE(line, journal) << '\n' << std::flush;
        for (const ServeExtension& extension : extensions)
            if (extension.log_line) extension.log_line(serve::LOG_LINE(line, false));
    };

    DeviceChoice choice = tool.device_choice();
    std::string error;
    if (choice.sim) { // one absolute path: commands run in their clients' folders
        const bool default_state = choice.sim_state.empty();
        choice.sim_state = default_state ? posix::default_sim_state(error)
                                         : posix::absolute_path(choice.sim_state);
        if (choice.sim_state.empty()) throw USAGE_ERROR(error);
        // The default's folder is the daemon's to make, as cp290 --sim alone makes it.
        if (default_state && !posix::make_parent_folders(choice.sim_state, error))
            throw ToolError(EXIT_DEVICE, error);
    }
    const std::string& name = tool.config.name;
    const std::string states_path = states_option.empty() ? posix::default_states_path(error, name)
                                                          : posix::absolute_path(states_option);
    if (states_path.empty()) throw USAGE_ERROR(error + "; give --states FILE");
    if (!posix::make_parent_folders(states_path, error)) throw ToolError(EXIT_DEVICE, error);
    std::string socket_path;
    if (!posix::daemon_socket_path(socket_path, error, true, name))
        throw ToolError(EXIT_DEVICE, error);
    posix::SocketServer server;
    if (!server.listen(socket_path, error)) throw ToolError(EXIT_BUSY, error);

    AuxDevice& line = host.open_device(choice); // a missing line is named now, not retried
    line.close();                               // the daemon opens it itself
    auto* serial = dynamic_cast<posix::SerialLine*>(&line);

    PosixClock clock;
    serve::LoopSetup setup;
    std::unique_ptr<serve::Daemon> daemon;
    const serve::Executor executor = SERVED_EXECUTOR(
        tables, host, [&daemon]() -> const serve::StateTable& { return daemon->states(); },
        setup.place, [&daemon] { return daemon.get(); }, &setup.progress, tool.config.keep_clock);
    serve::DaemonOptions options;
    options.verify_at = tool.config.verify_at;
    options.keep_clock = tool.config.keep_clock;
    daemon = std::make_unique<serve::Daemon>(line, clock, executor, log, options);
    // The schedule kept: --schedule, else the config's (relative to the config file's folder).
    std::string schedule_path;
    if (!schedule_option.empty())
        schedule_path = posix::absolute_path(schedule_option);
    else if (!tool.config.schedule.empty())
        schedule_path =
            tool.config.file.empty() || tool.config.schedule.front() == '/'
                ? posix::absolute_path(tool.config.schedule)
                : posix::absolute_path(
                      (std::filesystem::path(tool.config.file).parent_path() / tool.config.schedule)
                          .string());
    // A wait on the serial line hands control back to the loop, which polls the line.
    if (serial != nullptr)
        daemon->line_waits(serve::LineWaits{
            true, [serial](AuxWait wait) { return serial->no_answer(wait); },
            serial->options().reply_limit_ms, serial->options().self_test_limit_ms});

    std::string text;
    bool missing = false;
    if (posix::read_text_file(states_path, text, missing, error)) {
        if (!daemon->states().deserialize(text, error))
            log(std::string(serve::LOG_WARNING) + "states file " + states_path + " not read (" +
                error + "); starting without");
        else
            log(std::to_string(daemon->states().known().size()) + " unit states read from " +
                states_path);
    } else if (!missing) {
        log(std::string(serve::LOG_WARNING) + error + "; starting without states");
    }
    daemon->on_save([&states_path](const std::string& content, std::string& why) {
        return posix::replace_text_file(states_path, content, why);
    });

    setup.daemon = daemon.get();
    setup.clock = &clock;
    setup.listen_fd = server.fd();
    setup.uid = posix::own_uid();
    setup.device = identity_of(choice);
    if (!choice.sim)
        setup.serves = SERVES_DEVICE(choice.path, setup.device,
                                     [serial] { return serial != nullptr ? serial->fd() : -1; });
    setup.line_fd = [serial] { return serial != nullptr ? serial->fd() : -1; };
    setup.stopped = [&host] { return host.stop_requested(); };
    setup.wake_fd = posix::STOP_WAKE_FD();
    setup.accept = [&server, &setup](std::string& refused) {
        const int fd = server.accept(setup.uid, refused);
        return fd == posix::SocketServer::FAILED ? serve::ACCEPT_FAILED : fd;
    };
    setup.log = log;
    std::vector<std::unique_ptr<serve::ServeParticipant>> participants;
    for (const ServeExtension& extension : extensions)
        if (extension.start)
            if (auto p = extension.start(*daemon, tool, log, setup.participants))
                participants.push_back(std::move(p));
    // SIGHUP (systemctl reload) reads the schedule again; without one it does nothing.
    posix::CATCH_RELOAD_SIGNAL();
    std::unique_ptr<FileWatch> watch;
    if (!schedule_path.empty()) {
        daemon->keep_schedule(serve::SCHEDULE_SOURCE(
            schedule_path, tool.config, [schedule_path](std::string& text, std::string& why) {
                bool missing = false;
                return posix::read_text_file(schedule_path, text, missing, why);
            }));
        watch = posix::WATCH_FILE(schedule_path, error);
        if (!watch)
            log(std::string(serve::LOG_WARNING) + error +
                "; the schedule is read again on SIGHUP only");
        log("keeping the interface to the schedule " + schedule_path);
    }
    participants.push_back(std::make_unique<ScheduleWatch>(*daemon, std::move(watch)));
    for (const auto& p : participants) setup.participants.push_back(p.get());
    if (posix::ServiceManager::present()) { // last: it tells what the others say of themselves
        participants.push_back(std::make_unique<serve::ServiceNotice>(
            *daemon, choice.sim ? "the simulated CP-290" : choice.path, setup.participants,
            posix::ServiceManager::notify, posix::ServiceManager::watchdog_ms()));
        setup.participants.push_back(participants.back().get());
    }

    log("serving " +
        (choice.sim ? "the simulated CP-290 (" + choice.sim_state + ")" : choice.path) + " on " +
        socket_path);
    daemon->start();
    return serve::SERVE_LOOP(setup);
}

Command serve_command(std::vector<CommandList> tables, std::vector<ServeExtension> extensions) {
    return {"serve", "[--states FILE] [--schedule FILE]",
            "hold the line: keep the units' states, serve every cp290 command, lend the line "
            "to halvo",
            [tables = std::move(tables), extensions = std::move(extensions)](CLI::App& app) {
                auto states_file = std::make_shared<std::string>();
                app.add_option("--states", *states_file,
                               "the units' states (default $XDG_STATE_HOME/halvo/cp290.units)");
                auto schedule_file = std::make_shared<std::string>();
                app.add_option("--schedule", *schedule_file,
                               "keep the interface to this schedule (default: the config's "
                               "schedule)");
                for (const ServeExtension& extension : extensions)
                    if (extension.define) extension.define(app);
                return Handler([states_file, schedule_file, &tables, &extensions](Tool& tool) {
                    return serve_run(tool, *states_file, *schedule_file, tables, extensions);
                });
            }};
}

} // namespace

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
            return serve::Outcome{code, out.str(), errors.str()};
        } catch (const serve::JobStopped& stopped) {
            // What it did, for the client: the rest of its steps is abandoned.
            std::string done = std::to_string(stopped.events_written);
            if (served.slots_total() > 0) done += " of " + std::to_string(served.slots_total());
            errors << "cp290: the daemon is stopping: stopped after " << done << " events\n";
            return serve::Outcome{EXIT_DEVICE, out.str(), errors.str()};
        }
    };
}

CommandList DAEMON_COMMANDS() {
    return {states(), onstate()};
}

CommandList SERVE_COMMANDS(std::vector<CommandList> others,
                           std::vector<ServeExtension> extensions) {
    others.push_back(DAEMON_COMMANDS()); // what the daemon runs for its clients
    return {serve_command(std::move(others), std::move(extensions)), states(), onstate()};
}

std::function<bool(const std::string&)> SERVES_DEVICE(std::string path, std::string start,
                                                      std::function<int()> open_fd) {
    return [path = std::move(path), start = std::move(start),
            open_fd = std::move(open_fd)](const std::string& device) {
        const int fd = open_fd();
        return device == posix::device_identity(path) ||
               (fd >= 0 ? device == posix::open_file_identity(fd) : device == start);
    };
}

bool TAKE_ANSWER_LINE(const std::string& line, Tool& tool, std::optional<serve::Answer>& answer,
                      std::string& error) {
    answer = serve::parse_answer(line, error);
    if (answer && answer->progress) {
        if (answer->progress->empty())
            tool.progress_done();
        else
            tool.progress_text(*answer->progress);
        answer.reset();
        return false;
    }
    tool.progress_done();
    return true;
}

std::optional<int> ROUTE_TO_DAEMON(const std::string& command, const std::vector<std::string>& args,
                                   Tool& tool) {
    if (command == "serve") return std::nullopt;
    const bool needs_daemon = command == "states" || command == "onstate";
    std::string device;
    try {
        device = identity_of(tool.device_choice());
    } catch (const ToolError&) {
        if (!needs_daemon) return std::nullopt; // the command names the missing device itself
    }
    std::string path, error, reply;
    if (!posix::daemon_socket_path(path, error, false, tool.config.name)) return std::nullopt;
    bool none = false;
    // Where the client is: the daemon runs the command there.
    serve::Environment env;
    for (const char* name : serve::CLIENT_VARIABLES)
        if (const char* value = tool.host().env(name)) env[name] = value;
    serve::RunRequest request{args, device, posix::working_folder(), tool.host().progress_wanted(),
                              std::move(env)};
    std::optional<serve::Answer> answer;
    const auto last = [&tool, &answer, &error](const std::string& line) {
        return TAKE_ANSWER_LINE(line, tool, answer, error);
    };
    for (;;) {
        if (!posix::call_daemon(path, serve::encode_request(request), reply, -1, none, error,
                                last)) {
            tool.progress_done();
            if (none) return std::nullopt;
            throw ToolError(EXIT_DEVICE, error);
        }
        // A daemon older than progress lines or the client's environment refuses the request:
        // asked again without (the command then runs in the daemon's environment and zone).
        if ((request.progress || request.env) && answer && answer->outcome.exit == EXIT_USAGE &&
            answer->outcome.err == "cp290: " + std::string(serve::REQUEST_FORMS) + "\n") {
            request.progress = false;
            request.env.reset();
            continue;
        }
        break;
    }
    if (!answer) throw ToolError(EXIT_DEVICE, error);
    if (!answer->serves.empty()) return std::nullopt; // another device: its line is free
    tool.out() << answer->outcome.out;
    tool.err() << answer->outcome.err;
    return answer->outcome.exit;
}

} // namespace halvo::tool
