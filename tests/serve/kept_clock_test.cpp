// The daemon keeps the interface's clock at the host's local time: at the open, in the first
// minute after each change to and from summer time, and at the hourly check after a drift. Two
// days around each change of Europe/Berlin and America/New_York, second by second on the test
// clock.
#include "serve/keeper_fixture.h"

namespace halvo::test {
namespace {

struct Change {
    const char* zone;
    int (*offset)(std::int64_t);
    std::int64_t at; // the change, UTC
};

// The device's clock against the host's local time.
class ClockTest : public KeeperTest {
  protected:
    using KeeperTest::KeeperTest;
    std::string log_text() const {
        std::string text;
        for (const std::string& line : log_) text += line + "\n";
        return text;
    }
};

class KeptClock : public ClockTest, public testing::WithParamInterface<Change> {
  protected:
    KeptClock() : ClockTest(GetParam().at - 86'400 + 4321) { clock_.offset = GetParam().offset; }
};

TEST_P(KeptClock, NeverAMinuteOffForLongerThanTwoMinutesWithOnlyTheNeededSets) {
    // The interface comes 7 minutes slow, with its events.
    sim::DeviceMemory memory;
    memory.events[0] = record(0x7F, 2, 30, 0x60, 1, 0x02);
    memory.clock_ms = (week_second(clock_.local_seconds()) - 7 * 60) * 1000;
    load(memory);
    start({.verify_at = std::nullopt, .keep_clock = true});

    std::int64_t off_since = -1, longest = 0;
    const std::int64_t drift_at = GetParam().at + 12 * 3600 + 17 * 60;
    bool drifted = false;
    while (clock_.unix_seconds() < GetParam().at + 86'400) {
        if (!drifted && clock_.unix_seconds() >= drift_at) {
            // The interface's clock runs 3 minutes fast, behind the daemon's back.
            EXPECT_EQ(count("command 2"), 2) << "the open's and the change's";
            drifted = true;
            sim::DeviceMemory m = aux_.device().memory();
            m.clock_ms = (week_second(clock_.local_seconds()) + 180) % WEEK * 1000;
            aux_.device().load(m);
            off_since = -1;
        }
        daemon_->turn(1000);
        const std::int64_t now = clock_.unix_seconds();
        if (std::abs(behind()) > 60) {
            if (off_since < 0) off_since = now;
            if (!drifted) longest = std::max(longest, now - off_since);
        } else {
            off_since = -1;
        }
    }
    EXPECT_LE(longest, 120);
    // The drift is mended at the next hourly check.
    EXPECT_LT(std::abs(behind()), 60);
    EXPECT_EQ(count("command 2"), 3);
    EXPECT_EQ(daemon_->clock_sets(), 3);
    const std::string change =
        std::string("the host's offset from UTC went from ") +
        (GetParam().offset(GetParam().at - 1) == 60     ? "+01:00 to +02:00"
         : GetParam().offset(GetParam().at - 1) == 120  ? "+02:00 to +01:00"
         : GetParam().offset(GetParam().at - 1) == -300 ? "-05:00 to -04:00"
                                                        : "-04:00 to -05:00");
    EXPECT_TRUE(logged(change)) << change;
    EXPECT_TRUE(logged("(at the open): it was 7 minutes behind"));
    EXPECT_TRUE(logged("(the hourly check): it was 3 minutes ahead")) << log_text();
    EXPECT_TRUE(logged(GetParam().offset(GetParam().at - 1) < GetParam().offset(GetParam().at)
                           ? "): it was 60 minutes behind"
                           : "): it was 60 minutes ahead"))
        << log_text();
}

INSTANTIATE_TEST_SUITE_P(
    SummerTime, KeptClock,
    testing::Values(Change{"Berlin_spring", berlin_offset, unix_of(2026, 3, 29, 1)},
                    Change{"Berlin_autumn", berlin_offset, unix_of(2026, 10, 25, 1)},
                    Change{"NewYork_spring", new_york_offset, unix_of(2026, 3, 8, 7)},
                    Change{"NewYork_autumn", new_york_offset, unix_of(2026, 11, 1, 6)}),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.zone); });

// The host's clock stepped (NTP mending a host that ran ahead, a hand set): the interface's clock
// followed the host's before the step, and its hourly check lies up to an hour (and the step) away.
class HostClockStep : public ClockTest, public testing::WithParamInterface<int> {};

TEST_P(HostClockStep, IsFoundWithinTwoMinutesNotAtTheNextHoursCheck) {
    const int step = GetParam();
    sim::DeviceMemory memory;
    memory.clock_ms = week_second(clock_.local_seconds()) * 1000;
    load(memory);
    start({.verify_at = std::nullopt, .keep_clock = true});
    // 10:05:40, the hour's check behind it.
    while (clock_.unix_seconds() < unix_of(2026, 6, 15, 10, 5) + 40) daemon_->turn(1000);
    ASSERT_LT(std::abs(behind()), 60);
    const int sets = daemon_->clock_sets();
    clock_.start_unix += step;
    ASSERT_GT(std::abs(behind()), 60);
    std::int64_t found = -1;
    for (int s = 0; s < 20 * 60; ++s) {
        daemon_->turn(1000);
        if (found < 0 && std::abs(behind()) < 60) found = s;
    }
    EXPECT_GE(found, 0) << log_text();
    EXPECT_LE(found, 120) << log_text();
    EXPECT_LT(std::abs(behind()), 60);
    EXPECT_EQ(daemon_->clock_sets(), sets + 1) << log_text();
    const std::string note = "the host's clock stepped " + std::string(step < 0 ? "back " : "on ") +
                             std::to_string(std::abs(step)) + " s";
    EXPECT_TRUE(logged(note)) << note << "\n" << log_text();
}

INSTANTIATE_TEST_SUITE_P(BackAndOn, HostClockStep, testing::Values(-300, -90, 300, 90),
                         [](const testing::TestParamInfo<int>& info) {
                             return (info.param < 0 ? "Back" : "On") +
                                    std::to_string(std::abs(info.param)) + "s";
                         });

TEST_F(KeeperTest, TheClockIsLeftAloneWhenNotKept) {
    sim::DeviceMemory memory;
    memory.clock_ms = 3 * 3600 * 1000; // Monday 03:00; local time is Monday 10:00
    load(memory);
    clock_.offset = berlin_offset;
    start({.verify_at = std::nullopt, .keep_clock = false});
    for (int i = 0; i < 3 * 3600; ++i) daemon_->turn(1000);
    EXPECT_EQ(count("command 2"), 0);
}

} // namespace
} // namespace halvo::test
