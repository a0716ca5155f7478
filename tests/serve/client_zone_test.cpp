// Each client's command runs in the client's time zone, and 2000 clients with as many zones
// leave the daemon as it was: its environment untouched (setting TZ for each request grew it by
// a copy of every value), its cache of zones at its bound. Through the daemon's real socket.
#include "platform/posix/process/time_zones.h"
#include "serve/socket_loop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace halvo::test {
namespace {

TEST(ClientZones, TwoThousandZonesThroughTheSocketEachRightAndTheCacheBounded) {
    ::setenv("TZ", "XST+3", 1); // the daemon's own zone, three hours behind UTC
    const char* own = std::getenv("TZ");
    SocketLoop rig;
    const tool::LocalTime utc = rig.host.time; // the host's clock is UTC (no offset)
    const int utc_minute = utc.hour * 60 + utc.minute;
    for (int i = 0; i < 2000; ++i) {
        // As many zones, each named apart and some minutes ahead of UTC.
        const int ahead = (i * 7) % (14 * 60);
        const std::string tz = "<ZN" + std::to_string(i) + ">-" + std::to_string(ahead / 60) + ":" +
                               std::to_string(ahead % 60);
        const serve::Outcome o =
            rig.run({"--json", "setclock", "--check"},
                    serve::Environment{{"TZ", tz},
                                       {"CP290_DEVICE", "/dev/ttyUSB0"},
                                       {"XDG_CONFIG_HOME", "/nonexistent-config-home"}});
        ASSERT_TRUE(o.exit == tool::EXIT_DONE || o.exit == tool::EXIT_DIFFERS)
            << tz << ": " << o.exit << " " << o.err;
        const auto host = nlohmann::json::parse(o.out)["host"];
        ASSERT_EQ(host["hour"].get<int>() * 60 + host["minute"].get<int>(),
                  (utc_minute + ahead) % (24 * 60))
            << tz << ": " << o.out;
        ASSERT_LE(posix::CACHED_ZONES(), posix::MOST_CACHED_ZONES);
    }
    EXPECT_EQ(posix::CACHED_ZONES(), posix::MOST_CACHED_ZONES);
    EXPECT_EQ(std::getenv("TZ"), own); // never set again, not even to the same value
    EXPECT_STREQ(own, "XST+3");
    EXPECT_EQ(rig.finish(), 0);
    ::unsetenv("TZ");
}

} // namespace
} // namespace halvo::test
