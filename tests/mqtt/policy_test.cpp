// The outbox between the bridge and the daemon's queue, the reconnect delays, and the broker's
// URL.
#include "tool/mqtt/policy.h"
#include "tool/mqtt/url.h"

#include <gtest/gtest.h>

namespace halvo::mqtt {
namespace {

const std::int64_t t0 = 0;

WaitingCommand command(int unit, std::uint8_t level_function, std::int64_t accepted_ms) {
    return {{A, unit, level_function}, "unit" + std::to_string(unit), accepted_ms};
}

std::vector<std::uint8_t> drain(CommandOutbox& outbox, std::int64_t now_ms) {
    std::vector<std::uint8_t> sent;
    while (auto taken = outbox.take(now_ms)) sent.push_back(taken->waiting.command.level_function);
    return sent;
}

TEST(Outbox, QuickBrightnessChangesForOneUnitSendOnlyTheLast) {
    CommandOutbox outbox;
    EXPECT_TRUE(outbox.offer(command(3, 0x75, t0)));
    EXPECT_TRUE(outbox.offer(command(4, 0x02, t0)));      // another unit keeps its place
    EXPECT_FALSE(outbox.offer(command(3, 0x55, t0 + 1))); // replaces 0x75 where it stood
    EXPECT_FALSE(outbox.offer(command(3, 0x35, t0 + 2)));
    EXPECT_EQ(outbox.waiting(), 2u);
    EXPECT_EQ(drain(outbox, t0 + 3), (std::vector<std::uint8_t>{0x35, 0x02}));
}

TEST(Outbox, OnAndOffAreNeverMergedAway) {
    CommandOutbox outbox;
    EXPECT_TRUE(outbox.offer(command(3, 0x75, t0)));
    EXPECT_TRUE(outbox.offer(command(3, 0x03, t0))); // off after a dim: both go
    EXPECT_TRUE(outbox.offer(command(3, 0x55, t0))); // a dim after the off follows it
    EXPECT_TRUE(outbox.offer(command(3, 0x02, t0)));
    EXPECT_TRUE(outbox.offer(command(3, 0x02, t0)));
    EXPECT_EQ(drain(outbox, t0), (std::vector<std::uint8_t>{0x75, 0x03, 0x55, 0x02, 0x02}));
}

TEST(Outbox, OlderThanSixtySecondsWhenItsTurnComesIsStale) {
    CommandOutbox outbox;
    outbox.offer(command(1, 0x02, t0));
    outbox.offer(command(2, 0x02, t0 + 1'000));
    outbox.offer(command(3, 0x02, t0 + 2'000));
    EXPECT_FALSE(outbox.take(t0 + 60'000)->stale); // exactly 60 s: still in time
    EXPECT_TRUE(outbox.take(t0 + 61'001)->stale);
    EXPECT_FALSE(outbox.take(t0 + 61'001)->stale);
    EXPECT_FALSE(outbox.take(t0 + 99'000));
}

TEST(Reconnect, DelayDoublesUpToThirtySeconds) {
    const std::vector<long> expected = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(RECONNECT_DELAY_MS(static_cast<int>(i)), expected[i]) << i;
    EXPECT_EQ(RECONNECT_DELAY_MS(1000), 30000);
}

TEST(BrokerUrl, AddressesAndRefusals) {
    struct Good {
        const char* url;
        BrokerAddress address;
    };
    const Good good[] = {
        {"mqtt://localhost", {"localhost", 1883, false}},
        {"mqtt://10.0.0.2:1884/", {"10.0.0.2", 1884, false}},
        {"mqtts://broker.lan", {"broker.lan", 8883, true}},
        {"mqtt://[::1]:1999", {"::1", 1999, false}},
    };
    for (const Good& g : good) {
        std::string error;
        const auto address = PARSE_BROKER_URL(g.url, error);
        ASSERT_TRUE(address) << g.url << ": " << error;
        EXPECT_EQ(*address, g.address) << g.url;
    }
    const std::pair<const char*, const char*> bad[] = {
        {"tcp://host", "mqtt://"},
        {"mqtt://", "no host"},
        {"mqtt://user:secret@host", "must hold no user or password: put mqtt_user and"},
        {"mqtt://host:0", "port"},
        {"mqtt://host:70000", "port"},
        {"mqtt://host:", "port"},
        {"mqtt://host:12x", "port"},
        {"mqtt://host/path", "host name"},
        {"mqtt://[::1", "']'"},
    };
    for (const auto& [url, reason] : bad) {
        std::string error;
        EXPECT_FALSE(PARSE_BROKER_URL(url, error)) << url;
        EXPECT_NE(error.find(reason), std::string::npos) << url << ": " << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
}

} // namespace
} // namespace halvo::mqtt
