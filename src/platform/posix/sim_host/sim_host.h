// The simulated CP-290 served on a pseudo-terminal: the device model answers on the pty's master
// side, in a thread of its own, in real time, while the program (or any raw-tty client) opens the
// slave side as it would a serial adapter. Used by `cp290-sim` and as `halvo`'s built-in device.
#pragma once

#include "platform/ports.h"
#include "sim/simulated_cp290.h"

#include <memory>
#include <string>

namespace halvo::posix {

struct SimHostOptions {
    std::string state_file;           // the device's memory; empty: a device fresh from the box
    bool make_directories = false;    // make the state file's missing folders, private to the user
    std::string link_path;            // also make a symbolic link to the slave here; empty: none
    bool paced = true;                // 600 baud, a byte every 1/60 s; false: unpaced
    TextOutput* log = nullptr;        // one timestamped line per command and power-line action
    long self_test_delay_ms = 12'000; // before the self-test's first reply byte
    long power_line_ms = 1'000;       // a direct command's transmission, before its report
    bool battery = false;             // a power cut keeps the memory (else it is lost)
};

// Its default state file: default_sim_state() (files/state_paths.h).

class SimHost {
  public:
    SimHost();
    ~SimHost(); // stops the thread and saves the state
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // Opens the pty and starts serving. False with the reason in `error`, also when the state
    // file's folder cannot be written (found here, not at the first save) and when another
    // program holds the state file: it is locked while this host runs, beside it in FILE.lock,
    // which names this process as the holder; state_busy() then says so.
    // The serving thread blocks SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT and SIGWINCH, so that
    // the program's own handlers run on its other threads.
    bool start(const SimHostOptions& options, std::string& error);
    // The slave side's path, e.g. /dev/pts/7, once started.
    const std::string& device_path() const;
    // Stops serving and saves the state. Idempotent.
    void stop();
    // Whether the last start failed only because another program holds the state file.
    bool state_busy() const;
    // Who holds it then, as its lock file names it: "PID 1234 (halvo)", or "another program".
    const std::string& state_holder() const;
    // True between a successful start and stop.
    bool running() const;
    // A front-panel key, from any thread: the device acts on it in its own thread at once.
    void press(const sim::PanelPress& key);
    // A control line's action (sim::parse_control), from any thread, likewise.
    void control(const sim::ControlAction& action);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace halvo::posix
