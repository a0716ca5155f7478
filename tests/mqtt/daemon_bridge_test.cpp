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

#include <filesystem>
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
    tool::Client client(line());
    const auto targets = tool::PARSE_UNITS(argv.at(1), nullptr);
    const std::uint8_t function = argv[0] == "on"    ? FUNCTION_ON
                                  : argv[0] == "off" ? FUNCTION_OFF
                                                     : FUNCTION_DIM;
    const int level = function == FUNCTION_DIM ? tool::PARSE_LEVEL(argv.at(2)) : 0;
    for (const tool::Target& t : targets) client.direct(t.housecode, t.units, function, level);
    return serve::Outcome{0, "", ""};
}

const Unit porch{"porch", A, 3, Kind::LAMP};
const Unit fan{"fan", B, 2, Kind::APPLIANCE};

// A direct command's frame as the device receives it.
std::vector<std::uint8_t> frame(std::uint8_t level_function, std::uint8_t housecode,
                                std::uint8_t units_9_16, std::uint8_t units_1_8) {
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
    serve::Daemon daemon{aux, clock, direct, [this](const std::string& l) { log.push_back(l); }};
    // The host's clock runs 7 minutes ahead of the device's.
    double host_ahead = 7;
    std::string state_dir = std::filesystem::temp_directory_path() /
                            ("halvo-daemon-bridge-" + std::to_string(::getpid()));
    std::unique_ptr<DaemonBridge> bridge;

    ~DaemonBridgeTest() override {
        if (bridge) bridge->stop();
        std::filesystem::remove_all(state_dir);
    }

    void start() {
        daemon.start();
        BridgeOptions o;
        o.connection.address = {"127.0.0.1", broker.port(), false};
        o.units = {porch, fan};
        o.announced_file = state_dir + "/mqtt-announced";
        o.replace_file = posix::replace_text_file;
        o.read_file = posix::read_text_file;
        bridge = std::make_unique<DaemonBridge>(
            std::move(o), daemon, clock,
            [this] { return static_cast<double>(aux.now()) / 60e3 + host_ahead; },
            [this](const std::string& l) { log.push_back(l); }, test::loaded_library());
        std::string error;
        ASSERT_TRUE(bridge->start(error)) << error;
        pump([&] { return bridge->bridge().settled(); });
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

TEST_F(DaemonBridgeTest, SetBecomesTheExactFrameAndItsReportTheRetainedState) {
    start();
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
    ha.publish("halvo/fan/set", "ON");
    // The daemon is busy meanwhile: everything arrives before the first turn.
    pump([&] { return daemon.queued() == 2; }, false);
    pump([&] { return aux.device().module('B', 2).on; });
    std::vector<std::uint8_t> expected = frame(0x15, 0x60, 0x00, 0x20); // level 1: brightness 15
    const auto fan_on = frame(0x02, 0xE0, 0x00, 0x40);
    expected.insert(expected.end(), fan_on.begin(), fan_on.end());
    EXPECT_EQ(written_since(before), expected);
}

// As `cp290 serve` runs it: one look at the broker, then one turn of the daemon. Seven sets that
// reached the bridge while the line was busy are one dim command, not one a turn.
TEST_F(DaemonBridgeTest, ABurstOfBrightnessSetsSendsOnlyTheLast) {
    start();
    Client ha(broker.port());
    Client witness(broker.port());
    witness.subscribe("halvo/porch/set");
    const std::size_t before = aux.written().size();
    for (int brightness = 2; brightness <= 14; brightness += 2)
        ha.publish("halvo/porch/set",
                   R"({"state":"ON","brightness":)" + std::to_string(brightness) + "}");
    // The broker has passed all seven on before the loop looks.
    witness.wait_for([](const Received& r) { return r.payload.find("14") != std::string::npos; });
    pollfd waiting{bridge->socket(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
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
    aux.device().press(*sim::parse_press("press B1-4 off", error));
    pumped(ha, on("halvo/fan/state", "OFF"));
    Client later(broker.port());
    later.subscribe("halvo/fan/state");
    const Received retained = pumped(later, on("halvo/fan/state", "OFF"));
    EXPECT_TRUE(retained.retained);
}

TEST_F(DaemonBridgeTest, FrontPanelKeysAreDeviceTriggers) {
    start();
    Client ha(broker.port());
    ha.subscribe("homeassistant/device_automation/#");
    ha.subscribe("halvo/bridge/panel");
    ha.subscribe("halvo/fan/state");
    const auto any_on = [](std::string topic) {
        return [=](const Received& r) { return r.topic == topic; };
    };
    const auto presses = [&](const std::string& payload) {
        int n = 0;
        for (const Received& r : ha.received())
            n += r.topic == "halvo/bridge/panel" && r.payload == payload;
        return n;
    };
    // An aliased unit's keys are announced at the start, retained.
    const Received config =
        pumped(ha, any_on("homeassistant/device_automation/halvo_panel_B2_on/config"));
    EXPECT_TRUE(config.retained);
    const json trigger = json::parse(config.payload);
    EXPECT_EQ(trigger["automation_type"], "trigger");
    EXPECT_EQ(trigger["topic"], "halvo/bridge/panel");
    EXPECT_EQ(trigger["payload"], "B2 on");
    EXPECT_EQ(trigger["subtype"], "B2 on");
    EXPECT_EQ(trigger["type"], "button_short_press");
    EXPECT_EQ(trigger["device"]["identifiers"], json::array({"halvo_cp290"}));
    pumped(ha, any_on("homeassistant/device_automation/halvo_panel_A3_dim/config"));

    // Each press fires it, also when the state does not change; never retained.
    std::string error;
    aux.device().press(*sim::parse_press("press B2 on", error));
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
    pump([&] { return presses("C5 off") == 1 && presses("C6 off") == 1; });

    // A command's own report is no key.
    ha.publish("halvo/fan/set", "OFF");
    pumped(ha, on("halvo/fan/state", "OFF"));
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

    NamedInterface(const std::string& name, int port, const std::string& state_dir) {
        daemon.start();
        BridgeOptions o;
        o.connection.address = {"127.0.0.1", port, false};
        o.topics = NAMED_TOPICS(name);
        o.units = {porch, fan};
        o.announced_file = state_dir + "/mqtt-announced-" + name;
        o.replace_file = posix::replace_text_file;
        o.read_file = posix::read_text_file;
        bridge = std::make_unique<DaemonBridge>(
            std::move(o), daemon, clock, [this] { return static_cast<double>(aux.now()) / 60e3; },
            [this](const std::string& l) { log.push_back(l); }, test::loaded_library());
        std::string error;
        if (!bridge->start(error)) throw std::runtime_error(error);
    }
    ~NamedInterface() { bridge->stop(); }
    void step() {
        bridge->service(5);
        while (daemon.queued() > 0) daemon.turn(0);
        if (daemon.available()) daemon.turn(0);
    }
};

TEST(SeveralInterfaces, DiscoverySetsAndStatesNeverCross) {
    Broker broker;
    const std::string state_dir = std::filesystem::temp_directory_path() /
                                  ("halvo-two-interfaces-" + std::to_string(::getpid()));
    NamedInterface up("upstairs", broker.port(), state_dir);
    NamedInterface down("downstairs", broker.port(), state_dir);
    Client ha(broker.port());
    ha.subscribe("homeassistant/#");
    ha.subscribe("halvo/#");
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
        return r.topic == "halvo/upstairs/porch/state" && json::parse(r.payload)["state"] == "ON";
    });
    std::string error;
    down.aux.device().press(*sim::parse_press("press B2 on", error));
    wait(on("halvo/downstairs/fan/state", "ON"));
    wait(on("halvo/downstairs/bridge/panel", "B2 on"));
    ha.publish("halvo/downstairs/fan/set", "OFF");
    wait(on("halvo/downstairs/fan/state", "OFF"));

    EXPECT_TRUE(up.aux.device().module('A', 3).on);
    EXPECT_FALSE(down.aux.device().module('A', 3).on);
    EXPECT_FALSE(up.aux.device().module('B', 2).on);
    for (const Received& r : ha.received()) {
        EXPECT_TRUE(r.topic.starts_with("homeassistant/") ||
                    r.topic.starts_with("halvo/upstairs/") ||
                    r.topic.starts_with("halvo/downstairs/"))
            << r.topic;
        EXPECT_NE(r.topic, "halvo/downstairs/porch/state") << r.payload; // never reported
        EXPECT_NE(r.topic, "halvo/upstairs/fan/state") << r.payload;
        EXPECT_NE(r.topic, "halvo/upstairs/bridge/panel") << r.payload;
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
    for (int slot : {0, 9, 64}) {
        memory.events[static_cast<std::size_t>(slot)].mode = sim::MODE_NORMAL;
        memory.events[static_cast<std::size_t>(slot)].days = 0x7F;
        memory.events[static_cast<std::size_t>(slot)].housecode = 0x60;
        memory.events[static_cast<std::size_t>(slot)].units_1_8 = 0x80;
        memory.events[static_cast<std::size_t>(slot)].level_function = 0x02;
    }
    memory.events[9].hour = 0;
    memory.events[9].minute = 10;
    memory.events[0].hour = memory.events[64].hour = 23;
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
    aux.let_time_pass(8 * 60'000 + 40'000 + 500);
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
    std::mt19937 random(290);
    int accepted = 0, restarts = 0;
    const sim::Millis restart_at[] = {2 * sim::DAY_MS, 5 * sim::DAY_MS};
    while (aux.now() < sim::WEEK_MS) {
        aux.let_time_pass(7'000 + static_cast<sim::Millis>(random() % 20'000));
        if (restarts < 2 && aux.now() >= restart_at[restarts]) {
            broker.stop();
            pump([&] { return !bridge->bridge().connected(); });
            // While the broker is away the daemon goes on tracking the keys.
            std::string error;
            aux.device().press(*sim::parse_press("press B2 off", error));
            broker.start();
            aux.let_time_pass(31'000); // past any reconnect delay
            pump([&] { return bridge->bridge().settled(); });
            ha.reset();
            ha = std::make_unique<Client>(broker.port());
            ++restarts;
        }
        const unsigned dice = static_cast<unsigned>(random() % 400);
        if (dice < 2) {
            const bool lamp = dice == 0;
            const std::string payload =
                lamp ? R"({"state":"ON","brightness":)" + std::to_string(random() % 16 + 1) + "}"
                     : (random() % 2 ? "ON" : "OFF");
            const int before = direct_commands;
            ha->publish(lamp ? "halvo/porch/set" : "halvo/fan/set", payload);
            ++accepted;
            pump([&] { return direct_commands == before + 1; });
        } else if (dice < 6) {
            std::string error;
            aux.device().press(*sim::parse_press(
                std::string("press ") + (dice % 2 ? "A3 " : "B1-4 ") + (dice < 4 ? "on" : "off"),
                error));
        }
        do daemon.turn(0);
        while (daemon.queued() > 0 || (daemon.available() && aux.input_waiting()));
        bridge->service(0);
    }
    EXPECT_EQ(restarts, 2);
    EXPECT_GT(accepted, 50);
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
