// `cp290 serve`: the daemon set up from its options and config, and its loop run.
#include "tool/serve/commands/serve_commands.h"
#include "tool/serve/commands/served_host.h"

#include "platform/posix/daemon/file_watch.h"
#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/daemon/service_manager.h"
#include "platform/posix/daemon/signal_flags.h"
#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/files/state_paths.h"
#include "platform/posix/files/store_folder.h"
#include "platform/posix/files/text_file.h"
#include "platform/posix/process/tool_process.h"
#include "platform/posix/serial/line_identity.h"
#include "platform/posix/serial/serial_line.h"
#include "platform/posix/sim_host/sim_host.h"
#include "tool/client/error.h"
#include "tool/client/units.h"
#include "tool/house/backups_kept.h"
#include "tool/house/catch_up_keeper.h"
#include "tool/house/power_keeper.h"
#include "tool/serve/commands/client_place.h"
#include "tool/serve/commands/house_jobs.h"
#include "tool/serve/commands/service_notice.h"
#include "tool/serve/log_priority.h"

#include <filesystem>
#include <ostream>
#include <sstream>
#include <utility>

namespace halvo::tool {

namespace {

// Turns the parsed options into a running daemon and hands it to SERVE_LOOP as a setup of
// descriptors, callbacks and participants. SERVE_COMMANDS puts `serve` in the command list, and
// its handler calls serve_run. There the socket is taken before the device is opened, the daemon
// is built around an executor that looks it up later, stored states and history are loaded before
// start(), and the participants are gathered last. The states path anchors the line's identity,
// the history, the backups and the pending actions, which lie beside it. Many callbacks refer to
// locals of serve_run, so these must live until the loop returns.
struct PosixClock : serve::Clock {
    std::int64_t monotonic_ms() override { return posix::monotonic_now_ms(); }
    std::int64_t unix_seconds() override { return posix::unix_now_seconds(); }
    // The offset is asked for the moment passed in, not for now, so a time on the other side of a
    // daylight saving change gets its own offset.
    int utc_offset_minutes(std::int64_t unix_seconds) override {
        return posix::utc_offset_minutes(unix_seconds);
    }
};

// The kept schedule's file, watched through its folder: a change has the daemon read the file
// again at its next turn (as SIGHUP does, a signal flag of the loop).
class ScheduleWatch : public serve::ServeParticipant {
  public:
    // Takes over the watch, which may be null: serve_run adds this participant even when no
    // schedule is kept or the file could not be watched. wait_fd() then gives -1 and service()
    // does nothing.
    ScheduleWatch(serve::Daemon& daemon, std::unique_ptr<FileWatch> watch)
        : daemon_(daemon), watch_(std::move(watch)) {}
    int wait_fd() override { return watch_ ? watch_->fd() : -1; }
    void service(std::int64_t) override {
        if (watch_ && watch_->changed()) daemon_.schedule_changed();
    }

  private:
    serve::Daemon& daemon_;
    std::unique_ptr<FileWatch> watch_;
};

// Runs until the loop ends and returns its exit code. What would make serving impossible (no
// usable path, the socket taken, the device missing) throws before the daemon exists; a stored
// file that can't be read afterwards is only logged as a warning, and the daemon starts without
// it.
int serve_run(Tool& tool, const std::string& states_option, const std::string& schedule_option,
              const std::vector<CommandList>& tables,
              const std::vector<ServeExtension>& extensions) {
    Host& host = tool.host();
    host.stop_requested(); // SIGTERM and SIGINT end the loop between exchanges from here on
    std::ostream& err = tool.err();
    // Under systemd standard error may be the journal: then each line carries its priority.
    const bool journal = posix::stderr_is_journal();
    // Flushed line by line, so that a log followed live shows each event at once. Extensions get
    // the form without the journal's priority even when standard error has it. The closure holds
    // `err` and `extensions` by reference, and so do the copies of it given to the daemon and its
    // parts.
    const serve::Daemon::Log log = [&err, &extensions, journal](const std::string& line) {
        err << serve::LOG_LINE(line, journal) << '\n' << std::flush;
        for (const ServeExtension& extension : extensions)
            if (extension.log_line) extension.log_line(serve::LOG_LINE(line, false));
    };

    DeviceChoice choice = tool.device_choice();
    std::string error;
    if (choice.sim) { // one absolute path: commands run in their clients' folders
        const bool default_state = choice.sim_state.empty();
        // The absolute path is written back into `choice`, since the device opened below,
        // DEVICE_IDENTITY and the options given to timers and scenes must all name the same state
        // file.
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
    // Made before anything is loaded, as the states, the history, the line's identity, the backups
    // and the pending actions are all written to this folder.
    if (!posix::make_parent_folders(states_path, error)) throw ToolError(EXIT_DEVICE, error);
    std::string socket_path;
    if (!posix::daemon_socket_path(socket_path, error, true, name))
        throw ToolError(EXIT_DEVICE, error);
    posix::SocketServer server;
    // Listening comes before the device is opened: when the socket can't be had, the start ends
    // with EXIT_BUSY and the line is left untouched.
    if (!server.listen(socket_path, error)) throw ToolError(EXIT_BUSY, error);

    AuxDevice& line = host.open_device(choice); // a missing line is named now, not retried
    line.close();                               // the daemon opens it itself
    // Null when the device is not a serial line, as with the simulator. The callbacks below that
    // ask for its descriptor then give -1, and no line waits are set.
    auto* serial = dynamic_cast<posix::SerialLine*>(&line);

    PosixClock clock;
    serve::LoopSetup setup;
    // The backups of the kept table beside the unit states.
    const std::string backup_folder = std::filesystem::path(states_path).parent_path().string();
    posix::FolderStore backup_store(backup_folder);
    // Empty until the daemon is made further down: the daemon needs the executor and the executor
    // needs the daemon. The executor's lambdas therefore capture this variable by reference and
    // read it when called, so no command may run before it is filled.
    std::unique_ptr<serve::Daemon> daemon;
    const serve::Executor executor = SERVED_EXECUTOR(
        tables, host, [&daemon]() -> const serve::StateTable& { return daemon->states(); },
        setup.place, [&daemon] { return daemon.get(); }, &setup.progress, tool.config.keep_clock);
    serve::DaemonOptions options;
    options.verify_at = tool.config.verify_at;
    options.keep_clock = tool.config.keep_clock;
    // The device whose interface the daemon knew, kept beside the states for the next start.
    const std::string identity_path = states_path + ".line";
    // A simulated device has no interface that could be swapped, so its identity is neither asked
    // for, read nor kept.
    if (!choice.sim) {
        options.line_identity = [path = choice.path] {
            std::string why;
            return posix::line_identity(path, why);
        };
        std::string kept;
        bool none = false;
        // A missing file is the normal first start and passes without a word; another failure is
        // logged. Either way known_identity stays unset.
        if (posix::read_text_file(identity_path, kept, none, error)) {
            while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
            // The newline that identity_known appends when it writes the file is off again here,
            // so the kept text can equal a freshly read identity: "abc" is stored as "abc\n" and
            // comes back as "abc".
            options.known_identity = kept;
        } else if (!none) {
            log(std::string(serve::LOG_WARNING) + error + "; the line's last device not known");
        }
        // A failed write costs only the memory of the device over a restart, so it is logged and
        // serving goes on.
        options.identity_known = [&identity_path, &log](const std::string& identity) {
            std::string why;
            if (!posix::replace_text_file(identity_path, identity + "\n", why))
                log(std::string(serve::LOG_WARNING) + "the line's device not kept: " + why);
        };
    }
    daemon = std::make_unique<serve::Daemon>(line, clock, executor, log, options);
    daemon->add_task(std::make_unique<house::PowerKeeper>(daemon->clock(), daemon->kept(), log,
                                                          tool.config.power_loss));
    if (tool.config.catch_up)
        daemon->add_task(
            std::make_unique<house::CatchUpKeeper>(daemon->clock(), daemon->kept(), log));
    auto backups = std::make_unique<house::BackupKeeper>(daemon->clock(), daemon->kept(),
                                                         backup_store, name, log);
    // The reference must be taken before the move below empties `backups`. It stays good
    // afterwards, because the move hands over the pointer and leaves the keeper where it is in
    // memory.
    daemon->on_table_changing(
        [&b = *backups](const EventTable& table, const std::string& why) { b.take(table, why); });
    daemon->add_task(std::move(backups));
    daemon->backups_in(backup_folder);
    // The schedule kept: --schedule, else the config's (relative to the config file's folder).
    std::string schedule_path;
    // With a config file /etc/a/b.conf, a schedule "home.txt" in it becomes /etc/a/home.txt, while
    // `--schedule home.txt` is taken from the working folder. The latter also holds for a config
    // schedule when no config file is named. With neither given the path stays empty and no
    // schedule is kept.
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
    // Three outcomes: the text is read and parsed, it is read but refused by deserialize(), or it
    // can't be read. Only a missing file is silent, being what a first start finds.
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
    // Set after the load and before start(). A failed write is given back as false with its reason
    // in `why`, for the daemon to deal with.
    daemon->on_save([&states_path](const std::string& content, std::string& why) {
        return posix::replace_text_file(states_path, content, why);
    });
    // Each unit's last day beside it, for the page's strips.
    const std::string history_path = states_path + ".history";
    // Cleared because the flag is shared with the states file: its absence must not pass for that
    // of the history and silence a real read error.
    missing = false;
    if (posix::read_text_file(history_path, text, missing, error)) {
        if (!daemon->history().deserialize(text, error))
            log(std::string(serve::LOG_WARNING) + "history file " + history_path + " not read (" +
                error + "); starting without");
    } else if (!missing) {
        log(std::string(serve::LOG_WARNING) + error + "; starting without the units' history");
    }
    daemon->on_history_save([&history_path](const std::string& content, std::string& why) {
        return posix::replace_text_file(history_path, content, why);
    });

    setup.daemon = daemon.get();
    setup.clock = &clock;
    setup.listen_fd = server.fd();
    setup.uid = posix::own_uid();
    setup.device = DEVICE_IDENTITY(choice);
    // Left unset for the simulator, whose identity comes from its state file's path and not from a
    // device that can be plugged in again.
    if (!choice.sim)
        setup.serves = SERVES_DEVICE(choice.path, setup.device,
                                     [serial] { return serial != nullptr ? serial->fd() : -1; });
    setup.line_fd = [serial] { return serial != nullptr ? serial->fd() : -1; };
    // The signals as flags: each handler writes a byte to the pipe the loop watches and empties.
    posix::SignalFlags::catch_signals();
    setup.stopped = [&host] { return host.stop_requested(); };
    setup.wake_fd = posix::SignalFlags::wake_fd();
    setup.drain_wake = posix::SignalFlags::drain;
    // SIGHUP (systemctl reload) reads the schedule again; without one it does nothing.
    setup.signals.push_back(
        {posix::SignalFlags::take_reload, [&daemon] { daemon->schedule_changed(); }});
    // The socket server and the loop each have their own value for a failed accept, so the one is
    // turned into the other; any other result passes unchanged.
    setup.accept = [&server, &setup](std::string& refused) {
        const int fd = server.accept(setup.uid, refused);
        return fd == posix::SocketServer::FAILED ? serve::ACCEPT_FAILED : fd;
    };
    setup.log = log;
    posix::FolderStore state_folder(std::filesystem::path(states_path).parent_path().string());
    // Owns the participants, while setup.participants below borrows plain pointers to them.
    // Extensions are started first, before serve_run has put anything in the borrowed list.
    std::vector<std::unique_ptr<serve::ServeParticipant>> participants;
    for (const ServeExtension& extension : extensions)
        if (extension.start)
            if (auto p = extension.start(*daemon, tool, log, setup.participants))
                participants.push_back(std::move(p));
    std::unique_ptr<FileWatch> watch;
    if (!schedule_path.empty()) {
        // The reader is called for each new read of the file, so it carries its own copy of the
        // path. A missing schedule counts as a failed read with its reason, unlike a missing
        // states file.
        daemon->keep_schedule(serve::SCHEDULE_SOURCE(
            schedule_path, tool.config, [schedule_path](std::string& text, std::string& why) {
                bool missing = false;
                return posix::read_text_file(schedule_path, text, missing, why);
            }));
        // Without a watch the daemon still keeps the schedule; only the reading again on a change
        // of the file is lost.
        watch = posix::WATCH_FILE(schedule_path, error);
        if (!watch)
            log(std::string(serve::LOG_WARNING) + error +
                "; the schedule is read again on SIGHUP only");
        log("keeping the interface to the schedule " + schedule_path);
    }
    participants.push_back(std::make_unique<ScheduleWatch>(*daemon, std::move(watch)));
    // Timers and scenes, kept beside the states file.
    auto later =
        std::make_unique<HouseJobs>(*daemon, state_folder, house::PENDING_FILE_NAME(name), log);
    // For a real line this gives, for example, `--config FILE --device LINE`, put before each
    // command a timer or scene sends. The simulator's path is the absolute one from above, so it
    // means the same file whatever folder the command runs in.
    std::vector<std::string> global; // the daemon's line is every command's: it is named
    if (!tool.config.file.empty()) global = {"--config", tool.config.file};
    if (choice.sim)
        global.insert(global.end(), {"--sim", "--sim-state", choice.sim_state});
    else
        global.insert(global.end(), {"--device", choice.path});
    later->global_options(std::move(global));
    participants.push_back(std::move(later));
    // The notice added below may make `participants` grow and move its elements, but that moves
    // only the owning pointers, so the addresses copied here stay valid.
    for (const auto& p : participants) setup.participants.push_back(p.get());
    if (posix::ServiceManager::present()) { // last: it tells what the others say of themselves
        participants.push_back(std::make_unique<serve::ServiceNotice>(
            *daemon, choice.sim ? "the simulated CP-290" : choice.path, setup.participants,
            posix::ServiceManager::notify));
        setup.participants.push_back(participants.back().get());
        // The loop feeds the watchdog itself, as long as it goes round.
        setup.watchdog_ms = posix::ServiceManager::watchdog_ms();
        setup.ping = [] { posix::ServiceManager::notify("WATCHDOG=1\n"); };
    }

    log("serving " +
        (choice.sim ? "the simulated CP-290 (" + choice.sim_state + ")" : choice.path) + " on " +
        socket_path);
    // Comes after the loads, the save callbacks, the tasks and the participants, so that nothing
    // the daemon does from its start on finds one of them lacking.
    daemon->start();
    return serve::SERVE_LOOP(setup);
}

Command serve_command(std::vector<CommandList> tables, std::vector<ServeExtension> extensions) {
    return {"serve", "[--states FILE] [--schedule FILE]",
            "hold the line: keep the units' states, serve every cp290 command, lend the line "
            "to halvo",
            [tables = std::move(tables), extensions = std::move(extensions)](CLI::App& app) {
                // CLI11 keeps a reference to the string and fills it when it parses, after this
                // function has returned. Shared ownership keeps the string alive until the handler
                // reads it.
                auto states_file = std::make_shared<std::string>();
                app.add_option("--states", *states_file,
                               "the units' states (default $XDG_STATE_HOME/halvo/cp290.units)");
                auto schedule_file = std::make_shared<std::string>();
                app.add_option("--schedule", *schedule_file,
                               "keep the interface to this schedule (default: the config's "
                               "schedule)");
                for (const ServeExtension& extension : extensions)
                    if (extension.define) extension.define(app);
                // `tables` and `extensions` are references into the enclosing closure, so the
                // command that holds it must stay in place until the handler has run.
                return Handler([states_file, schedule_file, &tables, &extensions](Tool& tool) {
                    return serve_run(tool, *states_file, *schedule_file, tables, extensions);
                });
            }};
}

} // namespace

CommandList SERVE_COMMANDS(std::vector<CommandList> others,
                           std::vector<ServeExtension> extensions) {
    // DAEMON_COMMANDS() is built twice: this list moves into `serve` as part of what the daemon
    // can run, the next one is returned for the command line with `serve` at its front. `serve`
    // itself is not added to the daemon's own tables.
    others.push_back(DAEMON_COMMANDS()); // what the daemon runs for its clients
    CommandList commands = DAEMON_COMMANDS();
    commands.insert(commands.begin(), serve_command(std::move(others), std::move(extensions)));
    return commands;
}

// Gives a test of whether a request's device is the one served. Both identities are worked out
// anew at each call, since the path may come to name another device while the daemon runs.
std::function<bool(const std::string&)> SERVES_DEVICE(std::string path, std::string start,
                                                      std::function<int()> open_fd) {
    return [path = std::move(path), start = std::move(start),
            open_fd = std::move(open_fd)](const std::string& device) {
        const int fd = open_fd();
        // What the path names now always matches. Besides that, an open line (say descriptor 7)
        // matches by the file really held, even if the path has since changed or gone; with the
        // line closed (-1) the identity from the start stands in. While the line is open, the
        // start's identity alone is not enough.
        return device == posix::device_identity(path) ||
               (fd >= 0 ? device == posix::open_file_identity(fd) : device == start);
    };
}

} // namespace halvo::tool
