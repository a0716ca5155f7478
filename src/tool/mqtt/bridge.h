// The Home Assistant bridge: the units (aliases with a kind) as a `light` or a `switch`, the
// interface as three sensors, the keeper's record as four more (the next timer event, the last
// recovery, the schedule in force, the states file), two buttons (set the clock, apply the
// schedule again) and each scene of the config as a `scene`, all announced by discovery and kept
// available while both the broker and the line are there. It plugs into the daemon through two
// small interfaces: the daemon tells the bridge what happened (a unit's state changed, a
// front-panel key, the line's availability, the interface's state), and the bridge asks the daemon
// for places in its one command queue. The units' states are the daemon's: the bridge keeps none of
// its own, and publishes the daemon's table as it stands.
//
// Which entities were announced is kept in a small file (one `<component> <unique_id>` a line),
// so that a unit whose alias (or a scene that) left the config file loses its entity (an empty
// retained config) at the next start. The file is replaced only once the broker has acknowledged
// every config of the announcement (the empty ones included): a stop before that leaves the old
// list, and the next start removes the entities again. The file is read and written through the
// host's functions in the options. Single-threaded: call everything from one thread; service() does
// the network work. The time is passed in, in milliseconds of the daemon's clock
// (serve::Clock::monotonic_ms()).
#pragma once

#include "tool/mqtt/connection.h"
#include "tool/mqtt/entities.h"
#include "tool/mqtt/policy.h"
#include "tool/serve/broker_state.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvo::mqtt {

// What the bridge needs of the daemon.
class BridgeDaemon {
  public:
    virtual ~BridgeDaemon() = default;
    // A `set` waits in the bridge: give it a place at the end of the one queue, and when its
    // turn comes call Bridge::take_command() for it.
    virtual void command_waiting() = 0;
    // One line for the journal. Never holds a secret.
    virtual void log(std::string_view line) = 0;
    // The daemon's unit states, which the bridge shows.
    virtual const serve::StateTable& states() const = 0;
    // A scene of the config pressed in Home Assistant (its name, one of BridgeOptions::scenes),
    // or one of the buttons (PRESS_SET_CLOCK, PRESS_APPLY): into the one queue.
    virtual void scene_pressed(const std::string& scene) = 0;
    virtual void button_pressed(std::string_view press) = 0;
};

struct BridgeOptions {
    ConnectionOptions connection; // its will is set by the bridge
    Topics topics;
    std::vector<Unit> units;
    std::vector<std::string> scenes; // the config's, by name: each a `scene` entity
    // The page's address when the daemon serves it (the device block's configuration_url),
    // asked at each announcement; unset or empty: none.
    std::function<std::string()> page_url;
    std::string announced_file; // empty: none kept (removed aliases keep their entities)
    // Reads a file whole; false with the reason, `missing` set when there is no such file (the
    // host's read). Unset: nothing was announced before.
    std::function<bool(const std::string& path, std::string& text, bool& missing,
                       std::string& error)>
        read_file;
    // Replaces a file whole, or fails leaving the old one (the host's one atomic replace).
    std::function<bool(const std::string& path, std::string_view text, std::string& error)>
        replace_file;
};

class Bridge : private ConnectionEvents {
  public:
    // `library`: libmosquitto, loaded; it outlives the bridge.
    Bridge(BridgeOptions options, BridgeDaemon& daemon, const MosquittoFunctions& library);

    // Checks the units and the topics and sets the connection up. False with why in `error`
    // (a unit name that cannot be a topic, two aliases for one unit, an unreadable CA file).
    bool start(std::string& error);
    // The network: waits up to `timeout_ms`, handles what arrived, reconnects when due.
    void service(std::int64_t now_ms, int timeout_ms);
    // An orderly stop: `offline`, then disconnect.
    void stop();
    bool connected() const { return connection_.connected(); }
    // The broker's connection as it stands, for the daemon's other parts to show.
    serve::BrokerState broker_state() const {
        return {connection_.where(), connected(), connected() ? "" : connection_.trouble()};
    }
    // Connected, subscribed, and all published so far acknowledged by the broker.
    bool settled() const { return connection_.settled(); }
    std::int64_t next_attempt_ms() const { return connection_.next_attempt_ms(); }
    // `set` commands waiting in the outbox.
    std::size_t waiting() const { return outbox_.waiting(); }
    // For the daemon's poll loop: see Connection.
    int socket() const { return connection_.socket(); }
    bool wants_write() const { return connection_.wants_write(); }
    int due_in_ms(std::int64_t now_ms) const { return connection_.due_in_ms(now_ms); }

    // From the daemon. A unit's state changed in the daemon's table (a direct command's report,
    // a timer event's, a front-panel key's): published when the unit has an alias.
    void unit_changed(const serve::StateChange& change);
    // A report of a key on the interface's front panel: each unit it names fires its device
    // trigger, announced first when the key was not announced yet (the aliased units' on and
    // off keys, and a lamp's dim, are announced at the start).
    void panel_report(HOUSECODE housecode, UnitSet units, std::uint8_t function);
    // The line lent to the menu program or down (false), and back (true).
    void line_available(bool available);
    void interface_state(const InterfaceState& state);
    // The keeper's record (the next timer event, the last recovery, the schedule in force, the
    // states file): published, retained, when it changed.
    void keeper_state(const KeeperState& state);
    // The command whose place in the queue has come; none when it was older than 60 s (then
    // dropped and logged) or nothing waits.
    std::optional<UnitCommand> take_command(std::int64_t now_ms);

  private:
    void broker_connected() override;
    void broker_lost() override;
    void broker_message(std::string_view topic, std::string_view payload) override;
    void broker_acknowledged(int id) override;
    void log(std::string_view line) override { daemon_.log(line); }

    void publish_all();
    void publish_state(std::size_t unit);
    void publish_availability();
    std::set<std::pair<std::string, std::string>> announced_now() const;
    std::set<std::pair<std::string, std::string>> read_announced();
    void write_announced();

    BridgeOptions options_;
    BridgeDaemon& daemon_;
    Connection connection_;
    std::map<std::string, std::size_t> by_set_topic_;
    // Per unit: the level shown last, for a dim whose level the daemon does not know.
    std::vector<std::optional<int>> shown_level_;
    std::optional<InterfaceState> interface_;
    std::optional<KeeperState> keeper_;
    std::set<std::pair<std::string, std::string>> removed_; // announced before, gone now
    bool announced_written_ = false;
    std::set<PanelKey> triggers_; // announced as device triggers
    std::set<int> announcing_;    // the configs' publishes the broker has yet to acknowledge
    bool line_available_ = true;
    CommandOutbox outbox_;
    std::int64_t now_ms_ = 0;
};

} // namespace halvo::mqtt
