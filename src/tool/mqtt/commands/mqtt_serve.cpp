/*
 * Adds the --mqtt option to the serve command and, when it is given, builds the bridge that takes
 * part in the daemon's loop. The extension holds two callbacks sharing one URL string: `define`
 * lets the command line fill it, and `start` later reads it, loads the library, turns the config
 * into bridge options and returns a started participant. From then on the loop asks the
 * participant for its descriptor and longest wait, and calls service() to do the network work.
 * Problems in the setup that must stop the daemon are thrown as usage errors.
 */
#include "tool/mqtt/commands/mqtt_serve.h"

#include "platform/posix/daemon/serve_io.h"
#include "platform/posix/files/state_paths.h"
#include "platform/posix/files/text_file.h"
#include "tool/client/error.h"
#include "tool/mqtt/daemon_bridge.h"
#include "tool/serve/log_priority.h"

#include <memory>

namespace halvo::tool {

namespace {

// The bridge's turn in the daemon's loop.
class Participant : public serve::ServeParticipant {
  public:
    Participant(mqtt::BridgeOptions options, serve::Daemon& daemon, Tool& tool,
                const serve::Daemon::Log& log, const MosquittoFunctions& library)
        : bridge_(std::move(options), daemon, daemon.clock(), host_minute(tool), log, library) {}

    // Separate from the constructor because it can fail; the exception carries the bridge's own
    // reason.
    void start(Tool& tool) {
        // The daemon's line is every command's, whatever names it: the name only has to be there.
        const DeviceChoice choice = tool.device_choice();
        // Rebuilds the global options that select this daemon's config and line. With a config
        // file and a real device the result is --config FILE --device PATH; a simulated line gives
        // --sim, followed by --sim-state FILE when one is set.
        std::vector<std::string> global;
        if (!tool.config.file.empty()) global = {"--config", tool.config.file};
        if (choice.sim) {
            global.push_back("--sim");
            if (!choice.sim_state.empty())
                global.insert(global.end(), {"--sim-state", choice.sim_state});
        } else {
            global.insert(global.end(), {"--device", choice.path});
        }
        // Handed over before the bridge starts, so that they are in place for whatever it does
        // from then on.
        bridge_.global_options(std::move(global));
        std::string error;
        if (!bridge_.start(error)) throw USAGE_ERROR(error);
    }
    int wait_fd() override { return bridge_.socket(); }
    int wait_ms(std::int64_t) override { return bridge_.due_in_ms(); }
    // A timeout of 0, because the waiting is done by the daemon's own poll on wait_fd() and
    // wait_ms(); a wait here would hold up the rest of the loop.
    void service(std::int64_t) override { bridge_.service(0); }
    void stopping() override { bridge_.stop(); }
    std::string status() override {
        return bridge_.bridge().connected() ? "broker connected" : "broker not connected";
    }
    std::optional<serve::BrokerState> broker() override { return bridge_.bridge().broker_state(); }

  private:
    // The returned function asks the host for the time at each call. It holds a reference, so the
    // host must outlive the bridge.
    static mqtt::HostWeekMinute host_minute(Tool& tool) {
        return [&host = tool.host()] { return WEEK_MINUTE(host.now()); };
    }

    mqtt::DaemonBridge bridge_;
};

// Keeps the aliases that have a kind and name exactly one unit. Leaving one out is logged but does
// not stop the daemon.
std::vector<mqtt::Unit> units_of(const Config& config, const serve::Daemon::Log& log) {
    std::vector<mqtt::Unit> units;
    for (const Alias& alias : config.aliases) {
        if (alias.kind == UnitKind::UNSPECIFIED) continue; // for cp290 only
        // `number` ends as the highest unit found and means something only when `count` is 1. An
        // alias for units 3 and 5 gives count 2 and number 5, and is left out.
        int count = 0, number = 0;
        for (int u = 1; u <= 16; ++u)
            if (alias.units.has(u)) ++count, number = u;
        if (count != 1) {
            log(std::string(serve::LOG_WARNING) + "mqtt: the alias " + alias.name + " names " +
                std::to_string(count) +
                " units; an entity is one unit: left out of Home Assistant");
            continue;
        }
        units.push_back({alias.name, alias.housecode, number,
                         alias.kind == UnitKind::LAMP ? mqtt::Kind::LAMP : mqtt::Kind::APPLIANCE});
    }
    return units;
}

} // namespace

ServeExtension MQTT_SERVE_EXTENSION(MosquittoLoader load) {
    // Shared because the parser writes into the string through a reference after this function has
    // returned; the two callbacks keep it alive.
    auto url = std::make_shared<std::string>();
    ServeExtension extension;
    extension.define = [url](CLI::App& serve) {
        serve.add_option("--mqtt", *url,
                         "publish to Home Assistant through the broker at mqtt://HOST[:PORT] or "
                         "mqtts://HOST[:PORT]; login and CA from the config file");
    };
    extension.start = [url, load = std::move(load)](
                          serve::Daemon& daemon, Tool& tool, const serve::Daemon::Log& log,
                          const std::vector<serve::ServeParticipant*>& participants)
        -> std::unique_ptr<serve::ServeParticipant> {
        // Without --mqtt there is no participant, and neither the library nor the MQTT settings
        // are looked at.
        if (url->empty()) return nullptr;
        std::string error;
        const auto address = mqtt::PARSE_BROKER_URL(*url, error);
        if (!address) throw USAGE_ERROR("--mqtt: " + error);
        // Loaded only after the address has been accepted, so a mistyped URL is reported before a
        // missing library. The bridge calls through this table for as long as it lives.
        const MosquittoFunctions* library = load(error);
        if (library == nullptr)
            throw USAGE_ERROR("--mqtt needs the MQTT client library " +
                              std::string(MOSQUITTO_LIBRARY) + " (" + error +
                              "); it comes with the Debian package " + MOSQUITTO_PACKAGE +
                              ": apt-get install " + MOSQUITTO_PACKAGE);
        mqtt::BridgeOptions options;
        options.connection.address = *address;
        options.connection.user = tool.config.mqtt_user;
        options.connection.password = tool.config.mqtt_password;
        options.connection.ca_file = tool.config.mqtt_ca;
        // Tells the user where the login comes from, with a wording of its own when no config file
        // was read.
        options.connection.login_source =
            "mqtt_user and mqtt_password in " +
            (tool.config.file.empty() ? std::string("the config file (none was read)")
                                      : tool.config.file);
        // A password without a user is refused here, before any connection is tried.
        if (!options.connection.password.empty() && options.connection.user.empty())
            throw USAGE_ERROR("mqtt_password is given without mqtt_user in " + tool.config.file);
        options.topics = mqtt::NAMED_TOPICS(tool.config.name);
        options.units = units_of(tool.config, log);
        for (const Scene& scene : tool.config.scenes) options.scenes.push_back(scene.name);
        // The page, when the daemon serves one: asked once the participants are all there.
        options.page_url = [&participants]() -> std::string {
            // The first participant with a page wins, and an empty answer means no page. The list
            // is captured by reference, so it must outlive the bridge, which asks again at each
            // announcement.
            for (serve::ServeParticipant* p : participants)
                if (std::string url = p->page_url(); !url.empty()) return url;
            return {};
        };
        options.replace_file = posix::replace_text_file;
        options.read_file = posix::read_text_file;
        // Beside the daemon's unit states.
        const std::string states = posix::default_states_path(error, tool.config.name);
        // The list goes into the directory of the states file, with the configured name added so
        // that named daemons keep separate lists: /a/b/states with the name attic gives
        // /a/b/mqtt-announced-attic. In a path without a slash, rfind() returns npos, which plus 1
        // wraps to 0 and leaves the directory part empty.
        if (!states.empty())
            options.announced_file =
                states.substr(0, states.rfind('/') + 1) + "mqtt-announced" +
                (tool.config.name.empty() ? std::string() : "-" + tool.config.name);
        else
            log(std::string(serve::LOG_WARNING) + "mqtt: " + error +
                "; removed aliases will keep their entities");
        auto participant =
            std::make_unique<Participant>(std::move(options), daemon, tool, log, *library);
        // If this throws, the unique_ptr destroys the participant and the daemon never gets to see
        // it.
        participant->start(tool);
        return participant;
    };
    return extension;
}

} // namespace halvo::tool
