// The entities as Home Assistant reads them: the discovery configs as parsed JSON, the state
// payloads, and which names can be topics.
#include "tool/mqtt/entities.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace halvo::mqtt {
namespace {

using nlohmann::json;

// Shared by the tests that need default settings. It is const, so a test that wants another base,
// interface name or page address builds its own Topics and cannot disturb the others.
const Topics topics;
// The two halves of a unit feed different strings: the name goes into its topics
// (halvo/porch/state), the house code and number into its id (halvo_A3).
const Unit porch{"porch", A, 3, Kind::LAMP};
const Unit fan{"fan", B, 12, Kind::APPLIANCE};

TEST(Discovery, LampIsAJsonSchemaLightOnTheScaleOf16) {
    EXPECT_EQ(CONFIG_TOPIC(topics, COMPONENT(porch.kind), UNIQUE_ID(topics, porch)),
              "homeassistant/light/halvo_A3/config");
    // Comparing parsed JSON leaves key order and spacing free to change; text that is not valid
    // JSON makes parse throw, which fails the test.
    const json config = json::parse(UNIT_CONFIG(topics, porch));
    EXPECT_EQ(config["unique_id"], "halvo_A3");
    EXPECT_EQ(config["name"], "porch");
    EXPECT_EQ(config["schema"], "json");
    EXPECT_EQ(config["brightness"], true);
    // Sixteen steps match the dim levels 0 to 15 used in the state payloads, where brightness is
    // 16 minus the level, so it runs from 1 to 16 and a lit lamp never shows 0.
    EXPECT_EQ(config["brightness_scale"], 16);
    EXPECT_EQ(config["supported_color_modes"], json::array({"brightness"}));
    EXPECT_EQ(config["state_topic"], "halvo/porch/state");
    EXPECT_EQ(config["command_topic"], "halvo/porch/set");
    EXPECT_EQ(config["availability_topic"], "halvo/bridge/state");
    EXPECT_EQ(config["payload_available"], "online");
    EXPECT_EQ(config["payload_not_available"], "offline");
    EXPECT_EQ(config["qos"], 1);
    EXPECT_EQ(config["device"]["identifiers"], json::array({"halvo_cp290"}));
    EXPECT_EQ(config["device"]["model"], "CP-290");
    // A light with the json schema carries ON and OFF inside its JSON messages, so the separate
    // payload keys that a switch has must stay out.
    EXPECT_FALSE(config.contains("payload_on"));
}

TEST(Discovery, ApplianceIsASwitchUnderItsOwnBase) {
    Topics mine;
    // The base ends in a slash because names are appended to it directly: "house/x10/" and "fan"
    // give "house/x10/fan/state". Changing it leaves both the homeassistant/ prefix and the halvo_
    // ids as they are.
    mine.base = "house/x10/";
    EXPECT_EQ(CONFIG_TOPIC(mine, COMPONENT(fan.kind), UNIQUE_ID(mine, fan)),
              "homeassistant/switch/halvo_B12/config");
    const json config = json::parse(UNIT_CONFIG(mine, fan));
    EXPECT_EQ(config["unique_id"], "halvo_B12");
    EXPECT_EQ(config["state_topic"], "house/x10/fan/state");
    EXPECT_EQ(config["command_topic"], "house/x10/fan/set");
    EXPECT_EQ(config["availability_topic"], "house/x10/bridge/state");
    EXPECT_EQ(config["payload_on"], "ON");
    EXPECT_EQ(config["payload_off"], "OFF");
    EXPECT_FALSE(config.contains("brightness"));
    EXPECT_FALSE(config.contains("schema"));
}

// Two interfaces in one house: everything of a named one is its own; one without a name keeps
// the ids it always had, so Home Assistant's entities keep their identity.
TEST(Discovery, NamedInterfaceHasItsOwnTopicsIdsAndDevice) {
    struct Case {
        const char* name;
        const char *id, *state, *availability, *device, *device_name, *sensor, *trigger;
    };
    // The name lands in a different place in each string: after the base in topics, after "halvo_"
    // in entity ids, but at the end of the device identifier (halvo_cp290_upstairs). The first row
    // fixes the strings without a name, which must not gain a stray separator.
    const Case cases[] = {
        {"", "halvo_A3", "halvo/porch/state", "halvo/bridge/state", "halvo_cp290", "CP-290",
         "halvo_status", "halvo_panel_A3_on"},
        {"upstairs", "halvo_upstairs_A3", "halvo/upstairs/porch/state",
         "halvo/upstairs/bridge/state", "halvo_cp290_upstairs", "CP-290 upstairs",
         "halvo_upstairs_status", "halvo_upstairs_panel_A3_on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Topics named = NAMED_TOPICS(c.name);
        const json config = json::parse(UNIT_CONFIG(named, porch));
        EXPECT_EQ(config["unique_id"], c.id);
        EXPECT_EQ(config["state_topic"], c.state);
        EXPECT_EQ(config["availability_topic"], c.availability);
        EXPECT_EQ(config["device"]["identifiers"], json::array({c.device}));
        EXPECT_EQ(config["device"]["name"], c.device_name);
        // The status sensor is taken by position, so it has to remain the last of the interface
        // configs.
        EXPECT_EQ(INTERFACE_CONFIGS(named).back().unique_id, c.sensor);
        // Home Assistant groups entities by their device block, so sensors and units of one
        // interface must carry the same one.
        EXPECT_EQ(json::parse(INTERFACE_CONFIGS(named).back().payload)["device"], config["device"]);
        EXPECT_EQ(TRIGGER_ID(named, {A, 3, FUNCTION_ON}), c.trigger);
    }
}

TEST(Discovery, FrontPanelKeyIsADeviceTriggerMatchingItsPayload) {
    const PanelKey dim{C, 12, FUNCTION_DIM_REPORTED};
    EXPECT_EQ(CONFIG_TOPIC(topics, "device_automation", TRIGGER_ID(topics, dim)),
              "homeassistant/device_automation/halvo_panel_C12_dim/config");
    // The whole object is compared, so an extra or missing key fails too. The raw string stops
    // after "device": and the block from a unit's config completes it, which also proves that
    // triggers and units share a device.
    EXPECT_EQ(json::parse(TRIGGER_CONFIG(topics, dim)),
              json::parse(R"({"automation_type":"trigger","topic":"halvo/bridge/panel",
                  "type":"button_short_press","subtype":"C12 dim","payload":"C12 dim","qos":1,
                  "device":)" +
                          json::parse(UNIT_CONFIG(topics, porch))["device"].dump() + "}"));
    EXPECT_EQ(PANEL_PAYLOAD({B, 2, FUNCTION_OFF}), "B2 off");
}

TEST(Discovery, InterfaceSensorsReadOneRecord) {
    const auto configs = INTERFACE_CONFIGS(topics);
    // ASSERT ends the test here on a wrong count, before the indexed reads of configs below.
    ASSERT_EQ(configs.size(), 3u);
    // The offset and the count must come out as JSON numbers, not strings; the comparison with the
    // record tells them apart.
    const json record = json::parse(INTERFACE_PAYLOAD({-3, 17, "ok"}));
    EXPECT_EQ(record, (json{{"clock_offset", -3}, {"events_in_use", 17}, {"status", "ok"}}));
    for (const auto& sensor : configs) {
        const json config = json::parse(sensor.payload);
        EXPECT_EQ(sensor.topic, "homeassistant/sensor/" + sensor.unique_id + "/config");
        EXPECT_EQ(config["unique_id"], sensor.unique_id);
        EXPECT_EQ(config["state_topic"], "halvo/bridge/interface");
        // Each template names a member of the record.
        const std::string tmpl = config["value_template"];
        // Drops the six characters of "halvo_", so "halvo_status" leaves "status". This holds only
        // for an interface without a name, whose ids have nothing between the prefix and the key.
        const std::string key = sensor.unique_id.substr(6);
        EXPECT_EQ(tmpl, "{{ value_json." + key + " }}");
        EXPECT_TRUE(record.contains(key)) << key;
    }
    EXPECT_EQ(json::parse(configs[0].payload)["unit_of_measurement"], "min");
    EXPECT_EQ(json::parse(configs[0].payload)["device_class"], "duration");
    EXPECT_FALSE(json::parse(configs[1].payload).contains("device_class"));
}

// The device block names the page only when it is served, on every entity alike.
TEST(Discovery, TheDeviceLinksThePageWhenItIsServed) {
    Topics served;
    served.page_url = "http://127.0.0.1:8290/";
    EXPECT_EQ(json::parse(UNIT_CONFIG(served, porch))["device"]["configuration_url"],
              "http://127.0.0.1:8290/");
    EXPECT_EQ(json::parse(SCENE_CONFIG(served, "evening").payload)["device"],
              json::parse(UNIT_CONFIG(served, porch))["device"]);
    // Without a page address the key is left out altogether, not sent empty.
    EXPECT_FALSE(json::parse(UNIT_CONFIG(topics, porch))["device"].contains("configuration_url"));
}

TEST(Discovery, KeeperSensorsReadOneRecordOfTheNextEventTheRecoveryAndTheSchedule) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
    };
    // The ids stand in the order KEEPER_CONFIGS returns its sensors, since the loop pairs them by
    // index.
    const Case cases[] = {
        {"", {"halvo_next_event", "halvo_last_recovery", "halvo_schedule", "halvo_states"}},
        {"upstairs",
         {"halvo_upstairs_next_event", "halvo_upstairs_last_recovery", "halvo_upstairs_schedule",
          "halvo_upstairs_states"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Topics named = NAMED_TOPICS(c.name);
        const auto configs = KEEPER_CONFIGS(named);
        ASSERT_EQ(configs.size(), 4u);
        for (std::size_t i = 0; i < configs.size(); ++i) {
            const json config = json::parse(configs[i].payload);
            EXPECT_EQ(configs[i].unique_id, c.ids[i]);
            EXPECT_EQ(config["unique_id"], c.ids[i]);
            EXPECT_EQ(configs[i].topic, "homeassistant/sensor/" + c.ids[i] + "/config");
            // All four sensors read the same topic, so a single published record updates them
            // together.
            EXPECT_EQ(config["state_topic"], KEEPER_TOPIC(named));
            EXPECT_EQ(config["availability_topic"], AVAILABILITY_TOPIC(named));
            EXPECT_EQ(config["device"], json::parse(UNIT_CONFIG(named, porch))["device"]);
        }
    }
    EXPECT_EQ(KEEPER_TOPIC(topics), "halvo/bridge/keeper");
    const auto configs = KEEPER_CONFIGS(topics);
    const json next = json::parse(configs[0].payload);
    // Home Assistant takes a timestamp sensor's state only with a time zone, which is why the
    // times in the record below carry an offset such as +01:00.
    EXPECT_EQ(next["device_class"], "timestamp");
    EXPECT_EQ(next["json_attributes_topic"], "halvo/bridge/keeper");
    EXPECT_EQ(json::parse(configs[1].payload)["device_class"], "timestamp");
    EXPECT_FALSE(json::parse(configs[2].payload).contains("device_class"));
    // Home Assistant refuses a state longer than 255 characters, so the template cuts the text to
    // that length.
    EXPECT_EQ(json::parse(configs[3].payload)["value_template"], "{{ value_json.states[:255] }}");

    // The record each template reads.
    const KeeperState full{NextEvent{"2027-01-02T18:30:00+01:00", "A3", "dim 7", 4},
                           "2027-01-02T17:05:00+01:00", "week.schedule",
                           "2027-01-02T00:00:05+01:00", "week.schedule:12:7: unknown unit 'Q3'"};
    EXPECT_EQ(json::parse(KEEPER_PAYLOAD(full)),
              json::parse(R"({"next_event": {"at": "2027-01-02T18:30:00+01:00", "units": "A3",
                  "function": "dim 7", "slot": 4}, "last_recovery": "2027-01-02T17:05:00+01:00",
                  "schedule": {"file": "week.schedule", "applied_at": "2027-01-02T00:00:05+01:00",
                  "refusal": "week.schedule:12:7: unknown unit 'Q3'"}, "states": "saved"})"));
    // Empty values are written as null with their keys kept, and "schedule" stays an object, so a
    // template that looks inside it still finds its members.
    EXPECT_EQ(json::parse(KEEPER_PAYLOAD({})),
              json::parse(R"({"next_event": null, "last_recovery": null,
                  "schedule": {"file": null, "applied_at": null, "refusal": null},
                  "states": "saved"})"));
}

TEST(Discovery, EachSceneIsASceneThatSendsItsName) {
    // The name mixes capitals, a hyphen and a dot to show that only the id is rewritten, to
    // "good_night_2"; the displayed name and the payload keep the exact spelling.
    const SensorConfig evening = SCENE_CONFIG(topics, "Good-Night.2");
    EXPECT_EQ(evening.unique_id, "halvo_scene_good_night_2");
    EXPECT_EQ(evening.topic, "homeassistant/scene/halvo_scene_good_night_2/config");
    const json config = json::parse(evening.payload);
    EXPECT_EQ(config["name"], "Good-Night.2");
    EXPECT_EQ(config["command_topic"], "halvo/bridge/scene");
    EXPECT_EQ(config["payload_on"], "Good-Night.2");
    // A retained command would be delivered again whenever a client subscribes, and the scene
    // would run without anyone asking for it.
    EXPECT_EQ(config["retain"], false);
    EXPECT_EQ(config["availability_topic"], "halvo/bridge/state");
    EXPECT_EQ(SCENE_ID(NAMED_TOPICS("upstairs"), "evening"), "halvo_upstairs_scene_evening");
    EXPECT_EQ(SCENE_TOPIC(NAMED_TOPICS("upstairs")), "halvo/upstairs/bridge/scene");
}

TEST(Discovery, ButtonsSetTheClockAndApplyTheScheduleAgain) {
    const auto buttons = BUTTON_CONFIGS(NAMED_TOPICS("upstairs"));
    ASSERT_EQ(buttons.size(), 2u);
    const std::pair<const char*, std::string_view> wanted[] = {
        {"halvo_upstairs_set_clock", PRESS_SET_CLOCK},
        {"halvo_upstairs_apply_schedule", PRESS_APPLY}};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const json config = json::parse(buttons[i].payload);
        EXPECT_EQ(buttons[i].unique_id, wanted[i].first);
        EXPECT_EQ(buttons[i].topic,
                  std::string("homeassistant/button/") + wanted[i].first + "/config");
        // Both buttons publish to one command topic, so only the press payload tells them apart.
        EXPECT_EQ(config["command_topic"], "halvo/upstairs/bridge/command");
        EXPECT_EQ(config["payload_press"], wanted[i].second);
        EXPECT_EQ(config["availability_topic"], "halvo/upstairs/bridge/state");
    }
}

TEST(Discovery, StatePayloadsShowTheDaemonsStates) {
    using serve::Level;
    struct Case {
        Kind kind;
        serve::UnitState state;
        // A dim level on the same scale as the state's, not a brightness: 7 comes out as
        // brightness 9.
        std::optional<int> shown_before;
        const char* payload;
    };
    const serve::UnitState dim_unknown{Level::DIM, std::nullopt};
    // Payloads are compared as text, so the key order counts here. ON shows full brightness
    // whatever was shown before, and dim 15 gives 16 - 15 = 1. With neither a level nor an earlier
    // one, brightness is left out rather than invented. An appliance gets a bare word, and a dim
    // state counts as ON.
    const Case cases[] = {
        {Kind::LAMP,
         {Level::ON, std::nullopt},
         9,
         R"({"brightness":16,"color_mode":"brightness","state":"ON"})"},
        {Kind::LAMP,
         {Level::DIM, 15},
         0,
         R"({"brightness":1,"color_mode":"brightness","state":"ON"})"},
        {Kind::LAMP,
         {Level::DIM, 0},
         std::nullopt,
         R"({"brightness":16,"color_mode":"brightness","state":"ON"})"},
        // A dim of unknown level (a front-panel key's) keeps the brightness shown before.
        {Kind::LAMP, dim_unknown, 7, R"({"brightness":9,"color_mode":"brightness","state":"ON"})"},
        {Kind::LAMP, dim_unknown, std::nullopt, R"({"state":"ON"})"},
        {Kind::LAMP, {Level::OFF, std::nullopt}, 4, R"({"state":"OFF"})"},
        {Kind::APPLIANCE, {Level::ON, std::nullopt}, std::nullopt, "ON"},
        {Kind::APPLIANCE, dim_unknown, 3, "ON"},
        {Kind::APPLIANCE, {Level::OFF, std::nullopt}, 3, "OFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(STATE_PAYLOAD(c.kind, c.state, c.shown_before), c.payload)
            << static_cast<int>(c.state.level) << " " << c.shown_before.value_or(-1);
}

TEST(Discovery, NamesThatCannotBeTopics) {
    // An empty result means the name is usable; otherwise the text says what is wrong.
    for (const char* good : {"porch", "living-room", "lamp_2"})
        EXPECT_EQ(TOPIC_NAME_PROBLEM(good), "") << good;
    // A slash would add a topic level, and + and # are MQTT wildcards. A unit called "bridge"
    // would have halvo/bridge/state as its state topic, which is already the availability topic.
    for (const char* bad : {"", "a/b", "a+", "#", "two words", "bridge", "tab\there"})
        EXPECT_NE(TOPIC_NAME_PROBLEM(bad), "") << bad;
    EXPECT_EQ(BASE_TOPIC_PROBLEM("halvo/"), "");
    // A base without its final slash would run into the name, as in "halvoporch/state".
    for (const char* bad : {"", "halvo", "ha/+/"}) EXPECT_NE(BASE_TOPIC_PROBLEM(bad), "") << bad;
}

} // namespace
} // namespace halvo::mqtt
