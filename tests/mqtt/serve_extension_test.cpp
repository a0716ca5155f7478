// `serve --mqtt` and the MQTT library: loaded only when the bridge is asked for, and a library
// that cannot be loaded stops the start with a message that says what to install.
#include "tool/client/error.h"
#include "tool/mqtt/commands/mqtt_serve.h"
#include "tool/serve_extension_rig.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace halvo::tool
