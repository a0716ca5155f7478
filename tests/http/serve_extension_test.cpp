// `serve --http` and libmicrohttpd: loaded only when the page is asked for, and a library that
// cannot be loaded stops the start with a message that says what to install.
#include "tool/client/error.h"
#include "tool/http/commands/http_serve.h"
#include "tool/serve_extension_rig.h"

#include <gtest/gtest.h>

namespace halvo::tool {
namespace {

class HttpExtensionTest : public ::testing::Test {
  protected:
    int loads = 0;
    // A loader that finds no library, as on a system without libmicrohttpd12.
    posix::MicrohttpdLoader missing =
        [this](std::string& error) -> const posix::MicrohttpdFunctions* {
        ++loads;
        error = "libmicrohttpd.so.12: cannot open shared object file: No such file or directory";
        return nullptr;
    };
    ServeExtensionRig rig;
    ServeExtension extension = HTTP_SERVE_EXTENSION(missing);

    std::unique_ptr<serve::ServeParticipant> start(const std::string& args) {
        rig.tool.options.sim = true;
        return rig.start(extension, args);
    }
};

TEST_F(HttpExtensionTest, WithoutHttpTheLibraryIsNotLoaded) {
    EXPECT_EQ(start(""), nullptr);
    EXPECT_EQ(loads, 0);
}

TEST_F(HttpExtensionTest, AMissingLibraryStopsTheStartNamingItAndItsPackage) {
    try {
        start("--http 127.0.0.1:8290");
        FAIL() << "started without the library";
    } catch (const ToolError& e) {
        EXPECT_EQ(e.code, EXIT_USAGE);
        EXPECT_EQ(std::string(e.what()),
                  "--http: the page needs the HTTP server library libmicrohttpd.so.12 "
                  "(libmicrohttpd.so.12: cannot open shared object file: No such file or "
                  "directory); it comes with the Debian package libmicrohttpd12: apt-get "
                  "install libmicrohttpd12");
    }
    EXPECT_EQ(loads, 1);
}

} // namespace
} // namespace halvo::tool
