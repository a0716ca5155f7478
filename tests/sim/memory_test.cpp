// The simulated CP-290's memory: the state file's text, what counts as a change, and the clock
// that runs on while the simulator is away.
#include "sim/device_bench.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// Pins down the text form of the device's memory and the moments at which that memory must be
// saved. The sample built here is written, read back and used as the untouched target of damaged
// text. The later tests drive a bench with command frames, count its save callbacks, and move the
// device's clock ahead without running events.
sim::DeviceMemory sample() {
    sim::DeviceMemory m;
    m.has_data = true;
    m.base_housecode = 0xC0;
    // The clock counts milliseconds from Monday 00:00, so two whole days make it Wednesday.
    m.clock_ms = 2 * sim::DAY_MS + 13 * sim::HOUR_MS + 45 * sim::MINUTE_MS + 12 * sim::SECOND_MS;
    m.events[5] = sim::EventRecord{8, 0x01, 7, 5, 0xA0, 0x40, 0x60, 0x02};
    m.events[127] = sim::EventRecord{0x33, 0xFF, 99, 0, 0, 0, 0x61, 0xF5}; // what a host sent
    m.modules[0] = sim::Module{true, 0};                                   // A1
    // The index is sixteen per housecode letter plus the unit less one: P is 15 and unit 16 is 15,
    // giving 255.
    m.modules[15 * 16 + 15] = {true, 15};                                  // P16
    m.modules[2 * 16 + 2] = {false, 7};                                    // C3
    return m;
}

TEST(DeviceMemory, TextIsOneFactALine) {
    // Vacant events and untouched modules get no line. Event numbers, module levels and the save
    // time are decimal, but event bytes are two hex digits, so the hour 99 appears as 63 and comes
    // through although no clock reaches it.
    EXPECT_EQ(sim::serialize_memory(sample(), 1'700'000'000), "cp290-sim memory 1\n"
                                                              "saved 1700000000\n"
                                                              "status 1\n"
                                                              "base c0\n"
                                                              "clock Wed 13:45:12\n"
                                                              "event 5 08 01 07 05 a0 40 60 02\n"
                                                              "event 127 33 ff 63 00 00 00 61 f5\n"
                                                              "module A1 on 0\n"
                                                              "module C3 off 7\n"
                                                              "module P16 on 15\n");
}

TEST(DeviceMemory, RoundTrip) {
    const sim::DeviceMemory m = sample();
    sim::DeviceMemory back;
    std::int64_t saved_at = 0;
    std::string error;
    ASSERT_TRUE(
        sim::deserialize_memory(sim::serialize_memory(m, 1'700'000'123), back, saved_at, error))
        << error;
    EXPECT_EQ(back, m);
    EXPECT_EQ(saved_at, 1'700'000'123);

    // A fresh device comes back fresh.
    ASSERT_TRUE(sim::deserialize_memory(sim::serialize_memory({}, 0), back, saved_at, error));
    // back still held the sample before this read, so equality shows that loading replaces the old
    // events and modules instead of merging into them.
    EXPECT_EQ(back, sim::DeviceMemory{});
}

TEST(DeviceMemory, DamagedTextIsRefusedWithItsLineAndChangesNothing) {
    const std::string head = "cp290-sim memory 1\nstatus 1\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "line 1: not a cp290-sim memory file"},
        {"status 1\n", "line 1: not a cp290-sim memory file"},
        {head + "status 2\n", "line 3: status must be 0 or 1"},
        {head + "event 128 08 01 07 05 a0 40 60 02\n", "line 3: bad event"},
        {head + "event 5 08 01 07\n", "line 3: unknown line"},
        {head + "event 5 08 01 07 05 a0 40 60 2\n", "line 3: bad event"},
        {head + "\nmodule Q1 on 0\n", "line 4: bad module"},
        {head + "module A17 on 0\n", "line 3: bad module"},
        {head + "clock Mon 24:00:00\n", "line 3: bad clock"},
        {head + "base 6\n", "line 3: bad housecode code"},
        {head + "colour blue\n", "line 3: unknown line"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        // Both outputs start with recognisable values, so a reader that stored some lines before
        // meeting the bad one would be caught.
        sim::DeviceMemory m = sample();
        std::int64_t saved_at = 7;
        std::string error;
        EXPECT_FALSE(sim::deserialize_memory(text, m, saved_at, error));
        EXPECT_EQ(error, why);
        EXPECT_EQ(m, sample());
        EXPECT_EQ(saved_at, 7);
    }
}

TEST(DeviceMemory, EveryChangeIsSavedAndNothingElse) {
    struct Case {
        std::string name;
        Bytes frame;
        int saves;
    };
    const std::vector<Case> cases = {
        {"base housecode", frame({0, 0x60}), 1},
        {"direct command", frame({1, 0x02, 0x60, 0x00, 0x80, 0xE2}), 1},
        {"clock", set_clock(0x01, 7, 5), 1},
        {"event", store(1, {8, 0x01, 7, 5, 0xA0, 0x40, 0x60, 0x02}), 1},
        {"status", frame({4}), 0},
        {"upload", frame({5}), 0},
        {"self-test", frame({7}), 1},
        {"no command", frame({6}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case keeps the save count from carrying over.
        DeviceBench bench;
        bench.exchange(c.frame);
        EXPECT_EQ(bench.saves, c.saves);
    }
}

TEST(DeviceMemory, ATimerRunSavesTheModulesThatChanged) {
    DeviceBench bench;
    // One minute before the event, so the 60 seconds run below just reach 07:05.
    bench.exchange(set_clock(0x01, 7, 4));
    bench.exchange(store(5, {8, 0x01, 7, 5, 0x80, 0x00, 0x60, 0x02}));
    const int before = bench.saves;
    bench.run_clock(60'000);
    // The whole run gives one save. Event byte 0x80 is unit 1, which is A1 at index 0.
    EXPECT_EQ(bench.saves, before + 1);
    EXPECT_TRUE(bench.device.memory().modules[0].on);
}

TEST(DeviceMemory, WhileAwayTheClockRunsOnAndOneDayEventsExpireWithoutRunning) {
    DeviceBench bench;
    bench.exchange(set_clock(0x01, 10, 0));                              // Monday 10:00
    bench.exchange(store(7, {4, 0x01, 10, 30, 0x40, 0x00, 0x60, 0x02})); // today 10:30
    bench.exchange(store(8, {8, 0x7F, 10, 30, 0x40, 0x00, 0x60, 0x02})); // every day 10:30
    bench.exchange(store(9, {2, 0x08, 10, 30, 0x40, 0x00, 0x60, 0x02})); // Thursday 10:30
    const std::size_t lines = bench.log.size();

    // Monday 10:00 becomes Wednesday 10:05. Event 7 has passed and is erased, Thursday's event 9
    // is still ahead, and event 8 stays although its time went by twice.
    bench.device.let_time_pass(2 * sim::DAY_MS + 5 * sim::MINUTE_MS);
    EXPECT_EQ(bench.device.clock().day, 2);
    EXPECT_EQ(bench.device.clock().hour, 10);
    EXPECT_EQ(bench.device.clock().minute, 5);
    EXPECT_TRUE(bench.device.event(7).vacant());
    EXPECT_FALSE(bench.device.event(8).vacant());
    EXPECT_FALSE(bench.device.event(9).vacant());
    EXPECT_EQ(bench.log.size(), lines); // nothing ran
    EXPECT_FALSE(bench.device.output_ready());

    // Weeks away: every one-day event is gone, the time of day is kept.
    bench.device.let_time_pass(30 * sim::DAY_MS + 1 * sim::HOUR_MS);
    EXPECT_TRUE(bench.device.event(9).vacant());
    // Thirty days on from Wednesday is 32 % 7 = 4, a Friday; the extra hour turns 10:05 into
    // 11:05.
    EXPECT_EQ(bench.device.clock().day, (2 + 30) % 7);
    EXPECT_EQ(bench.device.clock().hour, 11);
}

} // namespace
} // namespace halvo::test
