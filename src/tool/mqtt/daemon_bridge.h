// The bridge inside `cp290 serve`: the daemon's unit states become the entities' retained
// states, the line's availability the bridge's, the daemon's reckoning of the interface (its
// clock against the host's, the events in use, lent or down) the interface's sensors; and each
// `set` takes a deferred place in the daemon's one queue, so that what runs is decided when its
// turn comes (only the last of a slider's brightness changes, nothing older than 60 s). The
// daemon's status (Daemon::status()) is the keeper's record; a scene's press queues `scene NAME`,
// the clock's button `setclock` (the host's time; "nothing set" when the daemon keeps the clock
// itself), and the schedule's button has the kept file read and applied again by the keeper in
// its turn, as SIGHUP does.
//
// The daemon's loop watches socket() (for writing too while wants_write()), sleeps at most
// due_in_ms(), and calls service() after every wait. All on the daemon's thread; time is the
// daemon's clock. The daemon may hold deferred places that call back into this object: stop and
// drop the daemon's queue before destroying it.
#pragma once

#include "tool/mqtt/bridge.h"
#include "tool/serve/daemon.h"
#include "tool/serve/request.h"

#include <functional>
#include <string>
#include <variant>

namespace halvo::mqtt {

// The host's local time as minutes since Monday 00:00, with the seconds as a fraction.
using HostWeekMinute = std::function<double()>;

class DaemonBridge : private BridgeDaemon {
  public:
    using Log = std::function<void(const std::string&)>;

    DaemonBridge(BridgeOptions options, serve::Daemon& daemon, serve::Clock& clock,
                 HostWeekMinute host_minute, Log log, const MosquittoFunctions& library);

    // Checks the units and sets the connection up (see Bridge::start); the bridge shows the
    // daemon's states as they are and follows their changes from now on.
    bool start(std::string& error);
    int socket() const { return bridge_.socket(); }
    bool wants_write() const { return bridge_.wants_write(); }
    int due_in_ms();
    // The network work (waiting at most `timeout_ms`; the daemon's loop has waited already and
    // passes 0), then the sensors brought up to date.
    void service(int timeout_ms = 0);
    void stop() { bridge_.stop(); }

    Bridge& bridge() { return bridge_; }
    // Put before each command's arguments: the global options that name the daemon's line
    // (`--sim`, `--device PATH`) as a client's command would carry them.
    void global_options(std::vector<std::string> options) { global_options_ = std::move(options); }
    // The sensors as they are now.
    InterfaceState interface_now();
    // The keeper's record as it is now, from the daemon's status (Daemon::status()).
    KeeperState keeper_now();

  private:
    void command_waiting() override;
    void log(std::string_view line) override { log_(std::string(line)); }
    const serve::StateTable& states() const override { return daemon_.states(); }
    void scene_pressed(const std::string& scene) override;
    void button_pressed(std::string_view press) override;
    // A command of a press into the one queue, its failure logged.
    // A press of Home Assistant's: the scene started, the clock set.
    using Press = std::variant<serve::SetClock, serve::StartScene>;
    void submit_press(Press press);
    bool line_usable() const;
    void line_back();

    serve::Daemon& daemon_;
    serve::Clock& clock_;
    HostWeekMinute host_minute_;
    Log log_;
    Bridge bridge_;
    bool clock_known_ = false; // the line has been open once: the reckoning means something
    int clock_offset_ = 0;
    std::vector<std::string> global_options_;
    int owed_ = 0; // places in the daemon's queue the outbox's commands wait for
};

// A command as the daemon's typed request: `on A3`, `off A3`, `dim A3 7`.
serve::UnitCommand REQUEST_OF(const UnitCommand& command);

// The timer event of `table` the interface runs next by its clock, `device_minute` (the minute
// of its week, with the seconds as a fraction) at the instant `unix`: at the first start of a
// minute of one of its days after now (an event of this very minute has run: it comes next
// week), the lowest slot first among events of one minute. Its time at the host's offset.
std::optional<NextEvent> NEXT_EVENT(const EventTable& table, double device_minute,
                                    std::int64_t unix, serve::Clock& clock);

} // namespace halvo::mqtt
