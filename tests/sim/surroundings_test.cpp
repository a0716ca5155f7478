// What happens around the simulated CP-290: the mains cut and back (with and without a good
// battery), its clock moved or running fast or slow, and noise on the line; and the control lines
// that ask for them.
#include "sim/device_bench.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

const Bytes EVENT_A1_ON_MON_0630 = {8, 0x01, 6, 30, 0x80, 0x00, 0x60, 0x02};

TEST(Surroundings, ControlLinesBeyondTheKeys) {
    struct Case {
        const char* line;
        sim::ControlAction action;
    };
    const Case cases[] = {
        {"power off", sim::PowerSwitch{false}},
        {" POWER On\n", sim::PowerSwitch{true}},
        {"clock +10m", sim::ClockShift{10 * sim::MINUTE_MS}},
        {"clock -90s", sim::ClockShift{-90 * sim::SECOND_MS}},
        {"clock +2h", sim::ClockShift{2 * sim::HOUR_MS}},
        {"noise 5s", sim::LineNoise{5 * sim::SECOND_MS}},
        {"press A3 on", sim::PanelPress{0x60, 0x20, 0x00, 0x02}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto action = sim::parse_control(c.line, error);
        ASSERT_TRUE(action) << c.line << ": " << error;
        EXPECT_EQ(*action, c.action) << c.line;
    }
    struct Wrong {
        const char* line;
        const char* names;
    };
    const Wrong wrong[] = {
        {"power", "power takes on or off"},
        {"power up", "power takes on or off"},
        {"clock 10m", "signed time"},
        {"clock +10x", "signed time"},
        {"clock +0m", "signed time"},
        {"clock +169h", "signed time"},
        {"noise", "at most an hour"},
        {"noise 61m", "at most an hour"},
        {"noise -5s", "at most an hour"},
        {"reboot", "one of: press A3 on, power off"},
        {"press A3 toggle", "no function TOGGLE"},
    };
    for (const Wrong& w : wrong) {
        std::string error;
        EXPECT_FALSE(sim::parse_control(w.line, error)) << w.line;
        EXPECT_NE(error.find(w.names), std::string::npos) << w.line << ": " << error;
    }
}

TEST(Surroundings, APowerCutWithAFlatBatteryLosesTheMemoryAndKeepsTheModules) {
    DeviceBench bench;
    bench.exchange(frame({0, 0xE0}));        // base housecode B
    bench.exchange(set_clock(0x04, 18, 45)); // WED 18:45
    bench.exchange(store(3, EVENT_A1_ON_MON_0630));
    bench.exchange(frame({1, 0x02, 0x60, 0x00, 0x80, 0xE2})); // A1 on
    ASSERT_TRUE(bench.device.module('A', 1).on);

    bench.device.power_off();
    EXPECT_TRUE(bench.exchange(frame({4})).empty()); // hears nothing while off
    bench.collect(5'000);
    bench.device.power_on(false);
    EXPECT_TRUE(bench.logged("power on: memory lost"));
    // Status 0, the clock at Monday 00:00 (5 s on), base housecode A as from the box.
    EXPECT_EQ(bench.exchange(frame({4})), ack(0, {0, 0, 0x01, 0x60, 0x61}));
    EXPECT_TRUE(bench.device.event(3).vacant());
    EXPECT_TRUE(bench.device.module('A', 1).on);
}

TEST(Surroundings, APowerCutWithAGoodBatteryKeepsMemoryAndClock) {
    DeviceBench bench;
    bench.exchange(frame({0, 0xE0}));
    bench.exchange(set_clock(0x04, 18, 45));
    bench.exchange(store(3, EVENT_A1_ON_MON_0630));
    bench.device.power_off();
    bench.collect(2 * sim::MINUTE_MS);
    bench.device.power_on(true);
    EXPECT_EQ(bench.exchange(frame({4})),
              ack(1, {47, 18, 0x04, 0xE0, checksum({47, 18, 0x04, 0xE0})}));
    EXPECT_FALSE(bench.device.event(3).vacant());
}

TEST(Surroundings, ABytePendingWhenThePowerGoesIsLost) {
    DeviceBench bench(sim::Cp290Options{}); // paced: the reply takes its time
    bench.send(frame({4}));
    bench.device.power_off();
    EXPECT_TRUE(bench.collect(2'000).empty());
    EXPECT_FALSE(bench.device.command_in_progress());
}

TEST(Surroundings, TheClockMovedRunsNothingForTheMinutesPassedOver) {
    DeviceBench bench;
    bench.exchange(frame({0, 0x60}));
    bench.exchange(set_clock(0x01, 6, 20)); // MON 06:20
    bench.exchange(store(3, EVENT_A1_ON_MON_0630));
    bench.device.shift_clock(20 * sim::MINUTE_MS); // past 06:30 without running it
    EXPECT_EQ(bench.device.clock().hour, 6);
    EXPECT_EQ(bench.device.clock().minute, 40);
    EXPECT_TRUE(bench.run_clock(5 * sim::MINUTE_MS).empty());
    bench.device.shift_clock(-16 * sim::MINUTE_MS); // back to 06:29: it runs at 06:30
    const auto runs = bench.run_clock(2 * sim::MINUTE_MS);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].at.hour, 6);
    EXPECT_EQ(runs[0].at.minute, 30);
    bench.device.shift_clock(-7 * sim::HOUR_MS); // back across Monday's start: Sunday 23:3x
    EXPECT_EQ(bench.device.clock().day, 6);
}

TEST(Surroundings, ADriftingClockGainsItsRateAndStillRunsEachEventOnce) {
    // Two minutes a day fast, and slow: after a day of real time the clock is that far off, to
    // the millisecond, and the event in between ran once, at its minute by the device's clock.
    for (const sim::Millis drift : {sim::Millis{120'000}, sim::Millis{-120'000}, sim::Millis{7}}) {
        DeviceBench bench;
        bench.device.faults().drift_ms_per_day = drift;
        bench.exchange(frame({0, 0x60}));
        bench.exchange(set_clock(0x01, 0, 0)); // MON 00:00
        bench.exchange(store(3, EVENT_A1_ON_MON_0630));
        const sim::Millis start = bench.t;
        const sim::Millis start_clock = bench.device.memory().clock_ms;
        const auto runs = bench.run_clock(sim::DAY_MS);
        ASSERT_EQ(runs.size(), 1u) << drift;
        EXPECT_EQ(runs[0].at.hour, 6) << drift;
        EXPECT_EQ(runs[0].at.minute, 30) << drift;
        const sim::Millis moved = bench.device.memory().clock_ms - start_clock;
        EXPECT_EQ(moved, (bench.t - start) + drift) << drift;
    }
}

TEST(Surroundings, NoiseComesInsideARepliesAndStopsWhenItsTimeIsUp) {
    DeviceBench bench;
    bench.device.noise_for(100);
    bench.send(frame({4}));
    const Bytes during = bench.collect(100);
    // The reply's 12 bytes and a junk byte every 20 ms in among them.
    EXPECT_GE(during.size(), 12u + 4u);
    bench.collect(100);
    EXPECT_EQ(bench.exchange(frame({4})), ack(0, {0, 0, 0x01, 0x60, 0x61}));
    EXPECT_TRUE(bench.logged("noise on the line for 100 ms"));
}

} // namespace
} // namespace halvo::test
