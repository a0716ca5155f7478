// The host of cp290 on Linux: the real clock and signals, the serial line (posix::SerialLine,
// waiting for a line another program holds), the built-in simulated CP-290 on a pseudo-terminal
// (posix::SimHost, waiting likewise for its state file), the event files on disk and the check
// of a file that holds a password, every other file read whole, and the process's own time zone.
// The pause between attempts and the serial line's limits are given, so the tests run it without
// waiting on real time.
#pragma once

#include "platform/posix/files/event_files.h"
#include "platform/posix/serial/serial_line.h"
#include "platform/posix/sim_host/sim_host.h"
#include "tool/cli/tool.h"

#include <memory>
#include <string>

namespace halvo::tool {

struct PosixHostOptions {
    Pause* pause = nullptr; // null: sleeps
    posix::SerialOptions serial{};
    std::string lock_dir; // the line locks' directory; empty: the default
    // How often a busy line (or the simulator's state file another program holds) is tried
    // again.
    double busy_retry_seconds = 0.25;
    // Hands a command line to the daemon that serves the device (see Host::run_in_daemon);
    // unset: every command runs here.
    std::function<std::optional<int>(const std::string&, const std::vector<std::string>&, Tool&)>
        daemon;
};

class PosixHost : public Host {
  public:
    explicit PosixHost(PosixHostOptions options);
    ~PosixHost() override;

    LocalTime now() override;
    std::int64_t unix_seconds() override;
    int utc_offset_minutes(std::int64_t unix_seconds) override;
    bool stop_requested() override;
    void pause(double seconds) override;
    bool progress_wanted() override;
    ConfigFile read_config(const std::string& path) override;
    bool read_file(const std::string& path, std::string& text, std::string& reason,
                   bool regular_only) override;
    const char* env(const char* name) override;
    AuxDevice& open_device(const DeviceChoice& choice) override;
    MonotonicClock& exchange_clock() override;
    EventFiles& files() override { return files_; }
    void hold_stop_signals(bool hold) override;
    std::string backup_folder(const std::string& name, std::string& error) override;
    std::optional<int> run_in_daemon(const std::string& command,
                                     const std::vector<std::string>& args, Tool& tool) override {
        if (!options_.daemon) return std::nullopt;
        return options_.daemon(command, args, tool);
    }

  private:
    // Waits a turn for a line or state file another program holds: false once --wait is spent.
    bool wait_turn(const DeviceChoice& choice, double& waited);

    PosixHostOptions options_;
    std::unique_ptr<Pause> own_pause_;
    std::unique_ptr<posix::SimHost> sim_;
    std::unique_ptr<posix::SerialLine> line_;
    posix::DiskFiles files_;
    bool catching_ = false;
};

} // namespace halvo::tool
