/*
 * Builds, as plain strings, the MQTT topics, discovery configs and payloads through which Home
 * Assistant sees the units, the interface, the keeper's record, the scenes and the buttons. A
 * Topics value goes into the builders: its base leads the state and command topics, its name the
 * unique ids. A config tells Home Assistant where to read and in what form, and the matching
 * payload function must write that form, so the two change together. The topic builders join names
 * without checking them; TOPIC_NAME_PROBLEM and BASE_TOPIC_PROBLEM are there to be asked first.
 */
#include "tool/mqtt/entities.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#ifndef HALVO_VERSION
// Lets a build that defines no version compile; the text ends up as `sw_version` in the device
// block.
#define HALVO_VERSION "unknown"
#endif

namespace halvo::mqtt {

namespace {

using nlohmann::json;

// Every id of this bridge starts so.
std::string id_prefix(const Topics& topics) {
    // PARSE_ANNOUNCED accepts only ids that start with `halvo_`, so both forms must keep that
    // beginning.
    return topics.name.empty() ? "halvo_" : "halvo_" + topics.name + "_";
}

// Goes into every config here unchanged: Home Assistant groups entities whose `identifiers` agree
// under one device. The interface's name is part of the identifier, so two named interfaces stay
// two devices.
json device_block(const Topics& topics) {
    json block = {
        {"identifiers", json::array({topics.name.empty() ? std::string("halvo_cp290")
                                                         : "halvo_cp290_" + topics.name})},
        {"name", topics.name.empty() ? std::string("CP-290") : "CP-290 " + topics.name},
        {"manufacturer", "X-10"},
        {"model", "CP-290"},
        {"sw_version", HALVO_VERSION}};
    if (!topics.page_url.empty()) block["configuration_url"] = topics.page_url;
    return block;
}

// Merged into the entity configs with update(), so that all of them follow the bridge's one
// availability topic and go unavailable together. The panel's triggers do without it.
json availability(const Topics& topics) {
    return {{"availability_topic", AVAILABILITY_TOPIC(topics)},
            {"payload_available", ONLINE},
            {"payload_not_available", OFFLINE}};
}

} // namespace

// Also used on ids read back by PARSE_ANNOUNCED. Bytes are compared as unsigned char: the bytes of
// a UTF-8 letter are 0x80 and up and pass, where a signed char would make them negative and refuse
// them as control characters.
std::string TOPIC_NAME_PROBLEM(std::string_view name) {
    if (name.empty()) return "an empty name";
    // A unit of this name would have `halvo/bridge/state` as its state topic, which is the
    // availability topic.
    if (name == BRIDGE_LEVEL) return "the name \"bridge\" is the bridge's own topic";
    for (unsigned char c : name)
        if (c == '/' || c == '+' || c == '#' || c <= ' ' || c == 0x7F)
            return "a name with '/', '+', '#', a space or a control character";
    return {};
}

// Unlike a name, a base may hold '/' and spaces, since it can span several levels. The last '/' is
// required because topics are made by plain joining: `halvo` without it would give
// `halvoporch/state`.
std::string BASE_TOPIC_PROBLEM(std::string_view base) {
    if (base.empty() || base.back() != '/') return "a base topic must end with '/'";
    for (unsigned char c : base)
        if (c == '+' || c == '#' || c < ' ') return "a base topic holds no '+', '#' or control";
    return {};
}

// `upstairs` gives the base `halvo/upstairs/`; an empty name leaves the default base. The name is
// taken unchecked.
Topics NAMED_TOPICS(std::string_view name) {
    Topics topics;
    topics.name = std::string(name);
    if (!name.empty()) topics.base += topics.name + "/";
    return topics;
}

std::string UNIQUE_ID(const Topics& topics, const Unit& unit) {
    return id_prefix(topics) + std::string(1, HOUSECODE_CHAR(unit.housecode)) +
           std::to_string(unit.number);
}
std::string STATE_TOPIC(const Topics& topics, const Unit& unit) {
    return topics.base + unit.name + "/state";
}
std::string SET_TOPIC(const Topics& topics, const Unit& unit) {
    return topics.base + unit.name + "/set";
}
std::string AVAILABILITY_TOPIC(const Topics& topics) {
    return topics.base + std::string(BRIDGE_LEVEL) + "/state";
}
std::string INTERFACE_TOPIC(const Topics& topics) {
    return topics.base + std::string(BRIDGE_LEVEL) + "/interface";
}
std::string_view COMPONENT(Kind kind) {
    return kind == Kind::LAMP ? "light" : "switch";
}
std::string CONFIG_TOPIC(const Topics& topics, std::string_view component,
                         std::string_view unique_id) {
    return topics.discovery + "/" + std::string(component) + "/" + std::string(unique_id) +
           "/config";
}

// The two kinds speak different forms, and STATE_PAYLOAD must keep to them: JSON for a lamp, bare
// ON or OFF for an appliance. With `optimistic` false, Home Assistant shows a change only once the
// state topic reports it. With `retain` false, the broker does not keep a command and hand it out
// again at a later subscription.
std::string UNIT_CONFIG(const Topics& topics, const Unit& unit) {
    json config = {{"name", unit.name},
                   {"unique_id", UNIQUE_ID(topics, unit)},
                   {"state_topic", STATE_TOPIC(topics, unit)},
                   {"command_topic", SET_TOPIC(topics, unit)},
                   {"qos", 1},
                   {"retain", false},
                   {"optimistic", false},
                   {"device", device_block(topics)}};
    config.update(availability(topics));
    if (unit.kind == Kind::LAMP) {
        config["schema"] = "json";
        config["brightness"] = true;
        // Makes Home Assistant send and read brightness on the scale of 16, the one
        // BRIGHTNESS_OF_LEVEL and LEVEL_OF_BRIGHTNESS convert; its own default is 255.
        config["brightness_scale"] = BRIGHTNESS_SCALE;
        config["supported_color_modes"] = json::array({"brightness"});
    } else {
        // The `payload_` pair is what Home Assistant sends to the set topic, the `state_` pair
        // what it expects on the state topic.
        config["payload_on"] = "ON";
        config["payload_off"] = "OFF";
        config["state_on"] = "ON";
        config["state_off"] = "OFF";
    }
    return config.dump();
}

// All these sensors listen to one topic and each picks its member by template. A `key` is both the
// end of the unique id and the member's name in INTERFACE_PAYLOAD: `clock_offset` gives
// `halvo_clock_offset` and `{{ value_json.clock_offset }}`. Renaming one therefore needs the
// payload changed too, and makes a new entity.
std::vector<SensorConfig> INTERFACE_CONFIGS(const Topics& topics) {
    struct Sensor {
        const char* key;
        const char* name;
        const char* unit; // nullptr: none
        const char* icon;
    };
    static constexpr Sensor sensors[] = {
        {"clock_offset", "Clock offset", "min", "mdi:clock-alert-outline"}, // a duration
        {"events_in_use", "Events in use", nullptr, "mdi:calendar-clock"},
        {"status", "Status", nullptr, "mdi:information-outline"},
    };
    std::vector<SensorConfig> configs;
    for (const Sensor& s : sensors) {
        const std::string id = id_prefix(topics) + s.key;
        json config = {{"name", s.name},
                       {"unique_id", id},
                       {"state_topic", INTERFACE_TOPIC(topics)},
                       {"value_template", std::string("{{ value_json.") + s.key + " }}"},
                       {"entity_category", "diagnostic"},
                       {"icon", s.icon},
                       {"device", device_block(topics)}};
        config.update(availability(topics));
        // Only a sensor with a unit is declared a measurement; `duration` fits because the one
        // unit in the table is minutes. A row with another kind of unit would need its own device
        // class.
        if (s.unit) {
            config["unit_of_measurement"] = s.unit;
            config["state_class"] = "measurement";
            config["device_class"] = "duration";
        }
        configs.push_back({id, CONFIG_TOPIC(topics, "sensor", id), config.dump()});
    }
    return configs;
}

std::string PANEL_TOPIC(const Topics& topics) {
    return topics.base + std::string(BRIDGE_LEVEL) + "/panel";
}

// Any function other than on and off reads as `dim`; the level is not part of a panel press.
std::string PANEL_PAYLOAD(const PanelKey& key) {
    const char* what = key.function == FUNCTION_ON    ? "on"
                       : key.function == FUNCTION_OFF ? "off"
                                                      : "dim";
    return std::string(1, HOUSECODE_CHAR(key.housecode)) + std::to_string(key.number) + " " + what;
}

// The payload `A3 on` becomes `halvo_panel_A3_on`. Only the first space is replaced, which is the
// payload's own as long as the interface's name holds none, as TOPIC_NAME_PROBLEM demands. The
// payload always has a space, so find() cannot come back empty.
std::string TRIGGER_ID(const Topics& topics, const PanelKey& key) {
    std::string id = id_prefix(topics) + "panel_" + PANEL_PAYLOAD(key);
    id[id.find(' ')] = '_';
    return id;
}

// The payload to match comes from PANEL_PAYLOAD, so a press published through the same function
// fits exactly.
std::string TRIGGER_CONFIG(const Topics& topics, const PanelKey& key) {
    // Home Assistant shows an unknown subtype as `"A3 on" pressed`.
    return json{{"automation_type", "trigger"},  {"topic", PANEL_TOPIC(topics)},
                {"type", "button_short_press"},  {"subtype", PANEL_PAYLOAD(key)},
                {"payload", PANEL_PAYLOAD(key)}, {"qos", 1},
                {"device", device_block(topics)}}
        .dump();
}

// On counts as level 0, so a lamp switched on shows full brightness.
std::optional<int> LEVEL_SHOWN(const serve::UnitState& state) {
    switch (state.level) {
    case serve::Level::ON: return LEVEL_BRIGHTEST;
    case serve::Level::DIM: return state.dim;
    case serve::Level::OFF: break;
    }
    return std::nullopt;
}

// For a lamp dimmed to level 7 the brightness is 16 - 7 = 9. When the dim's level is unknown and 4
// was shown before, it is 12; with nothing shown before, the lamp is just ON.
std::string STATE_PAYLOAD(Kind kind, const serve::UnitState& state,
                          std::optional<int> shown_before) {
    const bool on = state.level != serve::Level::OFF;
    if (kind == Kind::APPLIANCE) return on ? "ON" : "OFF";
    json payload = {{"state", on ? "ON" : "OFF"}};
    std::optional<int> level = LEVEL_SHOWN(state);
    // This also fills in a level for a lamp that is off; the test of `on` below keeps it out of
    // the payload, which is then only the state OFF.
    if (!level) level = shown_before;
    if (on && level) {
        payload["brightness"] = BRIGHTNESS_OF_LEVEL(*level);
        payload["color_mode"] = "brightness";
    }
    return payload.dump();
}

// The member names are the keys of the table in INTERFACE_CONFIGS, whose templates look them up.
std::string INTERFACE_PAYLOAD(const InterfaceState& state) {
    return json{{"clock_offset", state.clock_offset_minutes},
                {"events_in_use", state.events_in_use},
                {"status", state.status}}
        .dump();
}

// Cuts the text into words first and pairs them afterwards, so line ends mean no more than blanks.
// The words are views into `text`; the entries returned are copies and outlive it.
Announced PARSE_ANNOUNCED(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \t\r\n", at)) != std::string_view::npos) {
        // The last word may have no blank after it: find_first_of then gives npos, which min()
        // brings back to the text's length.
        const std::size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    Announced entries;
    // Pairs are counted from the first word, and a word left over at the end is dropped. `light
    // halvo_A3 switch` gives one entry.
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
        const std::string_view component = words[i], id = words[i + 1];
        // Sensors, buttons and panel triggers are not accepted, even with a fitting id. The name
        // check keeps '/' and wildcards out of an id that may become part of a config topic.
        if ((component == "light" || component == "switch" || component == "scene") &&
            id.starts_with("halvo_") && TOPIC_NAME_PROBLEM(id).empty())
            entries.emplace(component, id);
    }
    return entries;
}

// The set is sorted, so equal entries always give the same text, whatever order they were added
// in.
std::string ANNOUNCED_TEXT(const Announced& entries) {
    std::string text;
    for (const auto& [component, id] : entries) text += component + ' ' + id + '\n';
    return text;
}

std::string KEEPER_TOPIC(const Topics& topics) {
    return topics.base + std::string(BRIDGE_LEVEL) + "/keeper";
}

// Like INTERFACE_CONFIGS, but each row carries its own templates, which read the record
// KEEPER_PAYLOAD writes. They cover its nulls: without a next event the state is None and the
// attributes an empty object, and a missing schedule file reads `none`. `tojson` is needed because
// attributes must arrive as JSON, not as the template language prints a record.
std::vector<SensorConfig> KEEPER_CONFIGS(const Topics& topics) {
    struct Sensor {
        const char* key;
        const char* name;
        const char* value;      // the state's template
        const char* attributes; // the attributes' template; nullptr: none
        const char* icon;
        bool timestamp;
    };
    static constexpr Sensor sensors[] = {
        {"next_event", "Next timer event",
         "{{ value_json.next_event.at if value_json.next_event else None }}",
         "{{ value_json.next_event | tojson if value_json.next_event else {} }}",
         "mdi:calendar-arrow-right", true},
        {"last_recovery", "Last recovery", "{{ value_json.last_recovery }}", nullptr,
         "mdi:power-plug-outline", true},
        {"schedule", "Schedule", "{{ value_json.schedule.file or 'none' }}",
         "{{ value_json.schedule | tojson }}", "mdi:calendar-check", false},
        // A state holds at most 255 characters: the reason's end may be cut.
        {"states", "States file", "{{ value_json.states[:255] }}", nullptr, "mdi:content-save",
         false},
    };
    std::vector<SensorConfig> configs;
    for (const Sensor& s : sensors) {
        const std::string id = id_prefix(topics) + s.key;
        json config = {{"name", s.name},
                       {"unique_id", id},
                       {"state_topic", KEEPER_TOPIC(topics)},
                       {"value_template", s.value},
                       {"icon", s.icon},
                       {"device", device_block(topics)}};
        // Home Assistant takes such a state only as a time with its offset, so the strings in
        // KeeperState must be written that way.
        if (s.timestamp) config["device_class"] = "timestamp";
        if (s.attributes) {
            // The attributes come from the same message as the state, so the two cannot disagree.
            config["json_attributes_topic"] = KEEPER_TOPIC(topics);
            config["json_attributes_template"] = s.attributes;
        }
        config.update(availability(topics));
        configs.push_back({id, CONFIG_TOPIC(topics, "sensor", id), config.dump()});
    }
    return configs;
}

// Members without a value are written as null rather than left out, so the templates of
// KEEPER_CONFIGS find every name they ask for. An empty schedule file counts as none.
std::string KEEPER_PAYLOAD(const KeeperState& state) {
    const auto or_null = [](const std::optional<std::string>& text) {
        // Both branches are made json because a conditional needs one common type.
        return text ? json(*text) : json(nullptr);
    };
    json next = nullptr;
    if (state.next_event)
        next = {{"at", state.next_event->at},
                {"units", state.next_event->units},
                {"function", state.next_event->function},
                {"slot", state.next_event->slot}};
    return json{{"next_event", next},
                {"last_recovery", or_null(state.last_recovery)},
                {"schedule",
                 {{"file", state.schedule_file.empty() ? json(nullptr) : json(state.schedule_file)},
                  {"applied_at", or_null(state.applied_at)},
                  {"refusal", or_null(state.refusal)}}},
                {"states", state.states}}
        .dump();
}

std::string SCENE_TOPIC(const Topics& topics) {
    return topics.base + std::string(BRIDGE_LEVEL) + "/scene";
}

// Works byte by byte, so in the C locale a two-byte UTF-8 letter becomes two '_'. Names that
// differ only in case or punctuation get the same id: `Good night` and `good-night` both end in
// `good_night`.
std::string SCENE_ID(const Topics& topics, std::string_view scene) {
    std::string id = id_prefix(topics) + "scene_";
    // isalnum and tolower are defined only for values of unsigned char (and EOF), hence the loop's
    // type.
    for (unsigned char c : scene) id += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
    return id;
}

// What is sent is the scene's name as written, not the id, from which the name could not be
// recovered. It is not retained: a kept message would start the scene again at a later
// subscription.
SensorConfig SCENE_CONFIG(const Topics& topics, std::string_view scene) {
    const std::string id = SCENE_ID(topics, scene);
    json config = {{"name", scene},
                   {"unique_id", id},
                   {"command_topic", SCENE_TOPIC(topics)},
                   {"payload_on", scene},
                   {"qos", 1},
                   {"retain", false},
                   {"icon", "mdi:palette-outline"},
                   {"device", device_block(topics)}};
    config.update(availability(topics));
    return {id, CONFIG_TOPIC(topics, "scene", id), config.dump()};
}

std::string COMMAND_TOPIC(const Topics& topics) {
    return topics.base + std::string(BRIDGE_LEVEL) + "/command";
}

// Both buttons send to one topic, and only `payload_press` tells them apart. The constants in the
// header serve the receiving side as well, so a press is compared with the very text announced
// here.
std::vector<SensorConfig> BUTTON_CONFIGS(const Topics& topics) {
    struct Button {
        const char* key;
        const char* name;
        std::string_view press;
        const char* icon;
    };
    static constexpr Button buttons[] = {
        {"set_clock", "Set clock", PRESS_SET_CLOCK, "mdi:clock-edit-outline"},
        {"apply_schedule", "Apply schedule again", PRESS_APPLY, "mdi:calendar-refresh"},
    };
    std::vector<SensorConfig> configs;
    for (const Button& b : buttons) {
        const std::string id = id_prefix(topics) + b.key;
        json config = {{"name", b.name},
                       {"unique_id", id},
                       {"command_topic", COMMAND_TOPIC(topics)},
                       {"payload_press", b.press},
                       {"qos", 1},
                       {"retain", false},
                       {"entity_category", "config"},
                       {"icon", b.icon},
                       {"device", device_block(topics)}};
        config.update(availability(topics));
        configs.push_back({id, CONFIG_TOPIC(topics, "button", id), config.dump()});
    }
    return configs;
}

} // namespace halvo::mqtt
