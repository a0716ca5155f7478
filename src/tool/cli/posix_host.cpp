/*
 * Answers the tool's calls on its host with the POSIX platform: clock, stop signals, pauses,
 * files, environment and the device. To open a device it first starts the simulator if that is
 * chosen, then opens the resulting path as a serial line, so both kinds end in the same lock and
 * the same wait. The host owns the line and the simulator; the device it hands out lasts until the
 * next open_device or the host's end.
 */
#include "tool/cli/posix_host.h"

#include "platform/posix/files/secret_file.h"
#include "platform/posix/files/state_paths.h"
#include "platform/posix/files/text_file.h"
#include "platform/posix/process/cleanup.h"
#include "platform/posix/process/pause.h"
#include "platform/posix/process/tool_process.h"
#include "tool/client/error.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace halvo::tool {

// After this options_.pause is never null, which pause() relies on. A pause passed in stays the
// caller's and must outlive the host.
PosixHost::PosixHost(PosixHostOptions options) : options_(std::move(options)) {
    if (options_.pause == nullptr) {
        own_pause_ = std::make_unique<posix::SleepPause>();
        options_.pause = own_pause_.get();
    }
}

PosixHost::~PosixHost() {
    // The line closes first: with --sim it is open on the device that the simulator provides.
    if (line_) line_->close();
    if (sim_) sim_->stop();
}

LocalTime PosixHost::now() {
    const posix::LocalClock c = posix::LOCAL_NOW();
    // The weekday number is cast as it is, so the platform's numbering and DAY's must agree.
    return {c.year, c.month,  c.day_of_month, static_cast<DAY>(c.weekday),
            c.hour, c.minute, c.second};
}

std::int64_t PosixHost::unix_seconds() {
    return posix::UNIX_NOW();
}

int PosixHost::utc_offset_minutes(std::int64_t unix_seconds) {
    // Asks for the offset at the given moment, not now, so a time beyond a summer-time change gets
    // its own.
    return posix::LOCAL_TIME_AT(unix_seconds, posix::PROCESS_TIME_ZONE()).utc_offset_minutes;
}

bool PosixHost::stop_requested() {
    // Only the commands that run until stopped ask; the others keep the handlers that restore
    // the line and end the process at once.
    if (!catching_) {
        posix::CATCH_STOP_SIGNALS();
        catching_ = true;
    }
    return posix::STOP_REQUESTED();
}

void PosixHost::pause(double seconds) {
    options_.pause->wait(seconds);
}

MonotonicClock& PosixHost::exchange_clock() {
    // The serial line's own limits count only time the program runs; so do the deadlines.
    struct RunningClock : MonotonicClock {
        std::int64_t now_ms() override { return posix::running_ms(); }
    };
    static RunningClock clock;
    return clock;
}

void PosixHost::hold_stop_signals(bool hold) {
    posix::cleanup_hold_end_signals(hold);
}

bool PosixHost::progress_wanted() {
    return posix::STDERR_IS_TERMINAL();
}

ConfigFile PosixHost::read_config(const std::string& path) {
    const posix::SecretFileRead read = posix::READ_SECRET_FILE(path);
    ConfigFile file;
    // A missing file returns with the default state and no error text, so the caller can tell it
    // from a file that is there but cannot be read.
    if (read.error == ENOENT) return file;
    file.state = read.error == 0 ? ConfigFile::State::READ : ConfigFile::State::UNREADABLE;
    file.error = read.error == 0 ? "" : std::strerror(read.error);
    file.text = read.text;
    file.secret_problem = read.problem;
    return file;
}

bool PosixHost::read_file(const std::string& path, std::string& text, std::string& reason,
                          bool regular_only) {
    const int e = posix::read_whole_file(path, text, regular_only);
    if (e == 0) return true;
    // `reason` is written on failure only. The two cases named here get plainer words than the
    // system's own.
    reason = e == EISDIR   ? "it is a folder, not a file"
             : e == ENODEV ? "it is not a regular file"
                           : std::strerror(e);
    return false;
}

const char* PosixHost::env(const char* name) {
    return std::getenv(name);
}

bool PosixHost::wait_turn(const DeviceChoice& choice, double& waited) {
    // `waited` adds up the pauses asked for, not clock time, and is tested before each one. With
    // 0.25 s between tries, --wait 30 allows 120 pauses and --wait 0 none; --wait 0.3 allows two,
    // ending at 0.5. The retry time must be above zero, or the wait would not end.
    if (waited >= choice.wait_seconds) return false;
    pause(options_.busy_retry_seconds);
    waited += options_.busy_retry_seconds;
    return true;
}

AuxDevice& PosixHost::open_device(const DeviceChoice& choice) {
    std::string error;
    std::string path = choice.path;
    double waited = 0;
    // Reads `waited` by reference, so the message tells the time spent when the wait is given up.
    // It builds the error; the caller throws it.
    const auto gave_up = [&](const std::string& what) {
        return ToolError(EXIT_BUSY, what + "; gave up after " +
                                        std::to_string(std::lround(waited)) + " s (--wait)");
    };
    if (choice.sim) {
        posix::SimHostOptions sim_options;
        sim_options.state_file = choice.sim_state;
        if (sim_options.state_file.empty()) {
            sim_options.state_file = posix::default_sim_state(error);
            // Folders are made for the default place only, not for a path the user gave.
            sim_options.make_directories = true;
        }
        if (sim_options.state_file.empty()) throw USAGE_ERROR(error);
        sim_options.paced = choice.sim_paced;
        sim_ = std::make_unique<posix::SimHost>();
        // Another program's simulated CP-290 on the same memory is waited for as a busy line.
        while (!sim_->start(sim_options, error)) {
            if (!sim_->state_busy())
                throw ToolError(EXIT_DEVICE, "cannot start the simulated CP-290: " + error);
            if (!wait_turn(choice, waited))
                throw gave_up(sim_options.state_file + " is in use by " + sim_->state_holder());
        }
        path = sim_->device_path();
    }
    // `waited` is not reset, so time spent on the simulator's state file counts against the same
    // --wait.
    line_ = std::make_unique<posix::SerialLine>(path, options_.serial);
    line_->set_lock("cp290", options_.lock_dir);
    while (!line_->open("AUX", error)) {
        if (!line_->busy()) throw USAGE_ERROR(error);
        if (!wait_turn(choice, waited))
            throw gave_up(path + " is in use by " +
                          (line_->holder().empty() ? "another program" : line_->holder()));
    }
    return *line_;
}

} // namespace halvo::tool

namespace halvo::tool {

// The daemon's backups sit beside its unit states (cp290.units): the folder it uses by default.
std::string PosixHost::backup_folder(const std::string& name, std::string& error) {
    const std::string states = posix::default_states_path(error, name);
    if (states.empty()) return {};
    const std::size_t slash = states.rfind('/');
    // The part before the last slash: /var/lib/halvo/cp290.units gives /var/lib/halvo, and a bare
    // file name gives the current folder.
    return slash == std::string::npos ? std::string(".") : states.substr(0, slash);
}

} // namespace halvo::tool
