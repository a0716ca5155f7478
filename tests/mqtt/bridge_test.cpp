// The bridge against a real mosquitto broker, with a real MQTT client as Home Assistant.
#include "broker.h"

#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/files/text_file.h"

#include "protocol/command_bytes.h"
#include "tool/mqtt/bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace halvo::mqtt {
namespace {

using nlohmann::json;
using test::Broker;
using test::Client;
using test::Received;

struct FakeDaemon : BridgeDaemon {
    int places = 0; // places asked for in the one queue
    std::vector<std::string> lines;
    serve::StateTable table; // the daemon's unit states
    void command_waiting() override { ++places; }
    void log(std::string_view line) override { lines.emplace_back(line); }
    const serve::StateTable& states() const override { return table; }
    std::vector<std::string> presses; // "scene NAME", or a button's payload
    void scene_pressed(const std::string& scene) override { presses.push_back("scene " + scene); }
    void button_pressed(std::string_view press) override { presses.emplace_back(press); }
    std::string all_lines() const {
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    }
};

const Unit porch{"porch", A, 3, Kind::LAMP};
const Unit fan{"fan", B, 2, Kind::APPLIANCE};

// The frame the daemon writes for a command: sync, command 1, its payload.
std::vector<std::uint8_t> frame_of(const UnitCommand& c) {
    std::vector<std::uint8_t> frame(SYNC_BYTES, SYNC_BYTE);
    frame.push_back(COMMAND_BYTE(Command::DIRECT));
    UnitSet units;
    units.add(c.number);
    for (std::uint8_t b : DIRECT_PAYLOAD(c.level_function, HOUSECODE_CODE_OF(c.housecode),
                                         units.units_9_16(), units.units_1_8()))
        frame.push_back(b);
    return frame;
}

// A power-line report of one unit, as the interface sends it.
Report report_of(HOUSECODE housecode, int unit, std::uint8_t function) {
    Report report;
    report.housecode_code = HOUSECODE_CODE_OF(housecode);
    report.function = function;
    report.units.add(unit);
    report.checksum_ok = true;
    return report;
}

class BridgeTest : public ::testing::Test {
  protected:
    std::unique_ptr<Broker> broker = std::make_unique<Broker>();
    FakeDaemon daemon;
    std::int64_t now = 0; // the daemon's clock, in milliseconds
    std::string state_dir =
        std::filesystem::temp_directory_path() /
        ("halvo-mqtt-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());

    ~BridgeTest() override { std::filesystem::remove_all(state_dir); }

    BridgeOptions options(std::vector<Unit> units = {porch, fan}) {
        BridgeOptions o;
        o.connection.address = {"127.0.0.1", broker->port(), false};
        o.units = std::move(units);
        o.announced_file = state_dir + "/mqtt-announced";
        o.replace_file = posix::replace_text_file;
        o.read_file = posix::read_text_file;
        return o;
    }
    std::unique_ptr<Bridge> started(BridgeOptions o) {
        auto bridge = std::make_unique<Bridge>(std::move(o), daemon, test::loaded_library());
        std::string error;
        EXPECT_TRUE(bridge->start(error)) << error;
        pump(*bridge, [&] { return bridge->settled(); });
        return bridge;
    }
    // Services the bridge until `done` holds: a bounded number of short network waits.
    void pump(Bridge& bridge, const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) bridge.service(now, 10);
        ASSERT_TRUE(done()) << daemon.all_lines();
    }
    // Services the bridge while `client` waits for a message matching `match`.
    Received pumped(Bridge& bridge, Client& client,
                    const std::function<bool(const Received&)>& match) {
        for (int i = 0; i < 500; ++i) {
            bridge.service(now, 10);
            for (const auto& r : client.received())
                if (match(r)) return r;
        }
        throw std::runtime_error("the expected message did not arrive\n" + daemon.all_lines());
    }
    // What the daemon does with a report: its table takes it (with the dim level its tap or
    // the matching timer event gave, if any), then each change is told to the bridge.
    void reported(Bridge& bridge, HOUSECODE housecode, int unit, std::uint8_t function,
                  std::optional<int> dim = std::nullopt,
                  serve::Source source = serve::Source::COMMAND) {
        for (const serve::StateChange& change :
             daemon.table.apply(report_of(housecode, unit, function), source, dim, 0))
            bridge.unit_changed(change);
    }
    static std::function<bool(const Received&)> on(std::string topic, std::string payload) {
        return [=](const Received& r) { return r.topic == topic && r.payload == payload; };
    }
    static std::function<bool(const Received&)> any_on(std::string topic) {
        return [=](const Received& r) { return r.topic == topic; };
    }
};

TEST_F(BridgeTest, AnnouncesEveryEntityRetainedAndOnline) {
    auto bridge = started(options());
    // A client that comes later finds everything retained.
    Client ha(broker->port());
    ha.subscribe("homeassistant/#");
    ha.subscribe("halvo/#");
    const json light =
        json::parse(pumped(*bridge, ha, any_on("homeassistant/light/halvo_A3/config")).payload);
    EXPECT_EQ(light, json::parse(UNIT_CONFIG(Topics{}, porch)));
    const Received sw = pumped(*bridge, ha, any_on("homeassistant/switch/halvo_B2/config"));
    EXPECT_TRUE(sw.retained);
    EXPECT_EQ(json::parse(sw.payload)["command_topic"], "halvo/fan/set");
    for (const char* id : {"halvo_clock_offset", "halvo_events_in_use", "halvo_status"})
        EXPECT_TRUE(
            pumped(*bridge, ha, any_on(std::string("homeassistant/sensor/") + id + "/config"))
                .retained);
    const Received availability = pumped(*bridge, ha, any_on("halvo/bridge/state"));
    EXPECT_EQ(availability.payload, "online");
    EXPECT_TRUE(availability.retained);
}

TEST_F(BridgeTest, SetBecomesTheFrameAndTheReportItsRetainedState) {
    auto bridge = started(options());
    Client ha(broker->port());
    ha.subscribe("halvo/+/state");
    ha.publish("halvo/porch/set", R"({"state":"ON","brightness":9})");
    pump(*bridge, [&] { return daemon.places == 1; });
    const auto command = bridge->take_command(now);
    ASSERT_TRUE(command);
    EXPECT_EQ(frame_of(*command), (std::vector<std::uint8_t>{
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // sync
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, //
                                      0x01,                                           // direct
                                      0x75, // level 7 (brightness 9), dim
                                      0x60, // housecode A
                                      0x00, // units 9-16
                                      0x20, // units 1-8: unit 3
                                      0xF5, // checksum
                                  }));
    // Nothing is published until the report of the transmission confirms it: the daemon's
    // state then, with the level the command sent.
    for (const auto& r : ha.received()) EXPECT_NE(r.topic, "halvo/porch/state");
    reported(*bridge, A, 3, FUNCTION_DIM_REPORTED, 7);
    const Received state =
        pumped(*bridge, ha, [](const Received& r) { return r.topic == "halvo/porch/state"; });
    EXPECT_EQ(json::parse(state.payload),
              json::parse(R"({"state":"ON","brightness":9,"color_mode":"brightness"})"));

    // A front-panel key: off for B2, reported; retained for whoever subscribes later.
    reported(*bridge, B, 2, FUNCTION_OFF, std::nullopt, serve::Source::INTERFACE_PANEL);
    pumped(*bridge, ha, on("halvo/fan/state", "OFF"));
    Client later(broker->port());
    later.subscribe("halvo/fan/state");
    EXPECT_TRUE(pumped(*bridge, later, any_on("halvo/fan/state")).retained);
}

// The bridge keeps no states: what it publishes is the daemon's table, the states it held
// before the bridge started too. A dim whose level the daemon does not know (a front-panel
// key's) shows the brightness shown last, also across an off.
TEST_F(BridgeTest, ShowsTheDaemonsStatesAndADimOfUnknownLevelAtTheLastBrightness) {
    daemon.table.apply(report_of(A, 3, FUNCTION_DIM_REPORTED), serve::Source::INTERFACE_TIMER, 7,
                       0);
    auto bridge = started(options());
    Client ha(broker->port());
    ha.subscribe("halvo/+/state");
    const auto porch_state = [](std::string payload) {
        return [payload](const Received& r) {
            return r.topic == "halvo/porch/state" && json::parse(r.payload) == json::parse(payload);
        };
    };
    const char* nine = R"({"state":"ON","brightness":9,"color_mode":"brightness"})";
    EXPECT_TRUE(pumped(*bridge, ha, porch_state(nine)).retained);
    reported(*bridge, A, 3, FUNCTION_OFF, std::nullopt, serve::Source::INTERFACE_PANEL);
    pumped(*bridge, ha, porch_state(R"({"state":"OFF"})"));
    ha.clear();
    reported(*bridge, A, 3, FUNCTION_DIM_REPORTED, std::nullopt, serve::Source::INTERFACE_PANEL);
    pumped(*bridge, ha, porch_state(nine));
    // The daemon's table is what a birth republishes: a state the bridge was never told of too.
    daemon.table.apply(report_of(B, 2, FUNCTION_ON), serve::Source::COMMAND, std::nullopt, 0);
    ha.publish("homeassistant/status", "online");
    pumped(*bridge, ha, on("halvo/fan/state", "ON"));
}

TEST_F(BridgeTest, BadAndStaleCommandsAreLoggedNeverRun) {
    auto bridge = started(options());
    Client ha(broker->port());
    ha.publish("halvo/fan/set", "toggle");
    ha.publish("halvo/fan/set", "ON");
    pump(*bridge, [&] { return daemon.places == 1; });
    EXPECT_NE(daemon.all_lines().find("halvo/fan/set: refused not ON or OFF: \"toggle\""),
              std::string::npos)
        << daemon.all_lines();
    now += 61'000; // the line was lent meanwhile
    EXPECT_FALSE(bridge->take_command(now));
    EXPECT_NE(daemon.all_lines().find("dropped the command for fan: 61 s old"), std::string::npos)
        << daemon.all_lines();
}

TEST_F(BridgeTest, SliderDragSendsOnlyTheLastBrightness) {
    auto bridge = started(options());
    Client ha(broker->port());
    for (int brightness : {4, 8, 12, 15})
        ha.publish("halvo/porch/set",
                   R"({"state":"ON","brightness":)" + std::to_string(brightness) + "}");
    ha.publish("halvo/fan/set", "ON"); // after the drag: shows when all of it has arrived
    pump(*bridge, [&] { return daemon.places == 2; });
    EXPECT_EQ(bridge->take_command(now), (UnitCommand{A, 3, 0x15})); // brightness 15: level 1
    EXPECT_EQ(bridge->take_command(now), (UnitCommand{B, 2, 0x02}));
    EXPECT_FALSE(bridge->take_command(now));
}

TEST_F(BridgeTest, HomeAssistantsBirthRepublishesConfigsAndStates) {
    auto bridge = started(options());
    reported(*bridge, B, 2, FUNCTION_ON);
    Client ha(broker->port());
    ha.subscribe("homeassistant/+/+/config");
    ha.subscribe("halvo/#");
    pumped(*bridge, ha, on("halvo/fan/state", "ON"));
    ha.clear(); // what is retained has arrived; now only what the birth causes
    ha.publish("homeassistant/status", "online");
    const auto live = [](std::string topic) {
        return [=](const Received& r) { return r.topic == topic && !r.retained; };
    };
    pumped(*bridge, ha, live("homeassistant/light/halvo_A3/config"));
    pumped(*bridge, ha, live("homeassistant/switch/halvo_B2/config"));
    pumped(*bridge, ha, live("homeassistant/sensor/halvo_status/config"));
    EXPECT_EQ(pumped(*bridge, ha, live("halvo/fan/state")).payload, "ON");
    EXPECT_EQ(pumped(*bridge, ha, live("halvo/bridge/state")).payload, "online");
}

TEST_F(BridgeTest, BrokerRestartedLosesNothing) {
    auto bridge = started(options());
    const std::string address = "mqtt://127.0.0.1:" + std::to_string(broker->port());
    EXPECT_EQ(bridge->broker_state(), (serve::BrokerState{address, true, ""}));
    broker->stop();
    pump(*bridge, [&] { return !bridge->connected(); });
    EXPECT_NE(daemon.all_lines().find("trying again in 1 s"), std::string::npos);
    // What the others are told of the broker is what the log says of it.
    const serve::BrokerState away = bridge->broker_state();
    EXPECT_EQ(away.address, address);
    EXPECT_FALSE(away.connected);
    ASSERT_FALSE(away.trouble.empty());
    EXPECT_NE(daemon.all_lines().find("mqtt: " + address + ": " + away.trouble + "; trying again"),
              std::string::npos)
        << daemon.all_lines();
    // While the broker is away the daemon goes on tracking reports.
    reported(*bridge, A, 3, FUNCTION_ON);
    // Not due yet: no attempt until the injected clock reaches it.
    bridge->service(now, 10);
    EXPECT_FALSE(bridge->connected());
    broker->start(); // no persistence: everything retained is gone with the old one
    now = bridge->next_attempt_ms();
    pump(*bridge, [&] { return bridge->settled(); });
    EXPECT_EQ(bridge->broker_state(), (serve::BrokerState{address, true, ""}));
    Client ha(broker->port());
    ha.subscribe("#");
    EXPECT_EQ(json::parse(pumped(*bridge, ha, any_on("halvo/porch/state")).payload),
              json::parse(R"({"state":"ON","brightness":16,"color_mode":"brightness"})"));
    EXPECT_EQ(pumped(*bridge, ha, any_on("halvo/bridge/state")).payload, "online");
    EXPECT_TRUE(pumped(*bridge, ha, any_on("homeassistant/light/halvo_A3/config")).retained);
    // Subscribed again: a set after the restart reaches the queue, once.
    ha.publish("halvo/porch/set", R"({"state":"OFF"})");
    pump(*bridge, [&] { return daemon.places == 1; });
    EXPECT_EQ(bridge->take_command(now), (UnitCommand{A, 3, 0x03}));
    for (int i = 0; i < 20; ++i) bridge->service(now, 5);
    EXPECT_EQ(daemon.places, 1);
}

TEST_F(BridgeTest, ReconnectDelayGrowsWhileTheBrokerStaysAway) {
    auto bridge = started(options());
    broker->stop();
    pump(*bridge, [&] { return !bridge->connected(); });
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 7; ++i) {
        const std::int64_t due = bridge->next_attempt_ms();
        delays.push_back(due - now);
        now = due;
        pump(*bridge, [&] { return bridge->next_attempt_ms() > now; });
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
}

// A name that is not found is told with the resolver's reason, and looked up again after the
// growing delay; the real resolver finds a numeric host at once, and the bridge connects.
TEST_F(BridgeTest, ANameNotFoundIsToldAndLookedUpAgain) {
    int lookups = 0;
    BridgeOptions o = options();
    o.connection.address.host = "nowhere.test";
    o.connection.resolve = [&lookups](const std::string& host, int port) {
        ++lookups;
        return host == "nowhere.test" && port > 0 ? HostAddresses{{}, "Name or service not known"}
                                                  : posix::resolve_host(host, port);
    };
    Bridge bridge(std::move(o), daemon, test::loaded_library());
    std::string error;
    ASSERT_TRUE(bridge.start(error)) << error;
    pump(bridge, [&] { return bridge.next_attempt_ms() > now; });
    EXPECT_EQ(bridge.next_attempt_ms(), now + 1000);
    const std::string url = "mqtt://nowhere.test:" + std::to_string(broker->port());
    EXPECT_NE(daemon.all_lines().find("mqtt: " + url +
                                      ": cannot look up nowhere.test (Name or service not "
                                      "known); trying again in 1 s"),
              std::string::npos)
        << daemon.all_lines();
    EXPECT_EQ(bridge.broker_state(),
              (serve::BrokerState{url, false,
                                  "cannot look up nowhere.test (Name or service not known)"}));
    now = bridge.next_attempt_ms();
    pump(bridge, [&] { return bridge.next_attempt_ms() > now; });
    EXPECT_EQ(bridge.next_attempt_ms(), now + 2000);
    EXPECT_EQ(lookups, 2);
    EXPECT_FALSE(bridge.connected());

    EXPECT_EQ(posix::resolve_host("127.0.0.1", broker->port()).numeric,
              std::vector<std::string>{"127.0.0.1"});
    auto numeric = started(options());
    EXPECT_TRUE(numeric->connected());
}

TEST_F(BridgeTest, LineLentIsOfflineAndBackRepublishesStates) {
    auto bridge = started(options());
    reported(*bridge, B, 2, FUNCTION_ON);
    Client ha(broker->port());
    ha.subscribe("halvo/#");
    pumped(*bridge, ha, on("halvo/fan/state", "ON"));
    ha.clear();
    bridge->line_available(false);
    pumped(*bridge, ha, on("halvo/bridge/state", "offline"));
    bridge->line_available(true);
    pumped(*bridge, ha, on("halvo/bridge/state", "online"));
    pumped(*bridge, ha, on("halvo/fan/state", "ON"));
    bridge->interface_state({2, 5, "ok"});
    EXPECT_EQ(
        json::parse(pumped(*bridge, ha,
                           [](const Received& r) { return r.topic == "halvo/bridge/interface"; })
                        .payload),
        json::parse(R"({"clock_offset":2,"events_in_use":5,"status":"ok"})"));
}

TEST_F(BridgeTest, OfflineOnAnOrderlyStopAndByTheWillWhenTheConnectionBreaks) {
    Client ha(broker->port());
    ha.subscribe("halvo/bridge/state");
    {
        auto bridge = started(options());
        pumped(*bridge, ha, on("halvo/bridge/state", "online"));
        bridge->stop();
        ha.wait_for(on("halvo/bridge/state", "offline"));
    }
    ha.clear();
    auto bridge = started(options());
    pumped(*bridge, ha, on("halvo/bridge/state", "online"));
    bridge.reset(); // the socket closes without a goodbye: the broker sends the will
    ha.wait_for(on("halvo/bridge/state", "offline"));
}

TEST_F(BridgeTest, AliasRemovedFromTheConfigLosesItsEntityAtTheNextStart) {
    started(options({porch, fan}))->stop();
    Client ha(broker->port());
    ha.subscribe("homeassistant/#");
    ha.last_on("homeassistant/switch/halvo_B2/config");
    ha.clear();
    // The fan's alias is gone and the porch is now an appliance.
    auto bridge = started(options({Unit{"porch", A, 3, Kind::APPLIANCE}}));
    pumped(*bridge, ha, on("homeassistant/switch/halvo_B2/config", ""));
    pumped(*bridge, ha, on("homeassistant/light/halvo_A3/config", ""));
    pumped(*bridge, ha, [](const Received& r) {
        return r.topic == "homeassistant/switch/halvo_A3/config" && !r.payload.empty();
    });
    std::ifstream file(state_dir + "/mqtt-announced");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "switch halvo_A3\n");
}

TEST_F(BridgeTest, ASceneRemovedFromTheConfigLosesItsEntityAndAPressIsTheDaemons) {
    BridgeOptions two = options({porch});
    two.scenes = {"evening", "Good Night"};
    started(std::move(two))->stop();
    Client ha(broker->port());
    ha.subscribe("homeassistant/#");
    ha.last_on("homeassistant/scene/halvo_scene_good_night/config");
    ha.clear();
    BridgeOptions one = options({porch});
    one.scenes = {"evening"};
    auto bridge = started(std::move(one));
    pumped(*bridge, ha, on("homeassistant/scene/halvo_scene_good_night/config", ""));
    const Received kept = pumped(*bridge, ha, [](const Received& r) {
        return r.topic == "homeassistant/scene/halvo_scene_evening/config" && !r.payload.empty();
    });
    EXPECT_EQ(json::parse(kept.payload), json::parse(SCENE_CONFIG(Topics{}, "evening").payload));
    std::ifstream file(state_dir + "/mqtt-announced");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "light halvo_A3\nscene halvo_scene_evening\n");

    // Presses: a scene of the config and the two buttons go to the daemon; anything else is
    // refused with a warning, never passed on.
    Client press(broker->port());
    for (const auto& [topic, payload] :
         std::vector<std::pair<std::string, std::string>>{{"halvo/bridge/scene", "evening"},
                                                          {"halvo/bridge/scene", "Good Night"},
                                                          {"halvo/bridge/command", "setclock"},
                                                          {"halvo/bridge/command", "apply"},
                                                          {"halvo/bridge/command", "reboot"}})
        press.publish(topic, payload);
    pump(*bridge, [&] {
        return daemon.presses.size() == 3 &&
               daemon.all_lines().find("\"reboot\"") != std::string::npos;
    });
    EXPECT_EQ(daemon.presses, (std::vector<std::string>{"scene evening", "setclock", "apply"}));
    EXPECT_NE(daemon.all_lines().find("mqtt: halvo/bridge/scene: refused \"Good Night\": no such "
                                      "scene in the config"),
              std::string::npos)
        << daemon.all_lines();
    EXPECT_NE(daemon.all_lines().find(
                  "mqtt: halvo/bridge/command: refused \"reboot\": not setclock or apply"),
              std::string::npos)
        << daemon.all_lines();
}

// libmosquitto with the broker's acknowledgements of publishes held back while `holding`.
struct HeldAcknowledgements {
    static inline bool holding = false;
    static inline void (*bridge_callback)(mosquitto*, void*, int) = nullptr;
    static void arrived(mosquitto* m, void* object, int id) {
        if (!holding) bridge_callback(m, object, id);
    }
    static void set(mosquitto* m, void (*callback)(mosquitto*, void*, int)) {
        bridge_callback = callback;
        test::loaded_library().publish_callback_set(m, &arrived);
    }
    static MosquittoFunctions library() {
        MosquittoFunctions functions = test::loaded_library();
        functions.publish_callback_set = &set;
        return functions;
    }
};

TEST_F(BridgeTest, RemovedEntitiesStayListedUntilTheBrokerAcknowledgedTheirRemoval) {
    started(options({porch, fan}))->stop();
    const auto listed = [&] {
        std::ifstream file(state_dir + "/mqtt-announced");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    ASSERT_EQ(listed(), "light halvo_A3\nswitch halvo_B2\n");
    Client ha(broker->port());
    ha.subscribe("homeassistant/#");
    {
        // The fan's alias is gone; the daemon stops before the broker's acknowledgements arrive.
        HeldAcknowledgements::holding = true;
        const MosquittoFunctions held = HeldAcknowledgements::library();
        Bridge bridge(options({porch}), daemon, held);
        std::string error;
        ASSERT_TRUE(bridge.start(error)) << error;
        pumped(bridge, ha, on("homeassistant/switch/halvo_B2/config", ""));
        for (int i = 0; i < 20; ++i) bridge.service(now, 5);
        bridge.stop();
        EXPECT_EQ(listed(), "light halvo_A3\nswitch halvo_B2\n");
        HeldAcknowledgements::holding = false;
    }
    ha.clear();
    auto bridge = started(options({porch})); // the next start removes it again, and lists it gone
    pumped(*bridge, ha, on("homeassistant/switch/halvo_B2/config", ""));
    EXPECT_EQ(listed(), "light halvo_A3\n");
}

TEST_F(BridgeTest, UnitsThatCannotBeEntitiesAreRefused) {
    struct Case {
        std::vector<Unit> units;
        const char* reason;
        std::vector<std::string> scenes = {};
    };
    const Case cases[] = {
        {{Unit{"front door", A, 1, Kind::LAMP}}, "\"front door\" cannot be a topic"},
        {{Unit{"bridge", A, 1, Kind::LAMP}}, "\"bridge\" cannot be a topic"},
        {{porch, Unit{"steps", A, 3, Kind::LAMP}}, "two aliases name the unit A3"},
        // Two scenes whose names differ only where the id cannot tell.
        {{porch},
         "the scene \"Good_Night\" has the id of another scene or unit: halvo_scene_good_night",
         {"good-night", "Good_Night"}},
    };
    for (const Case& c : cases) {
        BridgeOptions o = options(c.units);
        o.scenes = c.scenes;
        Bridge bridge(std::move(o), daemon, test::loaded_library());
        std::string error;
        EXPECT_FALSE(bridge.start(error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

class PasswordBrokerTest : public BridgeTest {
  protected:
    PasswordBrokerTest() {
        broker.reset(); // the anonymous one
        broker = std::make_unique<Broker>(std::vector<Broker::Login>{{"halvo", "s3cret-pw"}});
    }
};

TEST_F(PasswordBrokerTest, RightPasswordConnectsWrongOneIsRefusedAndNeverLogged) {
    BridgeOptions right = options();
    right.connection.user = "halvo";
    right.connection.password = "s3cret-pw";
    auto bridge = started(std::move(right));
    Client ha(broker->port(), "halvo", "s3cret-pw");
    ha.subscribe("halvo/bridge/state");
    EXPECT_EQ(pumped(*bridge, ha, any_on("halvo/bridge/state")).payload, "online");
    bridge->stop();

    BridgeOptions wrong = options();
    wrong.connection.user = "halvo";
    wrong.connection.password = "wrong-pw";
    wrong.connection.login_source = "mqtt_user and mqtt_password in /etc/cp290.conf";
    Bridge refused(std::move(wrong), daemon, test::loaded_library());
    std::string error;
    ASSERT_TRUE(refused.start(error)) << error;
    // Refused twice: each time the next try is a minute on, and the log says where to look.
    for (int attempt = 0; attempt < 2; ++attempt) {
        daemon.lines.clear();
        pump(refused, [&] { return refused.next_attempt_ms() > now; });
        EXPECT_EQ(refused.next_attempt_ms() - now, 60'000);
        now = refused.next_attempt_ms();
        EXPECT_FALSE(refused.connected());
        EXPECT_NE(daemon.all_lines().find(
                      "the broker refused the login (Connection Refused: not authorised): check "
                      "the user and password, mqtt_user and mqtt_password in /etc/cp290.conf; "
                      "trying again in 60 s"),
                  std::string::npos)
            << daemon.all_lines();
    }
    const std::string log = daemon.all_lines();
    EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(log.find("wrong-pw"), std::string::npos);
}

// mqtts:// against a TLS-only listener: the broker's certificate is checked against mqtt_ca,
// and its name against the address. Only the certificate differs from case to case.
TEST_F(BridgeTest, TlsConnectsOnlyToACertificateTheCaSignedForTheAddress) {
    test::ScratchCa ca, other_ca;
    struct Case {
        const char* what;
        Broker::Tls listener;
        std::string ca_file;
        bool connects;
    };
    const Case cases[] = {
        {"signed by mqtt_ca for 127.0.0.1", ca.server("IP:127.0.0.1"), ca.ca_file(), true},
        {"signed by another CA", other_ca.server("IP:127.0.0.1"), ca.ca_file(), false},
        {"signed by mqtt_ca for another name", ca.server("DNS:elsewhere.example"), ca.ca_file(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        broker.reset();
        broker = std::make_unique<Broker>(c.listener);
        daemon.lines.clear();
        BridgeOptions o = options();
        o.connection.address.tls = true;
        o.connection.ca_file = c.ca_file;
        Bridge bridge(std::move(o), daemon, test::loaded_library());
        std::string error;
        ASSERT_TRUE(bridge.start(error)) << error;
        const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker->port());
        if (c.connects) {
            // Settled: subscribed, and every config and state published acknowledged.
            pump(bridge, [&] { return bridge.settled(); });
            EXPECT_NE(daemon.all_lines().find("mqtt: connected to " + url), std::string::npos)
                << daemon.all_lines();
            bridge.stop();
        } else {
            pump(bridge, [&] { return bridge.next_attempt_ms() > now; });
            EXPECT_FALSE(bridge.connected());
            EXPECT_NE(daemon.all_lines().find("mqtt: " + url + ": "), std::string::npos)
                << daemon.all_lines();
            EXPECT_EQ(daemon.all_lines().find("connected to"), std::string::npos)
                << daemon.all_lines();
        }
    }
}

} // namespace
} // namespace halvo::mqtt
