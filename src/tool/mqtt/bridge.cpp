/*
 * Carries traffic both ways between the daemon and Home Assistant over one MQTT connection.
 * start() checks the names and fills the lookup tables, then service() drives the connection,
 * whose events come back through the private broker_ methods. A new connection subscribes and runs
 * publish_all(); the acknowledged ids of that announcement decide when the announced list is
 * written. Reports from the daemon are published as they come, and the last interface and keeper
 * values are held for the next full announcement. A `set` payload is parsed into the outbox and
 * waits there until the daemon calls take_command().
 */
#include "tool/mqtt/bridge.h"

#include "tool/mqtt/payload.h"
#include "tool/serve/log_priority.h"
#include "tool/serve/states.h"

#include <algorithm>
#include <vector>

namespace halvo::mqtt {

namespace {

// How long an orderly stop waits for the broker to take `offline`.
constexpr int STOP_WAIT_MS = 1000;

// The broker publishes the will by itself when the connection drops without a disconnect, so it
// carries the topic and payload that publish_availability() uses for a line that is down. The
// options are taken by value: the caller's own copy gets no will.
ConnectionOptions with_will(ConnectionOptions options, const Topics& topics) {
    options.will_topic = AVAILABILITY_TOPIC(topics);
    options.will_payload = std::string(OFFLINE);
    return options;
}

} // namespace

// options_ is declared before connection_ in the class, so it is already filled when the will is
// built from its topics. Reordering the members would break that.
Bridge::Bridge(BridgeOptions options, BridgeDaemon& daemon, const MosquittoFunctions& library)
    : options_(std::move(options)), daemon_(daemon),
      connection_(with_will(options_.connection, options_.topics), *this, library) {}

// Names and ids are checked before the connection is set up, and the first problem ends the start
// with its reason in `error`. by_set_topic_ and shown_level_ refer to units by their position in
// options_.units, so that vector must keep its order and size from here on.
bool Bridge::start(std::string& error) {
    if (const std::string problem = BASE_TOPIC_PROBLEM(options_.topics.base); !problem.empty()) {
        error = "mqtt: " + problem + ": " + options_.topics.base;
        return false;
    }
    // Shared by units and scenes, so that an id used by one of each is refused too.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < options_.units.size(); ++i) {
        const Unit& unit = options_.units[i];
        if (const std::string problem = TOPIC_NAME_PROBLEM(unit.name); !problem.empty()) {
            error = "mqtt: the alias \"" + unit.name + "\" cannot be a topic: " + problem;
            return false;
        }
        if (!ids.insert(UNIQUE_ID(options_.topics, unit)).second) {
            error = "mqtt: two aliases name the unit " +
                    serve::unit_name(unit.housecode, unit.number) +
                    "; Home Assistant can show it once: keep one";
            return false;
        }
        // Two aliases with the same name but different units pass the id check above and are
        // caught here, because their commands would arrive on one topic.
        if (!by_set_topic_.emplace(SET_TOPIC(options_.topics, unit), i).second) {
            error = "mqtt: the alias \"" + unit.name + "\" is given twice";
            return false;
        }
    }
    for (const std::string& scene : options_.scenes)
        if (!ids.insert(SCENE_ID(options_.topics, scene)).second) {
            error = "mqtt: the scene \"" + scene +
                    "\" has the id of another scene or unit: " + SCENE_ID(options_.topics, scene);
            return false;
        }
    // A lamp starts with three triggers (on, off, dim), another kind with two. panel_report() adds
    // further keys as they are first pressed.
    for (const Unit& unit : options_.units) {
        triggers_.insert({unit.housecode, unit.number, FUNCTION_ON});
        triggers_.insert({unit.housecode, unit.number, FUNCTION_OFF});
        if (unit.kind == Kind::LAMP)
            triggers_.insert({unit.housecode, unit.number, FUNCTION_DIM_REPORTED});
    }
    // Runs parallel to options_.units. The levels are seeded from the daemon's table, so a dim of
    // unknown level has something to show even before the first change is reported.
    shown_level_.assign(options_.units.size(), std::nullopt);
    for (std::size_t i = 0; i < options_.units.size(); ++i)
        if (const auto& state =
                daemon_.states().get(options_.units[i].housecode, options_.units[i].number))
            shown_level_[i] = LEVEL_SHOWN(*state);
    // The entries are pairs, so a change of component counts as a removal: an alias that was a
    // `switch` and is now a `light` leaves its old pair in removed_, and the old config is
    // emptied.
    const auto now = announced_now();
    for (const auto& entry : read_announced())
        if (!now.contains(entry)) removed_.insert(entry);
    return connection_.start(error);
}

// The time is stored before the connection is served because broker_message() stamps arriving
// commands with it and has no clock of its own.
void Bridge::service(std::int64_t now_ms, int timeout_ms) {
    now_ms_ = now_ms;
    connection_.service(now_ms, timeout_ms);
}

void Bridge::stop() {
    connection_.stop(OFFLINE, STOP_WAIT_MS);
}

// Runs on each connection, so a reconnect subscribes and announces everything again. The
// subscriptions go first, so that commands can arrive as soon as the entities are announced.
void Bridge::broker_connected() {
    connection_.subscribe(std::string(HA_STATUS_TOPIC));
    for (const auto& [topic, unit] : by_set_topic_) connection_.subscribe(topic);
    connection_.subscribe(SCENE_TOPIC(options_.topics));
    connection_.subscribe(COMMAND_TOPIC(options_.topics));
    publish_all();
}

void Bridge::broker_lost() {
    announcing_.clear(); // announced again whole once connected
}

// Acknowledgements of states and other publishes are not in the set and change nothing. With {4,
// 5, 6} outstanding, 5, 9 and 4 leave {6}, and 6 then writes the list.
void Bridge::broker_acknowledged(int id) {
    if (announcing_.erase(id) == 1 && announcing_.empty() && !announced_written_) write_announced();
}

void Bridge::publish_all() {
    // Availability last would leave entities briefly unavailable after a birth; it goes first
    // so that a config arriving finds it retained already.
    if (options_.page_url) options_.topics.page_url = options_.page_url();
    publish_availability();
    // The ids of this pass replace those of an earlier pass still under way, whose late
    // acknowledgements then no longer count.
    std::set<int> ids;
    bool all = true;
    // Sends one retained config and notes its id. One failed send makes `all` false, and this pass
    // then does not lead to the list being written.
    const auto announce = [&](const std::string& topic, std::string_view payload) {
        int id = 0;
        const bool sent = connection_.publish(topic, payload, true, &id);
        if (sent) ids.insert(id);
        all &= sent;
    };
    // An empty retained payload makes the broker forget the old config and Home Assistant drop the
    // entity. removed_ is not cleared, so later announcements repeat this harmlessly.
    for (const auto& [component, id] : removed_)
        announce(CONFIG_TOPIC(options_.topics, component, id), "");
    for (const Unit& unit : options_.units)
        announce(
            CONFIG_TOPIC(options_.topics, COMPONENT(unit.kind), UNIQUE_ID(options_.topics, unit)),
            UNIT_CONFIG(options_.topics, unit));
    for (const SensorConfig& sensor : INTERFACE_CONFIGS(options_.topics))
        announce(sensor.topic, sensor.payload);
    for (const SensorConfig& sensor : KEEPER_CONFIGS(options_.topics))
        announce(sensor.topic, sensor.payload);
    for (const SensorConfig& button : BUTTON_CONFIGS(options_.topics))
        announce(button.topic, button.payload);
    for (const std::string& scene : options_.scenes) {
        const SensorConfig config = SCENE_CONFIG(options_.topics, scene);
        announce(config.topic, config.payload);
    }
    // Includes the keys learned from panel reports since the start, so they survive a reconnect.
    for (const PanelKey& key : triggers_)
        announce(
            CONFIG_TOPIC(options_.topics, "device_automation", TRIGGER_ID(options_.topics, key)),
            TRIGGER_CONFIG(options_.topics, key));
    for (std::size_t i = 0; i < options_.units.size(); ++i) publish_state(i);
    // Empty until the daemon's first report; nothing is published in its place.
    if (interface_)
        connection_.publish(INTERFACE_TOPIC(options_.topics), INTERFACE_PAYLOAD(*interface_), true);
    if (keeper_) connection_.publish(KEEPER_TOPIC(options_.topics), KEEPER_PAYLOAD(*keeper_), true);
    // The list is written when the broker has them all; until then the old one stands.
    if (all && !announced_written_) announcing_ = std::move(ids);
}

// Reads the daemon's table at the moment of publishing. A unit the table does not know yet is
// skipped, so no state is invented for it.
void Bridge::publish_state(std::size_t unit) {
    const Unit& u = options_.units[unit];
    const auto& state = daemon_.states().get(u.housecode, u.number);
    if (!state) return;
    connection_.publish(STATE_TOPIC(options_.topics, u),
                        STATE_PAYLOAD(u.kind, *state, shown_level_[unit]), true);
}

void Bridge::publish_availability() {
    connection_.publish(AVAILABILITY_TOPIC(options_.topics), line_available_ ? ONLINE : OFFLINE,
                        true);
}

void Bridge::broker_message(std::string_view topic, std::string_view payload) {
    if (topic == HA_STATUS_TOPIC) {
        if (payload == ONLINE) publish_all();
        return;
    }
    if (topic == SCENE_TOPIC(options_.topics)) {
        // The payload must equal a configured name exactly, including case and spaces.
        const auto scene = std::find(options_.scenes.begin(), options_.scenes.end(), payload);
        if (scene == options_.scenes.end())
            daemon_.log(std::string(serve::LOG_WARNING) + "mqtt: " + std::string(topic) +
                        ": refused \"" + std::string(payload.substr(0, 40)) +
                        "\": no such scene in the config");
        else
            daemon_.scene_pressed(*scene);
        return;
    }
    if (topic == COMMAND_TOPIC(options_.topics)) {
        if (payload == PRESS_SET_CLOCK || payload == PRESS_APPLY)
            daemon_.button_pressed(payload);
        else
            daemon_.log(std::string(serve::LOG_WARNING) + "mqtt: " + std::string(topic) +
                        ": refused \"" + std::string(payload.substr(0, 40)) + "\": not " +
                        std::string(PRESS_SET_CLOCK) + " or " + std::string(PRESS_APPLY));
        return;
    }
    // The topic has to be copied because the map is keyed by std::string.
    const auto found = by_set_topic_.find(std::string(topic));
    if (found == by_set_topic_.end()) return;
    const Unit& unit = options_.units[found->second];
    const ParsedSet parsed = PARSE_SET(unit.kind, payload);
    if (!parsed.request) {
        daemon_.log(std::string(serve::LOG_WARNING) + "mqtt: " + std::string(topic) + ": refused " +
                    parsed.error);
        return;
    }
    // accepted_ms is the time of the service() call that delivered the message; take_command()
    // measures the command's age from it.
    const WaitingCommand waiting{
        {unit.housecode, unit.number, LEVEL_FUNCTION_OF_REQUEST(*parsed.request)},
        unit.name,
        now_ms_};
    // offer() decides whether the daemon has to be asked for a place; when it returns false, no
    // place is requested.
    if (outbox_.offer(waiting)) daemon_.command_waiting();
}

// Empty both when nothing waits and when the command was too old, so the caller must accept a turn
// that yields nothing to send.
std::optional<UnitCommand> Bridge::take_command(std::int64_t now_ms) {
    const auto taken = outbox_.take(now_ms);
    if (!taken) return std::nullopt;
    if (taken->stale) {
        // Whole seconds, rounded down: accepted at 10000 and taken at 75400 gives 65.
        const std::int64_t age_s = (now_ms - taken->waiting.accepted_ms) / 1000;
        daemon_.log(std::string(serve::LOG_WARNING) + "mqtt: dropped the command for " +
                    taken->waiting.unit_name + ": " + std::to_string(age_s) +
                    " s old when the line was free");
        return std::nullopt;
    }
    return taken->waiting.command;
}

// The daemon must have updated its table before calling this, since publish_state() reads the
// state from there and not from `change`.
void Bridge::unit_changed(const serve::StateChange& change) {
    for (std::size_t i = 0; i < options_.units.size(); ++i) {
        const Unit& u = options_.units[i];
        if (u.housecode != change.housecode || u.number != change.unit) continue;
        // A state without a level leaves the last one standing: after 40, a dim of unknown level
        // is still published with 40 at hand.
        if (const auto level = LEVEL_SHOWN(change.state)) shown_level_[i] = level;
        publish_state(i);
    }
}

void Bridge::panel_report(HOUSECODE housecode, UnitSet units, std::uint8_t function) {
    // Both dim codes become one, so that the key matches those announced at the start and a lamp's
    // dim does not get a second trigger.
    if (function == FUNCTION_DIM) function = FUNCTION_DIM_REPORTED;
    if (function != FUNCTION_ON && function != FUNCTION_OFF && function != FUNCTION_DIM_REPORTED)
        return;
    for (int number = 1; number <= UNITS_PER_HOUSECODE; ++number) {
        if (!units.has(number)) continue;
        const PanelKey key{housecode, number, function};
        // The config goes out before the press, so that Home Assistant can know the trigger when
        // it fires. The key stays in triggers_ even if this publish fails, and the next
        // publish_all() sends it again.
        if (triggers_.insert(key).second)
            connection_.publish(CONFIG_TOPIC(options_.topics, "device_automation",
                                             TRIGGER_ID(options_.topics, key)),
                                TRIGGER_CONFIG(options_.topics, key), true);
        // Not retained: a press is an event, and a retained one would be delivered again to each
        // new subscriber.
        connection_.publish(PANEL_TOPIC(options_.topics), PANEL_PAYLOAD(key), false);
    }
}

// States are sent again when the line returns, to bring the entities up to the daemon's current
// table.
void Bridge::line_available(bool available) {
    if (available == line_available_) return;
    line_available_ = available;
    publish_availability();
    if (available)
        for (std::size_t i = 0; i < options_.units.size(); ++i) publish_state(i);
}

// An empty optional equals no state, so the first report is published whatever it holds. The value
// is stored for publish_all() to repeat after a reconnect.
void Bridge::interface_state(const InterfaceState& state) {
    if (interface_ == state) return;
    interface_ = state;
    connection_.publish(INTERFACE_TOPIC(options_.topics), INTERFACE_PAYLOAD(state), true);
}

void Bridge::keeper_state(const KeeperState& state) {
    if (keeper_ == state) return;
    keeper_ = state;
    connection_.publish(KEEPER_TOPIC(options_.topics), KEEPER_PAYLOAD(state), true);
}

// Holds just the units and scenes, which come from the config. Sensors, buttons and triggers are
// not listed, so they are not removed through this file.
std::set<std::pair<std::string, std::string>> Bridge::announced_now() const {
    std::set<std::pair<std::string, std::string>> entries;
    for (const Unit& unit : options_.units)
        entries.emplace(std::string(COMPONENT(unit.kind)), UNIQUE_ID(options_.topics, unit));
    for (const std::string& scene : options_.scenes)
        entries.emplace("scene", SCENE_ID(options_.topics, scene));
    return entries;
}

// A failed read counts as an empty list: nothing is removed and the start goes on. A missing file
// is normal on a first run and is not logged.
std::set<std::pair<std::string, std::string>> Bridge::read_announced() {
    if (options_.announced_file.empty() || !options_.read_file) return {};
    std::string text, error;
    bool missing = false;
    if (!options_.read_file(options_.announced_file, text, missing, error)) {
        if (!missing) daemon_.log(std::string(serve::LOG_WARNING) + "mqtt: " + error);
        return {};
    }
    return PARSE_ANNOUNCED(text);
}

void Bridge::write_announced() {
    if (options_.announced_file.empty() || !options_.replace_file) return;
    std::string error;
    const std::string text = ANNOUNCED_TEXT(announced_now());
    // After a failure the flag stays false, so the next complete announcement tries the write
    // again.
    announced_written_ = options_.replace_file(options_.announced_file, text, error);
    if (!announced_written_) daemon_.log("mqtt: " + error);
}

} // namespace halvo::mqtt
