// `serve --mqtt` and the MQTT library: loaded only when the bridge is asked for, and a library
// that cannot be loaded stops the start with a message that says what to install.
#include "broker.h"
#include "tool/client/error.h"
#include "tool/mqtt/commands/mqtt_serve.h"
#include "tool/serve_extension_rig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>

namespace halvo::tool {
namespace {

class ServeExtensionTest : public ::testing::Test {
  protected:
    int loads = 0;
    // A loader that finds no library, as on a system without libmosquitto1.
    MosquittoLoader missing = [this](std::string& error) -> const MosquittoFunctions* {
        ++loads;
        error = "libmosquitto.so.1: cannot open shared object file: No such file or directory";
        return nullptr;
    };
    ServeExtensionRig rig;
    ServeExtension extension = MQTT_SERVE_EXTENSION(missing);

    std::unique_ptr<serve::ServeParticipant> start(const std::string& args) {
        return rig.start(extension, args);
    }
};

TEST_F(ServeExtensionTest, WithoutMqttTheLibraryIsNotLoaded) {
    EXPECT_EQ(start(""), nullptr);
    EXPECT_EQ(loads, 0);
}

TEST_F(ServeExtensionTest, AMissingLibraryStopsTheStartNamingItAndItsPackage) {
    try {
        start("--mqtt mqtt://127.0.0.1");
        FAIL() << "started without the library";
    } catch (const ToolError& e) {
        EXPECT_EQ(e.code, EXIT_USAGE);
        EXPECT_EQ(std::string(e.what()),
                  "--mqtt needs the MQTT client library libmosquitto.so.1 (libmosquitto.so.1: "
                  "cannot open shared object file: No such file or directory); it comes with the "
                  "Debian package libmosquitto1: apt-get install libmosquitto1");
    }
    EXPECT_EQ(loads, 1);
}

// Started by `serve --mqtt` beside the page: the device links to the page the other participant
// serves, and each scene of the config file is a scene entity.
TEST(ServeExtensionStarted, TheDeviceLinksToThePageAndTheConfigsScenesAreAnnounced) {
    struct Page : serve::ServeParticipant {
        void service(std::int64_t) override {}
        std::string page_url() override { return "http://127.0.0.1:8290/"; }
    } page;
    mqtt::test::Broker broker;
    ServeExtensionRig rig;
    rig.participants = {&page};
    rig.tool.options.sim = true;
    rig.tool.config = PARSE_CONFIG(
        "porch = A3 lamp\nscene.evening = porch on\nscene.Good-Night = porch off\n", "cp.conf");
    ServeExtension extension = MQTT_SERVE_EXTENSION(
        [](std::string&) -> const MosquittoFunctions* { return &mqtt::test::loaded_library(); });
    auto bridge = rig.start(extension, "--mqtt mqtt://127.0.0.1:" + std::to_string(broker.port()));
    ASSERT_NE(bridge, nullptr);
    mqtt::test::Client ha(broker.port());
    ha.subscribe("homeassistant/#");
    const auto seen = [&ha](const std::string& topic) {
        for (const auto& r : ha.received())
            if (r.topic == topic && !r.payload.empty()) return true;
        return false;
    };
    for (int i = 0; i < 500 && !(seen("homeassistant/scene/halvo_scene_good_night/config") &&
                                 seen("homeassistant/light/halvo_A3/config"));
         ++i) {
        pollfd p{bridge->wait_fd(), POLLIN, 0};
        ::poll(&p, p.fd < 0 ? 0 : 1, 10);
        bridge->service(rig.clock.ms);
    }
    const nlohmann::json light =
        nlohmann::json::parse(ha.last_on("homeassistant/light/halvo_A3/config").payload);
    EXPECT_EQ(light["device"]["configuration_url"], "http://127.0.0.1:8290/");
    for (const char* id : {"halvo_scene_evening", "halvo_scene_good_night"}) {
        const nlohmann::json scene = nlohmann::json::parse(
            ha.last_on("homeassistant/scene/" + std::string(id) + "/config").payload);
        EXPECT_EQ(scene["unique_id"], id);
        EXPECT_EQ(scene["command_topic"], "halvo/bridge/scene");
    }
    EXPECT_EQ(
        nlohmann::json::parse(
            ha.last_on("homeassistant/scene/halvo_scene_good_night/config").payload)["payload_on"],
        "Good-Night");
    bridge->stopping();
}

} // namespace
} // namespace halvo::tool
