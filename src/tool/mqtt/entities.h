// The bridge's entities: the units from the config file's aliases with their kind, and the
// interface itself, as Home Assistant sees them. Topics read like a path under a base topic
// (default `halvo/`): `halvo/porch/state`, `halvo/porch/set`, and the bridge's own
// `halvo/bridge/state` (availability: `online` or `offline`) and `halvo/bridge/interface` (the
// interface's sensors as one JSON record). Discovery configs go to
// `homeassistant/<component>/<unique_id>/config`.
//
// Pure: no I/O. Every payload here is one formatter of a state struct; the bridge publishes them.
// A unit's state is the daemon's (serve::UnitState): the bridge only shows it.
#pragma once

#include "protocol/values.h"
#include "tool/serve/states.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo::mqtt {

enum class Kind { LAMP, APPLIANCE };

// One unit with a kind, from an alias such as `porch = A3 lamp`.
struct Unit {
    std::string name;    // the alias; one topic level
    HOUSECODE housecode; // A..P
    int number;          // 1..16
    Kind kind;
    friend bool operator==(const Unit&, const Unit&) = default;
};

// The interface's sensors.
struct InterfaceState {
    int clock_offset_minutes = 0; // the interface's clock minus the host's, within the week
    int events_in_use = 0;        // 0..128
    std::string status;           // e.g. "ok", "lent", "down"
    friend bool operator==(const InterfaceState&, const InterfaceState&) = default;
};

struct Topics {
    std::string base = "halvo/";             // ends with '/'
    std::string discovery = "homeassistant"; // Home Assistant's discovery prefix
    // The interface's name (config `name = upstairs`) when a house has several: it goes into
    // every unique_id (`halvo_upstairs_A3`) and the device block. Empty: none, the ids as ever.
    std::string name;
    // The daemon's page when it is served (`http://127.0.0.1:8290/`): the device block's
    // configuration_url. Empty: none.
    std::string page_url;
};

// The topics of a named interface: `halvo/upstairs/...`; of one without a name, `halvo/...`.
Topics NAMED_TOPICS(std::string_view name);

// The topic level the bridge keeps for itself; no alias may take it.
inline constexpr std::string_view BRIDGE_LEVEL = "bridge";
inline constexpr std::string_view ONLINE = "online";
inline constexpr std::string_view OFFLINE = "offline";
inline constexpr std::string_view HA_STATUS_TOPIC = "homeassistant/status";

// Why `name` cannot be a topic level (empty: it can). A level holds no '/', '+', '#', control
// characters or spaces, is not empty, and is not the bridge's own.
std::string TOPIC_NAME_PROBLEM(std::string_view name);
// Why `base` cannot be a base topic (empty: it can): non-empty, ends with '/', no wildcard.
std::string BASE_TOPIC_PROBLEM(std::string_view base);

// `halvo_A3` (`halvo_upstairs_A3` for a named interface): stable across restarts, since it
// names the unit, not the alias.
std::string UNIQUE_ID(const Topics& topics, const Unit& unit);
std::string STATE_TOPIC(const Topics& topics, const Unit& unit);
std::string SET_TOPIC(const Topics& topics, const Unit& unit);
std::string AVAILABILITY_TOPIC(const Topics& topics);
std::string INTERFACE_TOPIC(const Topics& topics);
// `light` for a lamp, `switch` for an appliance.
std::string_view COMPONENT(Kind kind);
std::string CONFIG_TOPIC(const Topics& topics, std::string_view component,
                         std::string_view unique_id);

// A discovery config (JSON) for a unit, and for each of the interface's sensors.
std::string UNIT_CONFIG(const Topics& topics, const Unit& unit);
struct SensorConfig {
    std::string unique_id;
    std::string topic; // where its config goes
    std::string payload;
};
std::vector<SensorConfig> INTERFACE_CONFIGS(const Topics& topics);

// A key on the interface's front panel, as Home Assistant's device trigger: one unit and what
// the key did (function 2 on, 3 off, 4 dim). All keys' presses go to one topic,
// `halvo/bridge/panel`, as `A3 on`, `B2 off`, `C2 dim` (not retained: a press happens once);
// each trigger's config (`homeassistant/device_automation/halvo_panel_A3_on/config`) matches
// its payload there.
struct PanelKey {
    HOUSECODE housecode = A;
    int number = 1;
    std::uint8_t function = 2;
    friend auto operator<=>(const PanelKey&, const PanelKey&) = default;
};
std::string PANEL_TOPIC(const Topics& topics);
std::string PANEL_PAYLOAD(const PanelKey& key);
std::string TRIGGER_ID(const Topics& topics, const PanelKey& key);
std::string TRIGGER_CONFIG(const Topics& topics, const PanelKey& key);

// The level a unit's state shows: 0 (brightest) when on, a dim's own; none when off or dimmed
// to a level the daemon does not know.
std::optional<int> LEVEL_SHOWN(const serve::UnitState& state);
// A unit's state payload: `{"state":"ON","brightness":16}` for a lamp, `ON`/`OFF` for an
// appliance. A lamp's brightness is its LEVEL_SHOWN(); a dim of unknown level shows
// `shown_before` (the level shown last), and no brightness when that is none too.
std::string STATE_PAYLOAD(Kind kind, const serve::UnitState& state,
                          std::optional<int> shown_before = std::nullopt);
std::string INTERFACE_PAYLOAD(const InterfaceState& state);

// The keeper's entities, read from one record at `halvo/bridge/keeper` (KEEPER_PAYLOAD): the
// next timer event (`halvo_next_event`, a timestamp with the event's units, function and slot
// as attributes), the last recovery after a power cut (`halvo_last_recovery`, a timestamp) and
// the schedule in force (`halvo_schedule`: the file, or "none"; attributes the file, when it
// was applied and the refusal of the file with its line) and the states file (`halvo_states`:
// "saved", or since when and why not, until a save succeeds). A named interface's ids are
// `halvo_NAME_next_event` and so on. Times are ISO 8601 with the host's offset.
struct NextEvent {
    std::string at;       // ISO 8601
    std::string units;    // "A3", "B1,2"
    std::string function; // "on", "off", "dim 7"
    int slot = 0;
    friend bool operator==(const NextEvent&, const NextEvent&) = default;
};
struct KeeperState {
    std::optional<NextEvent> next_event;      // none: no timer event in the table
    std::optional<std::string> last_recovery; // ISO 8601; none before one
    std::string schedule_file;                // empty: no schedule kept
    std::optional<std::string> applied_at;    // ISO 8601, when it was last applied
    std::optional<std::string> refusal;       // "FILE:LINE:COLUMN: message" of the last refusal
    std::string states = "saved";             // or "not saved since 2027-01-02T16:40:00Z: REASON"
    friend bool operator==(const KeeperState&, const KeeperState&) = default;
};
std::string KEEPER_TOPIC(const Topics& topics);
std::vector<SensorConfig> KEEPER_CONFIGS(const Topics& topics);
// {"next_event": {"at", "units", "function", "slot"} or null, "last_recovery": ISO or null,
//  "schedule": {"file": FILE or null, "applied_at": ISO or null, "refusal": TEXT or null},
//  "states": "saved" or "not saved since T: REASON"}
std::string KEEPER_PAYLOAD(const KeeperState& state);

// A scene of the config as a Home Assistant `scene`: its activation sends the scene's name to
// `halvo/bridge/scene` (SCENE_TOPIC; not retained). Its unique id is `halvo_scene_` and the name
// in lower case with every character but a letter or digit as '_' (`halvo_scene_good_night`).
std::string SCENE_TOPIC(const Topics& topics);
std::string SCENE_ID(const Topics& topics, std::string_view scene);
SensorConfig SCENE_CONFIG(const Topics& topics, std::string_view scene);

// Two `button`s: set the interface's clock now (`setclock`) and apply the kept schedule again
// (`apply`), each pressed by its payload at `halvo/bridge/command` (COMMAND_TOPIC).
std::string COMMAND_TOPIC(const Topics& topics);
inline constexpr std::string_view PRESS_SET_CLOCK = "setclock";
inline constexpr std::string_view PRESS_APPLY = "apply";
std::vector<SensorConfig> BUTTON_CONFIGS(const Topics& topics);

// Brightness on Home Assistant's scale of 16 and the device's level: 16 is level 0, 1 level 15.
inline constexpr int BRIGHTNESS_SCALE = 16;
inline constexpr int BRIGHTNESS_OF_LEVEL(int level) {
    return BRIGHTNESS_SCALE - level;
}
inline constexpr int LEVEL_OF_BRIGHTNESS(int brightness) {
    return BRIGHTNESS_SCALE - brightness;
}

// The file of the entities announced: one `<component> <unique_id>` a line, as the bridge writes
// it. Read back, words apart by blanks and line ends are taken two by two, and only a pair the
// bridge could have written counts (a light, a switch or a scene, an id of halvo_ and a topic
// name's letters): a stray line never becomes a topic.
using Announced = std::set<std::pair<std::string, std::string>>;
Announced PARSE_ANNOUNCED(std::string_view text);
std::string ANNOUNCED_TEXT(const Announced& entries);

} // namespace halvo::mqtt
