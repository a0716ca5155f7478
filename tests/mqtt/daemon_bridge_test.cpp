// The bridge inside the daemon, end to end: a real mosquitto broker and a real MQTT client as
// Home Assistant on one side, the daemon owning the in-process simulated CP-290 on the test
// clock on the other.
#include "broker.h"

#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/files/text_file.h"

#include "serve/sim_clock.h"
#include "support/simulated_aux.h"
#include "tool/client/client.h"
#include "tool/client/units.h"
#include "tool/mqtt/daemon_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <random>

namespace halvo::mqtt {
namespace {

using nlohmann::json;
using test::Broker;
using test::Client;
using test::Received;

using halvo::test::SimClock;

// on|off UNITS, dim UNITS LEVEL: direct commands through the typed client.
serve::Outcome direct(const std::vector<std::string>& argv, const serve::LineFor& line) {
    // Opens a client on the line for this one command. Words other than on and off are taken as
    // dim, which needs a third argument; `at` throws when an argument is missing.
    tool::Client client(line());
    const auto targets = tool::PARSE_UNITS(argv.at(1), nullptr);
    const std::uint8_t function = argv[0] == "on"    ? FUNCTION_ON
                                  : argv[0] == "off" ? FUNCTION_OFF
                                                     : FUNCTION_DIM;
    const int level = function == FUNCTION_DIM ? tool::PARSE_LEVEL(argv.at(2)) : 0;
    for (const tool::Target& t : targets) client.direct(t.housecode, t.units, function, level);
    return serve::Outcome{0, "", ""};
}

// The two aliases that the topics and frames below refer to: porch is a lamp at A3, fan an
// appliance at B2.
const Unit porch{"porch", A, 3, Kind::LAMP};
const Unit fan{"fan", B, 2, Kind::APPLIANCE};

// A direct command's frame as the device receives it.
std::vector<std::uint8_t> frame(std::uint8_t level_function, std::uint8_t housecode,
                                std::uint8_t units_9_16, std::uint8_t units_1_8) {
    // Sixteen 0xFF bytes, 0x01, the four arguments and their sum modulo 256, 22 bytes in all. For
    // the fan's ON, 0x02 + 0xE0 + 0x00 + 0x40 is 0x122, so the last byte is 0x22. In the unit
    // byte, unit 1 is the top bit: unit 2 is 0x40 and unit 3 is 0x20.
    std::vector<std::uint8_t> f(16, 0xFF);
    f.push_back(0x01);
    for (std::uint8_t b : {level_function, housecode, units_9_16, units_1_8}) f.push_back(b);
    f.push_back(static_cast<std::uint8_t>(level_function + housecode + units_9_16 + units_1_8));
    return f;
}

class DaemonBridgeTest : public ::testing::Test {
  protected:
    Broker broker;
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false}};
    SimClock clock{aux};
    std::vector<std::string> log;
    std::vector<std::vector<std::string>> others; // the commands but on, off and dim, as run
    serve::Daemon daemon{aux, clock,
                         [this](const std::vector<std::string>& argv, const serve::LineFor& line) {
                             if (argv[0] == "on" || argv[0] == "off" || argv[0] == "dim")
                                 return direct(argv, line);
                             others.push_back(argv);
                             return serve::Outcome{0, argv[0] + " done\n", ""};
                         },
                         [this](const std::string& l) { log.push_back(l); }};
    std::function<void(BridgeOptions&)> adjust; // the bridge's options as a test wants them
    // The host's clock runs 7 minutes ahead of the device's.
    double host_ahead = 7;
    std::string state_dir = std::filesystem::temp_directory_path() /
                            ("halvo-daemon-bridge-" + std::to_string(::getpid()));
    std::unique_ptr<DaemonBridge> bridge;

    ~DaemonBridgeTest() override {
        // Stops the bridge while the daemon and the broker still exist. It is null in a test that
        // never called start().
        if (bridge) bridge->stop();
        std::filesystem::remove_all(state_dir);
    }

    // Starts the daemon and the bridge; `settle`: and pumps until the bridge has announced all.
    void start(bool settle = true, const std::string& host = "127.0.0.1",
               HostResolver resolve = {}) {
        daemon.start();
        BridgeOptions o;
        o.connection.address = {host, broker.port(), false};
        o.connection.resolve = std::move(resolve);
        o.units = {porch, fan};
        o.announced_file = state_dir + "/mqtt-announced";
        o.replace_file = posix::replace_text_file;
        o.read_file = posix::read_text_file;
        if (adjust) adjust(o);
        bridge = std::make_unique<DaemonBridge>(
            std::move(o), daemon, clock,
            [this] { return static_cast<double>(aux.now()) / 60e3 + host_ahead; },
            [this](const std::string& l) { log.push_back(l); }, test::loaded_library());
        std::string error;
        ASSERT_TRUE(bridge->start(error)) << error;
        if (settle) pump([&] { return bridge->bridge().settled(); });
    }
    std::string all_log() const {
        std::string all;
        for (const auto& l : log) all += l + "\n";
        return all;
    }
    // The daemon's loop, in short real waits for the broker: the bridge's network, then the
    // daemon's turns, until `done` holds.
    void pump(const std::function<bool()>& done, bool turns = true) {
        for (int i = 0; i < 500 && !done(); ++i) {
            bridge->service(10);
            while (turns && daemon.queued() > 0) daemon.turn(0);
            if (turns && daemon.available()) daemon.turn(0);
        }
        ASSERT_TRUE(done()) << all_log();
    }
    Received pumped(Client& client, const std::function<bool(const Received&)>& match) {
        Received found;
        bool seen = false;
        pump([&] {
            for (const auto& r : client.received())
                if (match(r)) found = r, seen = true;
            return seen;
        });
        return found;
    }
    static std::function<bool(const Received&)> on(std::string topic, std::string payload) {
        return [=](const Received& r) { return r.topic == topic && r.payload == payload; };
    }
    std::vector<std::uint8_t> written_since(std::size_t from) const {
        return {aux.written().begin() + static_cast<long>(from), aux.written().end()};
    }
};

// A name server that answers only when the test lets it: the broker's name is looked up on the
// connection's own thread for as long as the test holds it (a safety limit of 20 s, then "no
// answer"). Shared with that thread, which may outlive the test's scope.
struct HeldLookup {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> asked; // the names, as the lookups began

    static HostResolver resolver(const std::shared_ptr<HeldLookup>& held) {
        return [held](const std::string& host, int) {
            std::unique_lock lock(held->mutex);
            held->asked.push_back(host);
            held->changed.notify_all();
            if (!held->changed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return held->released; }))
                return HostAddresses{{}, "no answer"};
            return HostAddresses{{"127.0.0.1"}, ""};
        };
    }
    void release() {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::vector<std::string> names() {
        const std::lock_guard lock(mutex);
        return asked;
    }
};

// The broker's name takes seconds to look up. Meanwhile the daemon's loop goes on: every
// service() of the bridge returns within its wait, the interface's reports become unit states
// and a queued command runs; once the name is found the bridge connects and shows those states.
TEST_F(DaemonBridgeTest, ASlowNameLookupNeverHoldsTheDaemonsLoop) {
    const auto held = std::make_shared<HeldLookup>();
    struct Release {
        std::shared_ptr<HeldLookup> held;
        ~Release() { held->release(); } // however the test ends
    } release{held};
    start(false, "broker.test", HeldLookup::resolver(held));
    std::string error;
    aux.device().press(*sim::parse_press("press B2 on", error));
    bool ran = false;
    daemon.submit({"on", "A3"}, 0, [&](const serve::Outcome&) { ran = true; });
    using std::chrono::steady_clock;
    steady_clock::duration slowest{};
    const auto fan_on = [&] {
        const auto& fan_state = daemon.states().get(B, 2);
        return fan_state && fan_state->level == serve::Level::ON;
    };
    for (int i = 0; i < 200 && !(fan_on() && ran && !held->names().empty()); ++i) {
        const auto before = steady_clock::now();
        bridge->service(10);
        slowest = std::max(slowest, steady_clock::now() - before);
        while (daemon.queued() > 0) daemon.turn(0);
        if (daemon.available()) daemon.turn(0);
    }
    EXPECT_TRUE(fan_on()) << all_log();
    EXPECT_TRUE(ran && aux.device().module('A', 3).on) << all_log();
    EXPECT_EQ(held->names(), std::vector<std::string>{"broker.test"}); // one lookup, still held
    EXPECT_FALSE(bridge->bridge().connected());
    EXPECT_EQ(bridge->socket(), -1); // nothing for the loop to watch yet
    // Each call waited 10 ms at most for the lookup; a call that looked the name up itself
    // would have waited the 20 s of the held lookup.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count(), 2000);

    held->release();
    pump([&] { return bridge->bridge().settled(); });
    EXPECT_NE(
        all_log().find("mqtt: connected to mqtt://broker.test:" + std::to_string(broker.port())),
        std::string::npos)
        << all_log();
    Client ha(broker.port());
    ha.subscribe("halvo/+/state");
    pumped(ha, on("halvo/fan/state", "ON"));
    EXPECT_EQ(
        json::parse(pumped(ha, [](const Received& r) { return r.topic == "halvo/porch/state"; })
                        .payload)["state"],
        "ON");
}

TEST_F(DaemonBridgeTest, SetBecomesTheExactFrameAndItsReportTheRetainedState) {
    start();
    // The pattern's `+` also matches the bridge's own halvo/bridge/state, so the wait below
    // filters by topic.
    Client ha(broker.port());
    ha.subscribe("halvo/+/state");
    const std::size_t before = aux.written().size();
    ha.publish("halvo/porch/set", R"({"state":"ON","brightness":9})");
    pump([&] { return aux.device().module('A', 3).on; });
    // Brightness 9 of 16 is level 7: dim (5) at level 7, housecode A, unit 3.
    EXPECT_EQ(written_since(before), frame(0x75, 0x60, 0x00, 0x20));
    EXPECT_EQ(aux.device().module('A', 3).level, 7);
    const Received state =
        pumped(ha, [](const Received& r) { return r.topic == "halvo/porch/state"; });
    EXPECT_EQ(json::parse(state.payload),
              json::parse(R"({"state":"ON","brightness":9,"color_mode":"brightness"})"));
    // A broker sets the retain flag on what it delivers because of a new subscription, not on live
    // messages. It takes a client that subscribes after the state was published to show that the
    // state was kept.
    Client later(broker.port());
    later.subscribe("halvo/porch/state");
    EXPECT_TRUE(
        pumped(later, [](const Received& r) { return r.topic == "halvo/porch/state"; }).retained);
}

TEST_F(DaemonBridgeTest, QuickBrightnessChangesSendOnlyTheLast) {
    start();
    Client ha(broker.port());
    const std::size_t before = aux.written().size();
    for (int brightness : {4, 8, 12, 15})
        ha.publish("halvo/porch/set",
                   R"({"state":"ON","brightness":)" + std::to_string(brightness) + "}");
    // Published last on the same connection, so once it is queued the four porch sets before it
    // have arrived as well.
    ha.publish("halvo/fan/set", "ON");
    // The daemon is busy meanwhile: everything arrives before the first turn.
    pump([&] { return daemon.queued() == 2; }, false);
    // From here the daemon takes turns. The fan is second in the queue, so when it is on the
    // porch's command has been written too.
    pump([&] { return aux.device().module('B', 2).on; });
    std::vector<std::uint8_t> expected = frame(0x15, 0x60, 0x00, 0x20); // level 1: brightness 15
    const auto fan_on = frame(0x02, 0xE0, 0x00, 0x40);
    expected.insert(expected.end(), fan_on.begin(), fan_on.end());
    // Comparing all bytes since `before` shows both that brightness 4, 8 and 12 sent nothing and
    // that the porch went before the fan.
    EXPECT_EQ(written_since(before), expected);
}

// As `cp290 serve` runs it: one look at the broker, then one turn of the daemon. Seven sets that
// reached the bridge while the line was busy are one dim command, not one a turn.
TEST_F(DaemonBridgeTest, ABurstOfBrightnessSetsSendsOnlyTheLast) {
    start();
    Client ha(broker.port());
    Client witness(broker.port());
    // Subscribed before the sets are published, so it sees all of them. It collects messages in
    // its own thread and can be waited on without moving the bridge.
    witness.subscribe("halvo/porch/set");
    const std::size_t before = aux.written().size();
    for (int brightness = 2; brightness <= 14; brightness += 2)
        ha.publish("halvo/porch/set",
                   R"({"state":"ON","brightness":)" + std::to_string(brightness) + "}");
    // The broker has passed all seven on before the loop looks.
    witness.wait_for([](const Received& r) { return r.payload.find("14") != std::string::npos; });
    // The witness shows that the broker has passed the sets on; the poll shows that data has
    // reached the bridge's own socket. Without it, the first service(0) could find nothing to
    // read.
    pollfd waiting{bridge->socket(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    // One service and one turn a round, without the queue draining that pump() does. If each set
    // became a command, brightness 2 would go out first as level 14, and the extra frames would
    // fail the comparison below.
    for (int i = 0; i < 100 && aux.device().module('A', 3).level != 2; ++i) {
        bridge->service(0);
        daemon.turn(0);
    }
    EXPECT_EQ(written_since(before), frame(0x25, 0x60, 0x00, 0x20)); // brightness 14: level 2
}

TEST_F(DaemonBridgeTest, FrontPanelPressBecomesARetainedState) {
    start();
    Client ha(broker.port());
    ha.subscribe("halvo/fan/state");
    std::string error;
    aux.device().press(*sim::parse_press("press B2 on", error));
    const Received state = pumped(ha, on("halvo/fan/state", "ON"));
    EXPECT_NE(all_log().find("interface-panel: B2 on"), std::string::npos) << all_log();
    // A group key: B1-4 includes B2, so the fan has to follow although its unit was not pressed
    // alone.
    aux.device().press(*sim::parse_press("press B1-4 off", error));
    pumped(ha, on("halvo/fan/state", "OFF"));
    Client later(broker.port());
    later.subscribe("halvo/fan/state");
    // Only the latest retained message is kept for a topic, so a newcomer gets OFF and not the
    // earlier ON.
    const Received retained = pumped(later, on("halvo/fan/state", "OFF"));
    EXPECT_TRUE(retained.retained);
}

TEST_F(DaemonBridgeTest, FrontPanelKeysAreDeviceTriggers) {
    start();
    Client ha(broker.port());
    ha.subscribe("homeassistant/device_automation/#");
    ha.subscribe("halvo/bridge/panel");
    ha.subscribe("halvo/fan/state");
    // Matches by topic alone, for announcements whose payload is examined afterwards.
    const auto any_on = [](std::string topic) {
        return [=](const Received& r) { return r.topic == topic; };
    };
    // Counts exact repeats among the messages kept so far. The state topic cannot stand in for
    // this, as the same press twice has to count as two.
    const auto presses = [&](const std::string& payload) {
        int n = 0;
        for (const Received& r : ha.received())
            n += r.topic == "halvo/bridge/panel" && r.payload == payload;
        return n;
    };
    // An aliased unit's keys are announced at the start, retained.
    const Received config =
        pumped(ha, any_on("homeassistant/device_automation/halvo_panel_B2_on/config"));
    // The client subscribed after start() had announced the keys, so what it gets is the broker's
    // stored copy.
    EXPECT_TRUE(config.retained);
    const json trigger = json::parse(config.payload);
    EXPECT_EQ(trigger["automation_type"], "trigger");
    EXPECT_EQ(trigger["topic"], "halvo/bridge/panel");
    EXPECT_EQ(trigger["payload"], "B2 on");
    EXPECT_EQ(trigger["subtype"], "B2 on");
    EXPECT_EQ(trigger["type"], "button_short_press");
    EXPECT_EQ(trigger["device"]["identifiers"], json::array({"halvo_cp290"}));
    // The porch is a lamp, and its dim key is announced as well.
    pumped(ha, any_on("homeassistant/device_automation/halvo_panel_A3_dim/config"));

    // Each press fires it, also when the state does not change; never retained.
    std::string error;
    aux.device().press(*sim::parse_press("press B2 on", error));
    // Waiting for the state between the presses makes sure that the second one finds the fan
    // already on.
    pumped(ha, on("halvo/fan/state", "ON"));
    aux.device().press(*sim::parse_press("press B2 on", error));
    pump([&] { return presses("B2 on") == 2; });
    for (const Received& r : ha.received())
        EXPECT_FALSE(r.topic == "halvo/bridge/panel" && r.retained);

    // A key of a unit without an alias is announced at its first press; a group key fires each.
    aux.device().press(*sim::parse_press("press C5-6 off", error));
    EXPECT_EQ(
        json::parse(pumped(ha, any_on("homeassistant/device_automation/halvo_panel_C6_off/config"))
                        .payload)["payload"],
        "C6 off");
    // One press of the group gives one message for each unit in it, C5 and C6.
    pump([&] { return presses("C5 off") == 1 && presses("C6 off") == 1; });

    // A command's own report is no key.
    ha.publish("halvo/fan/set", "OFF");
    pumped(ha, on("halvo/fan/state", "OFF"));
    // The state has changed to OFF by now, so the report was processed; it was published as a
    // state and not as a key.
    EXPECT_EQ(presses("B2 off"), 0);
}

// Two interfaces in one house, each with its daemon on its own simulated line and its bridge
// named, through one broker: the same alias on both is two entities, and nothing crosses.
struct NamedInterface {
    sim::SimulatedAux aux{sim::Cp290Options{.paced = false}};
    SimClock clock{aux};
    std::vector<std::string> log;
    serve::Daemon daemon{aux, clock, direct, [this](const std::string& l) { log.push_back(l); }};
    std::unique_ptr<DaemonBridge> bridge;

    // Does not wait for the bridge to settle, because the test steps both interfaces in turn.
    // Failure is thrown, as a gtest ASSERT cannot be used in a constructor.
    NamedInterface(const std::string& name, int port, const std::string& state_dir) {
        daemon.start();
        BridgeOptions o;
        o.connection.address = {"127.0.0.1", port, false};
        o.topics = NAMED_TOPICS(name);
        o.units = {porch, fan};
        // The name is part of the file name, so the two bridges, which share a directory, keep
        // separate records of what they announced.
        o.announced_file = state_dir + "/mqtt-announced-" + name;
        o.replace_file = posix::replace_text_file;
        o.read_file = posix::read_text_file;
        bridge = std::make_unique<DaemonBridge>(
            std::move(o), daemon, clock, [this] { return static_cast<double>(aux.now()) / 60e3; },
            [this](const std::string& l) { log.push_back(l); }, test::loaded_library());
        std::string error;
        if (!bridge->start(error)) throw std::runtime_error(error);
    }
    // Runs only after the constructor has completed, so the bridge is set here.
    ~NamedInterface() { bridge->stop(); }
    // One round of what pump() does in the fixture: the network, then the queue until it is empty,
    // then a turn when the daemon has something available.
    void step() {
        bridge->service(5);
        while (daemon.queued() > 0) daemon.turn(0);
        if (daemon.available()) daemon.turn(0);
    }
};

TEST(SeveralInterfaces, DiscoverySetsAndStatesNeverCross) {
    // Declared before the interfaces and the client, so it is destroyed after they have
    // disconnected.
    Broker broker;
    const std::string state_dir = std::filesystem::temp_directory_path() /
                                  ("halvo-two-interfaces-" + std::to_string(::getpid()));
    NamedInterface up("upstairs", broker.port(), state_dir);
    NamedInterface down("downstairs", broker.port(), state_dir);
    Client ha(broker.port());
    ha.subscribe("homeassistant/#");
    ha.subscribe("halvo/#");
    // Steps both interfaces in every round, whichever of them the message should come from, so a
    // message sent by the wrong one would turn up as well. Returns the first match since the
    // client subscribed.
    const auto wait = [&](const std::function<bool(const Received&)>& match) {
        for (int i = 0; i < 500; ++i) {
            up.step();
            down.step();
            for (const Received& r : ha.received())
                if (match(r)) return r;
        }
        throw std::runtime_error("the expected message did not arrive");
    };
    const auto on = [](std::string topic, std::string payload) {
        return [=](const Received& r) { return r.topic == topic && r.payload == payload; };
    };
    const auto config_of = [&](const std::string& topic) {
        return json::parse(wait([=](const Received& r) { return r.topic == topic; }).payload);
    };

    // Everything is checked for both names with the same aliases, so a topic or id that lacked the
    // name would not be found.
    for (const std::string name : {"upstairs", "downstairs"}) {
        SCOPED_TRACE(name);
        const json light = config_of("homeassistant/light/halvo_" + name + "_A3/config");
        EXPECT_EQ(light["unique_id"], "halvo_" + name + "_A3");
        EXPECT_EQ(light["command_topic"], "halvo/" + name + "/porch/set");
        EXPECT_EQ(light["availability_topic"], "halvo/" + name + "/bridge/state");
        EXPECT_EQ(light["device"]["identifiers"], json::array({"halvo_cp290_" + name}));
        EXPECT_EQ(config_of("homeassistant/sensor/halvo_" + name + "_status/config")["device"],
                  light["device"]);
        EXPECT_EQ(config_of("homeassistant/device_automation/halvo_" + name +
                            "_panel_B2_on/config")["topic"],
                  "halvo/" + name + "/bridge/panel");
        wait(on("halvo/" + name + "/bridge/state", "online"));
    }

    ha.publish("halvo/upstairs/porch/set", R"({"state":"ON"})");
    wait([](const Received& r) {
        // The topic is compared first because other topics carry plain text such as "online", on
        // which json::parse would throw.
        return r.topic == "halvo/upstairs/porch/state" && json::parse(r.payload)["state"] == "ON";
    });
    std::string error;
    // Pressed on the downstairs line only. The state and the key must appear under that name, and
    // the loop at the end checks that upstairs published neither.
    down.aux.device().press(*sim::parse_press("press B2 on", error));
    wait(on("halvo/downstairs/fan/state", "ON"));
    wait(on("halvo/downstairs/bridge/panel", "B2 on"));
    ha.publish("halvo/downstairs/fan/set", "OFF");
    wait(on("halvo/downstairs/fan/state", "OFF"));

    // The devices are asked directly, so a command that reached the wrong line would show even if
    // no message told of it.
    EXPECT_TRUE(up.aux.device().module('A', 3).on);
    EXPECT_FALSE(down.aux.device().module('A', 3).on);
    EXPECT_FALSE(up.aux.device().module('B', 2).on);
    // Goes through all that was received, including messages no wait above looked for. A topic
    // without an interface name, such as halvo/bridge/state, fails here.
    for (const Received& r : ha.received()) {
        EXPECT_TRUE(r.topic.starts_with("homeassistant/") ||
                    r.topic.starts_with("halvo/upstairs/") ||
                    r.topic.starts_with("halvo/downstairs/"))
            << r.topic;
        EXPECT_NE(r.topic, "halvo/downstairs/porch/state") << r.payload; // never reported
        EXPECT_NE(r.topic, "halvo/upstairs/fan/state") << r.payload;
        EXPECT_NE(r.topic, "halvo/upstairs/bridge/panel") << r.payload;
        // In MQTT an empty retained payload deletes a topic's stored message. It holds no JSON, so
        // it is left out of the parsing.
        if (r.topic.starts_with("homeassistant/") && !r.payload.empty()) {
            const bool upstairs = r.topic.find("halvo_upstairs_") != std::string::npos;
            EXPECT_TRUE(upstairs || r.topic.find("halvo_downstairs_") != std::string::npos)
                << r.topic;
            EXPECT_EQ(json::parse(r.payload)["device"]["identifiers"][0],
                      upstairs ? "halvo_cp290_upstairs" : "halvo_cp290_downstairs")
                << r.topic;
        }
    }
    std::filesystem::remove_all(state_dir);
}

TEST_F(DaemonBridgeTest, LineLentIsOfflineAndCommandsWaitForItButNeverRunLate) {
    int direct_commands = 0;
    aux.device().on_log(
        [&](const std::string& line) { direct_commands += line == "command 1: direct command"; });
    start();
    Client ha(broker.port());
    ha.subscribe("halvo/#");
    pumped(ha, on("halvo/bridge/state", "online"));
    std::string error;
    ASSERT_TRUE(daemon.lend(error)) << error;
    pumped(ha, on("halvo/bridge/state", "offline"));
    const auto status = [](const char* want) {
        return [=](const Received& r) {
            return r.topic == "halvo/bridge/interface" && json::parse(r.payload)["status"] == want;
        };
    };
    pumped(ha, status("lent"));

    // Given back within the minute: the command runs then.
    ha.publish("halvo/fan/set", "ON");
    pump([&] { return bridge->bridge().waiting() == 1; });
    EXPECT_EQ(direct_commands, 0);
    aux.let_time_pass(50'000);
    ha.clear();
    daemon.take_back();
    while (!daemon.available()) daemon.turn(0); // opened again at the keeper's next step
    pumped(ha, on("halvo/bridge/state", "online"));
    pumped(ha, on("halvo/fan/state", "ON"));
    pumped(ha, status("ok"));
    EXPECT_TRUE(aux.device().module('B', 2).on);
    EXPECT_EQ(direct_commands, 1);

    // Given back later: dropped and logged, never run late; the states are republished.
    ASSERT_TRUE(daemon.lend(error)) << error;
    ha.publish("halvo/porch/set", R"({"state":"ON"})");
    pump([&] { return bridge->bridge().waiting() == 1; });
    aux.let_time_pass(61'000);
    ha.clear();
    daemon.take_back();
    while (!daemon.available()) daemon.turn(0); // opened again at the keeper's next step
    pumped(ha, on("halvo/bridge/state", "online"));
    pumped(ha, on("halvo/fan/state", "ON"));
    pump([&] { return bridge->bridge().waiting() == 0 && daemon.queued() == 0; });
    EXPECT_NE(all_log().find("mqtt: dropped the command for porch: 61 s old"), std::string::npos)
        << all_log();
    EXPECT_FALSE(aux.device().module('A', 3).on);
    EXPECT_EQ(direct_commands, 1);
}

TEST_F(DaemonBridgeTest, InterfaceSensorsFollowTheDaemon) {
    sim::DeviceMemory memory;
    memory.has_data = true;
    // Three used slots, among them the first and one far up, make the events_in_use of 3 expected
    // below.
    for (int slot : {0, 9, 64}) {
        memory.events[static_cast<std::size_t>(slot)].mode = sim::MODE_NORMAL;
        memory.events[static_cast<std::size_t>(slot)].days = 0x7F;
        memory.events[static_cast<std::size_t>(slot)].housecode = 0x60;
        memory.events[static_cast<std::size_t>(slot)].units_1_8 = 0x80;
        memory.events[static_cast<std::size_t>(slot)].level_function = 0x02;
    }
    memory.events[9].hour = 0;
    memory.events[9].minute = 10;
    // These two are set for the hour from 23:00, far from the ten or so minutes that the test
    // covers, so only event 9 fires.
    memory.events[0].hour = memory.events[64].hour = 23;
    // Loaded before start(), so the events are there when the daemon first reads the device.
    aux.device().load(memory);
    aux.let_time_pass(20'000); // the device's clock at 00:00:20 on Monday, the host's at 00:07:20
    start();
    Client ha(broker.port());
    ha.subscribe("halvo/bridge/interface");
    const Received first =
        pumped(ha, [](const Received& r) { return r.topic == "halvo/bridge/interface"; });
    EXPECT_EQ(json::parse(first.payload),
              json::parse(R"({"clock_offset":-7,"events_in_use":3,"status":"ok"})"));
    // The device's clock jumps a minute on: unknown to the daemon until the timer event at 00:10
    // tells it.
    aux.device().let_time_pass(60'000);
    // Together 8:40.5. The device goes from 00:00:20 over the extra minute to 00:10:00.5, just
    // past the event, and the host from 00:07:20 to 00:16:00.5. The difference is now 6 minutes,
    // hence -6.
    aux.let_time_pass(8 * 60'000 + 40'000 + 500);
    // This client subscribed to a single topic, so every payload can be parsed without a check.
    pumped(ha, [](const Received& r) {
        return json::parse(r.payload) ==
               json::parse(R"({"clock_offset":-6,"events_in_use":3,"status":"ok"})");
    });
    for (const Received& r : ha.received()) // nothing between: the offset moved when learned
        EXPECT_TRUE(json::parse(r.payload)["clock_offset"] == -7 ||
                    json::parse(r.payload)["clock_offset"] == -6)
            << r.payload;
    EXPECT_NE(all_log().find("interface-timer: A1 on (event 9)"), std::string::npos) << all_log();
}

// The week of the daemon again, with the bridge on: front-panel keys and commands from Home
// Assistant all week, the broker restarted twice. Every command accepted ran, and at the end the
// retained states are the modules'.
TEST_F(DaemonBridgeTest, AWeekWithTheBrokerRestartedTwiceLosesNothing) {
    int direct_commands = 0;
    aux.device().on_log(
        [&](const std::string& line) { direct_commands += line == "command 1: direct command"; });
    start();
    auto ha = std::make_unique<Client>(broker.port());
    // A fixed seed, so each run goes through the same week and a failure can be repeated.
    std::mt19937 random(290);
    int accepted = 0, restarts = 0;
    const sim::Millis restart_at[] = {2 * sim::DAY_MS, 5 * sim::DAY_MS};
    while (aux.now() < sim::WEEK_MS) {
        // Steps of 7 to just under 27 s, 17 s on average, which makes about 35,600 rounds for the
        // week.
        aux.let_time_pass(7'000 + static_cast<sim::Millis>(random() % 20'000));
        // The count is tested first because it is also the index: after the second restart there
        // is no third entry to read.
        if (restarts < 2 && aux.now() >= restart_at[restarts]) {
            broker.stop();
            // The bridge must have noticed the loss before the key is pressed; otherwise the press
            // would not fall in the time without a broker.
            pump([&] { return !bridge->bridge().connected(); });
            // While the broker is away the daemon goes on tracking the keys.
            std::string error;
            aux.device().press(*sim::parse_press("press B2 off", error));
            // The same port, but an empty broker: it keeps nothing on disk, so retained states
            // found later were published after this point.
            broker.start();
            aux.let_time_pass(31'000); // past any reconnect delay
            pump([&] { return bridge->bridge().settled(); });
            // The old client is destroyed first and replaced by a fresh connection, so the test
            // does not depend on its reconnecting.
            ha.reset();
            ha = std::make_unique<Client>(broker.port());
            ++restarts;
        }
        // 0 is a set for the porch, 1 one for the fan, and 2 to 5 are keys: B1-4 on, A3 on, B1-4
        // off, A3 off. The rest, 394 of 400, let the round pass quietly.
        const unsigned dice = static_cast<unsigned>(random() % 400);
        if (dice < 2) {
            const bool lamp = dice == 0;
            const std::string payload =
                lamp ? R"({"state":"ON","brightness":)" + std::to_string(random() % 16 + 1) + "}"
                     : (random() % 2 ? "ON" : "OFF");
            const int before = direct_commands;
            ha->publish(lamp ? "halvo/porch/set" : "halvo/fan/set", payload);
            ++accepted;
            // Each command is waited for before the next, so none is merged with a later one, and
            // every accepted set has to produce exactly one direct command.
            pump([&] { return direct_commands == before + 1; });
        } else if (dice < 6) {
            std::string error;
            aux.device().press(*sim::parse_press(
                std::string("press ") + (dice % 2 ? "A3 " : "B1-4 ") + (dice < 4 ? "on" : "off"),
                error));
        }
        // At least one turn a round even when idle, then more until the queue is empty and the
        // device's waiting input has been read. The bridge is served after that, so it can send
        // what the turns brought.
        do daemon.turn(0);
        while (daemon.queued() > 0 || (daemon.available() && aux.input_waiting()));
        bridge->service(0);
    }
    EXPECT_EQ(restarts, 2);
    // Guards against a run that proves little. Two in 400 of some 35,600 rounds are about 178
    // commands, so 50 leaves a wide margin.
    EXPECT_GT(accepted, 50);
    // A new client, so what it receives is what the broker has retained at the end of the week. It
    // is compared with the modules themselves, not with what was last commanded, as keys changed
    // them too.
    Client end(broker.port());
    end.subscribe("halvo/+/state");
    const auto& lamp = aux.device().module('A', 3);
    const json porch_state = json::parse(
        pumped(end, [](const Received& r) { return r.topic == "halvo/porch/state"; }).payload);
    EXPECT_EQ(porch_state["state"], lamp.on ? "ON" : "OFF") << porch_state;
    EXPECT_EQ(pumped(end, [](const Received& r) { return r.topic == "halvo/fan/state"; }).payload,
              aux.device().module('B', 2).on ? "ON" : "OFF");
}

} // namespace
} // namespace halvo::mqtt

namespace halvo::mqtt {
namespace {

// Home Assistant sees more of the daemon: the keeper's record (the next timer event by the
// interface's clock, the last recovery, the schedule in force with the refusal of its file, the
// states file not saved), two buttons and each scene of the config, under a device that links
// to the page; all retained.
TEST_F(DaemonBridgeTest, TheKeeperRecordTellsTheNextEventTheRefusalAndStatesNotSaved) {
    sim::DeviceMemory memory;
    memory.has_data = true;
    const auto event = [&memory](int slot, int hour, int minute, std::uint8_t function) {
        sim::EventRecord& e = memory.events[static_cast<std::size_t>(slot)];
        e.mode = sim::MODE_NORMAL;
        e.days = 0x7F;
        e.hour = static_cast<std::uint8_t>(hour);
        e.minute = static_cast<std::uint8_t>(minute);
        e.housecode = 0x60; // A
        e.units_1_8 = 0xA0; // units 1 and 3
        e.level_function = function;
    };
    event(5, 23, 0, 0x02);
    event(9, 0, 10, 0x75); // dim 7
    event(2, 0, 10, 0x03); // the same minute, a lower slot: it comes first
    aux.device().load(memory);
    aux.let_time_pass(20'000); // the device's clock at 00:00:20 on Monday
    daemon.keep_schedule(serve::ScheduleSource{"week.schedule",
                                               [](std::string& text, std::string&) {
                                                   text = "1 normal Mon-Sun 07:00 A1 on\n"
                                                          "3 normal Mon-Sun 31:00 A1 off\n";
                                                   return true;
                                               },
                                               {},
                                               std::nullopt});
    daemon.on_save([](const std::string&, std::string& error) {
        error = "No space left on device";
        return false;
    });
    adjust = [](BridgeOptions& o) {
        o.scenes = {"evening"};
        o.page_url = [] { return std::string("http://127.0.0.1:8290/"); };
    };
    start();
    std::string error;
    aux.device().press(*sim::parse_press("press B2 on", error)); // a state changed: not saved
    Client ha(broker.port());
    ha.subscribe("homeassistant/#");
    ha.subscribe("halvo/bridge/keeper");
    const Received record = pumped(ha, [](const Received& r) {
        return r.topic == "halvo/bridge/keeper" && json::parse(r.payload)["states"] != "saved";
    });
    const serve::StatusSnapshot status = daemon.status();
    ASSERT_TRUE(status.refusal.has_value());
    // 2025-12-29 09:20:00 UTC was the device's Monday 00:00: its 00:10 is 09:30 UTC.
    json expected = json::parse(R"({"next_event": {"at": "2025-12-29T09:30:00+00:00",
        "units": "A1,3", "function": "off", "slot": 2}, "last_recovery": null,
        "schedule": {"file": "week.schedule", "applied_at": null}})");
    expected["schedule"]["refusal"] = "week.schedule:2:18: " + status.refusal->message;
    expected["states"] = status.states;
    EXPECT_EQ(json::parse(record.payload), expected);
    EXPECT_TRUE(status.states.starts_with("not saved since 2025-12-29T09:2")) << status.states;
    EXPECT_TRUE(status.states.ends_with(": No space left on device")) << status.states;
    Client late(broker.port()); // one that comes later finds it retained
    late.subscribe("halvo/bridge/keeper");
    const Received kept =
        pumped(late, [](const Received& r) { return r.topic == "halvo/bridge/keeper"; });
    EXPECT_TRUE(kept.retained);
    EXPECT_EQ(json::parse(kept.payload), expected);

    for (const char* id :
         {"halvo_next_event", "halvo_last_recovery", "halvo_schedule", "halvo_states"}) {
        const json config =
            json::parse(ha.last_on("homeassistant/sensor/" + std::string(id) + "/config").payload);
        EXPECT_EQ(config["unique_id"], id);
        EXPECT_EQ(config["device"]["configuration_url"], "http://127.0.0.1:8290/");
    }
    for (const char* id : {"halvo_set_clock", "halvo_apply_schedule"})
        EXPECT_EQ(json::parse(ha.last_on("homeassistant/button/" + std::string(id) + "/config")
                                  .payload)["unique_id"],
                  id);
    Topics served;
    served.page_url = "http://127.0.0.1:8290/";
    EXPECT_EQ(json::parse(ha.last_on("homeassistant/scene/halvo_scene_evening/config").payload),
              json::parse(SCENE_CONFIG(served, "evening").payload));
    // The clock offset is a duration.
    EXPECT_EQ(
        json::parse(
            ha.last_on("homeassistant/sensor/halvo_clock_offset/config").payload)["device_class"],
        "duration");
}

// A scene's press and the clock's button queue their commands as Home Assistant's; the
// schedule's button has the kept file read and applied again by the keeper in its turn.
TEST_F(DaemonBridgeTest, PressesQueueTheSceneTheClockAndTheScheduleAgain) {
    sim::DeviceMemory memory;
    memory.has_data = true;
    aux.device().load(memory);
    auto text = std::make_shared<std::string>("1 normal Mon-Sun 07:00 A1 on\n");
    daemon.keep_schedule(serve::ScheduleSource{"week.schedule",
                                               [text](std::string& t, std::string&) {
                                                   t = *text;
                                                   return true;
                                               },
                                               {},
                                               std::nullopt});
    adjust = [](BridgeOptions& o) { o.scenes = {"evening"}; };
    start();
    pump([&] { return daemon.schedule_applies() == 1; });
    EXPECT_EQ(aux.device().event(1).hour, 7);

    Client ha(broker.port());
    ha.publish("halvo/bridge/scene", "evening");
    ha.publish("halvo/bridge/command", "setclock");
    pump([&] { return others.size() == 2; });
    EXPECT_EQ(others, (std::vector<std::vector<std::string>>{{"scene", "evening"}, {"setclock"}}));
    EXPECT_NE(all_log().find("mqtt: scene evening: scene done"), std::string::npos) << all_log();

    // The file changed unseen (no watch told it): the button has it read and applied.
    *text = "1 normal Mon-Sun 08:30 A1 on\n";
    ha.publish("halvo/bridge/command", "apply");
    pump([&] { return daemon.schedule_applies() == 2; });
    EXPECT_EQ(aux.device().event(1).hour, 8);
    EXPECT_EQ(aux.device().event(1).minute, 30);
    EXPECT_NE(all_log().find("mqtt: the schedule read and applied again, as Home Assistant asked"),
              std::string::npos);
    EXPECT_EQ(others.size(), 2u); // no command of its own: the keeper's work
}

} // namespace
} // namespace halvo::mqtt
