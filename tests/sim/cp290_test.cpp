// The simulated CP-290 alone, byte for byte: every command's reply, the framing, the timer events
// on the test clock, the faults.
#include "sim/device_bench.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

using sim::Millis;

// A NORMAL event on Monday at 7:05 for A1, A3 and A10, function on.
const Bytes MONDAY_0705 = {8, 0x01, 7, 5, 0xA0, 0x40, 0x60, 0x02};

// A reply is six 0xFF bytes, the status byte and, for this command, five more bytes. The checksum
// covers the bytes after the status: 0x00 + 0x00 + 0x01 + 0x60 = 0x61.
TEST(Cp290, FreshDeviceReportsStatusZeroMondayMidnightHousecodeA) {
    DeviceBench bench;
    EXPECT_EQ(bench.exchange(frame({4})), ack(0, {
                                                     0x00, // minute
                                                     0x00, // hour
                                                     0x01, // Monday
                                                     0x60, // base housecode A
                                                     0x61, // checksum
                                                 }));
}

TEST(Cp290, SetClockIsAcknowledgedWithStatusOneAndReadBack) {
    DeviceBench bench;
    // Sunday 23:59: 2, 59, 23, 0x40 and the checksum 0x92.
    EXPECT_EQ(bench.exchange(frame({2, 59, 23, 0x40, 0x92})), ack(1));
    // The status 1 is not part of the sum: 59 + 23 + 0x40 + 0x60 = 0xF2.
    EXPECT_EQ(bench.exchange(frame({4})), ack(1, {59, 23, 0x40, 0x60, 0xF2}));
    EXPECT_TRUE(bench.logged("command 2: clock set to Sun 23:59"));
}

TEST(Cp290, ClockRollsOverIntoMonday) {
    DeviceBench bench;
    bench.exchange(set_clock(0x40, 23, 59));
    // One minute after Sunday 23:59 the day bit wraps from 0x40 round to 0x01.
    bench.run_clock(60'000);
    EXPECT_EQ(bench.exchange(frame({4})), ack(1, {0, 0, 0x01, 0x60, 0x61}));
}

TEST(Cp290, SetClockWithABadChecksumOrNoTimeIsAcknowledgedAndIgnored) {
    // The second and third frames carry correct checksums, 60 + 7 + 1 = 68 and 5 + 7 + 3 = 15, so
    // it is the range check that turns them down. The status read afterwards is still 0, which
    // shows that nothing was set.
    const std::vector<Bytes> frames = {
        frame({2, 5, 7, 0x01, 0x00}), // checksum wrong
        frame({2, 60, 7, 0x01, 68}),  // minute 60
        frame({2, 5, 7, 0x03, 15}),   // two days
    };
    for (const Bytes& f : frames) {
        DeviceBench bench;
        EXPECT_EQ(bench.exchange(f), ack(0));
        EXPECT_EQ(bench.exchange(frame({4})), ack(0, {0, 0, 0x01, 0x60, 0x61}));
    }
}

TEST(Cp290, BaseHousecodeErasesEveryEventEachTime) {
    DeviceBench bench;
    bench.exchange(store(5, MONDAY_0705));
    ASSERT_FALSE(bench.device.event(5).vacant());

    // The ack of the very command that sets the housecode already carries status 1.
    EXPECT_EQ(bench.exchange(frame({0, 0xE0})), ack(1));
    EXPECT_TRUE(bench.device.event(5).vacant());
    EXPECT_EQ(bench.exchange(frame({4})), ack(1, {0, 0, 0x01, 0xE0, 0xE1}));

    // Stored anew so that the second command has something to erase; erasing must not depend on
    // the housecode being a different one.
    bench.exchange(store(5, MONDAY_0705));
    bench.exchange(frame({0, 0xE0})); // the same housecode again
    EXPECT_TRUE(bench.device.event(5).vacant());
}

struct DirectCase {
    Bytes payload;     // level-function, housecode, units 9-16, units 1-8, checksum
    Bytes report_tail; // after the status byte
    char letter;
    int unit;
    sim::Module module; // afterwards
    std::string line;
};

TEST(Cp290, DirectCommandAcknowledgesThenReportsAfterThePowerLine) {
    // Units run from the top bit down: 0x80 is unit 1 or 9 and 0x01 is unit 8 or 16. The report
    // joins the housecode and the function in one byte, so A and OFF give 0x63, and then adds the
    // base housecode. Sums keep their low byte only: 0x63 + 0x80 + 0x60 = 0x143 becomes 0x43.
    const std::vector<DirectCase> cases = {
        {{0x03, 0x60, 0x00, 0x80, 0xE3},
         {0x63, 0x00, 0x80, 0x60, 0x43},
         'A',
         1,
         {false, 0},
         "A1 OFF"},
        {{0x02, 0x00, 0x80, 0x00, 0x82},
         {0x02, 0x80, 0x00, 0x60, 0xE2},
         'M',
         9,
         {true, 0},
         "M9 ON"},
        // Dimming goes out as 5 and comes back in the report as 4.
        {{0xF5, 0xC0, 0x01, 0x00, 0xB6},
         {0xC4, 0x01, 0x00, 0x60, 0x25},
         'P',
         16,
         {true, 15},
         "P16 DIM 15"},
    };
    for (const DirectCase& c : cases) {
        SCOPED_TRACE(c.line);
        DeviceBench bench;
        Bytes command{1};
        command.insert(command.end(), c.payload.begin(), c.payload.end());
        bench.send(frame(command));
        EXPECT_EQ(bench.collect(999), ack(0)); // the report waits for the power line
        // The report is a message of its own, with the acknowledge bytes and the status in front
        // again.
        EXPECT_EQ(bench.collect(20'000), ack(0, c.report_tail));
        EXPECT_EQ(bench.device.module(c.letter, c.unit), c.module);
        EXPECT_TRUE(bench.logged(c.line));
    }
}

TEST(Cp290, DimThenOnRestoresFullBrightness) {
    DeviceBench bench;
    // 0x75 is level 7 in the high four bits and function 5, dim, in the low ones. The module's
    // second value is this level, with 0 for full brightness.
    bench.exchange(frame({1, 0x75, 0x60, 0x00, 0x80, 0x55}));
    EXPECT_EQ(bench.device.module('A', 1), (sim::Module{true, 7}));
    bench.exchange(frame({1, 0x02, 0x60, 0x00, 0x80, 0xE2}));
    EXPECT_EQ(bench.device.module('A', 1), (sim::Module{true, 0}));
    bench.exchange(frame({1, 0x03, 0x60, 0x00, 0x80, 0xE3}));
    EXPECT_FALSE(bench.device.module('A', 1).on);
}

TEST(Cp290, UploadSendsOccupiedPlacesWithDimAsFourAndChecksumsOnlyThem) {
    DeviceBench bench;
    // The places 0, 37 and 127 cover both ends of the table and one in between. Storing events
    // leaves the status at 0, unlike setting the clock or the housecode.
    const Bytes first = {8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02};
    const Bytes dim = {9, 0x41, 18, 30, 0x00, 0x01, 0xC0, 0x75};
    const Bytes last = {4, 0x08, 0, 0, 0x80, 0x00, 0x00, 0x03};
    EXPECT_EQ(bench.exchange(store(0, first)), ack(0));
    EXPECT_EQ(bench.exchange(store(37, dim)), ack(0));
    EXPECT_EQ(bench.exchange(store(127, last)), ack(0));

    Bytes expected = ack(0);
    Bytes dim_up = dim;
    dim_up[7] = 0x74;
    // Builds the expected upload place by place: eight bytes for an occupied one, a single 0xFF
    // for a vacant one. The reply is therefore 7 + 3 * 8 + 125 + 1 = 157 bytes long, and its
    // length changes with the number of events.
    for (int n = 0; n < 128; ++n) {
        const Bytes* record = n == 0 ? &first : n == 37 ? &dim_up : n == 127 ? &last : nullptr;
        if (record) {
            expected.insert(expected.end(), record->begin(), record->end());
        } else {
            expected.push_back(0xFF);
        }
    }
    // The dim record counts with 0x74, the byte that crosses the line, not with the stored 0x75.
    // The cast keeps the low byte of the sum.
    expected.push_back(
        static_cast<std::uint8_t>(checksum(first) + checksum(dim_up) + checksum(last)));
    EXPECT_EQ(bench.exchange(frame({5})), expected);
    // Stored as it was sent; only the upload says 4.
    EXPECT_EQ(bench.device.event(37).level_function, 0x75);
}

TEST(Cp290, UploadOfAnEmptyDeviceIs128VacantMarkersAndChecksumZero) {
    DeviceBench bench;
    Bytes expected = ack(0, Bytes(128, 0xFF));
    expected.push_back(0x00);
    EXPECT_EQ(bench.exchange(frame({5})), expected);
}

TEST(Cp290, TheClearFormVacatesThePlace) {
    DeviceBench bench;
    bench.exchange(store(32, MONDAY_0705));
    ASSERT_FALSE(bench.device.event(32).vacant());
    // The address comes low byte first, so 0x00, 0x01 is 0x0100 = 256, and at eight bytes a place
    // that is place 32. The zeros fill the record and the checksum, which makes this frame as long
    // as one that stores an event.
    EXPECT_EQ(bench.exchange(frame({3, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0})), ack(0));
    EXPECT_TRUE(bench.device.event(32).vacant());
    EXPECT_TRUE(bench.logged("command 3: event 32 cleared"));
}

TEST(Cp290, AnEventWithABadChecksumOrAddressIsAcknowledgedAndNotStored) {
    struct Case {
        Bytes frame;
        std::string log;
    };
    // A frame is 16 sync bytes, the command at index 16, the address at 17 and 18, the record, and
    // the checksum last. The checksum covers the record only, so the two frames with a changed
    // address still have a valid sum and fail on the address alone. Place 5 is at 5 * 8 = 0x28 and
    // place 6 at 0x30, with 0x2C between them.
    Bytes bad_sum = store(5, MONDAY_0705);
    bad_sum.back() ^= 0x01;
    Bytes between = store(5, MONDAY_0705);
    between[17] = 0x2C; // address 0x002C: between places 5 and 6
    Bytes beyond = store(0, MONDAY_0705);
    beyond[18] = 0x04; // address 0x0400: place 128
    const std::vector<Case> cases = {
        {bad_sum, "checksum 0x56 does not match 0x57; event 5 not stored"},
        {between, "address 0x002C is no event place; not stored"},
        {beyond, "address 0x0400 is no event place; not stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        DeviceBench bench;
        // The acknowledge says only that the frame arrived; a host cannot tell from it whether the
        // event was stored.
        EXPECT_EQ(bench.exchange(c.frame), ack(0));
        for (int n = 0; n < 128; ++n) EXPECT_TRUE(bench.device.event(n).vacant()) << n;
        EXPECT_TRUE(bench.logged(c.log));
        EXPECT_EQ(bench.saves, 0);
    }
}

TEST(Cp290, FramingNeedsFiveSyncBytesAndIgnoresWhatIsNoCommand) {
    struct Case {
        std::string name;
        Bytes bytes;
        bool answered;
    };
    // Five 0xFF bytes in a row are the shortest sync. In the broken run below there are eight in
    // all, but never more than four together, so the count has to start again after any other
    // byte.
    const Bytes run4 = {0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes run5 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto then = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"sixteen", frame({4}), true},
        {"five", then(run5, {4}), true},
        {"four", then(run4, {4}), false},
        {"noise, then five", then({0x12, 0x04, 0xFF, 0x33}, then(run5, {4})), true},
        {"a run broken by another byte", then(then(run4, {0x00}), then(run4, {4})), false},
        {"byte 8 after the run", then(run5, {8}), false},
        {"byte 6 after the run", then(run5, {6}), false},
        {"no sync at all", {4, 5, 7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBench bench;
        const Bytes reply = bench.exchange(c.bytes);
        if (c.answered) {
            EXPECT_EQ(reply, ack(0, {0, 0, 0x01, 0x60, 0x61}));
        } else {
            EXPECT_EQ(reply, Bytes{});
            // and the device is still listening
            EXPECT_EQ(bench.exchange(frame({4})).size(), 12u);
        }
    }
}

TEST(Cp290, PayloadBytesOf0xFFAreTakenAsPayload) {
    DeviceBench bench;
    // Two 0xFF bytes select all 16 units. Payload is taken by its length, so inside a frame such
    // bytes must not be counted towards a new sync.
    const Bytes all_units = {8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02};
    EXPECT_EQ(bench.exchange(store(31, all_units)), ack(0));
    EXPECT_EQ(bench.device.event(31), sim::EventRecord::from_bytes(all_units.data()));
}

TEST(Cp290, AnUnfinishedFrameIsGivenUpSoTheNextCommandIsHeard) {
    DeviceBench bench;
    // If the device kept waiting, the first eight sync bytes of the next frame would be taken as
    // the rest of this event, and an acknowledge for it would come ahead of the status reply.
    bench.send(frame({3, 0x28, 0x00, 8})); // three of eleven payload bytes
    bench.collect(3'000);
    EXPECT_TRUE(bench.logged("frame given up"));
    EXPECT_EQ(bench.exchange(frame({4})), ack(0, {0, 0, 0x01, 0x60, 0x61}));
}

TEST(Cp290, SelfTestAnswersAfterItsDelayAndErasesEventsAndClockKeepingTheHousecode) {
    for (std::uint8_t result : {0, 3}) {
        SCOPED_TRACE(int(result));
        DeviceBench bench;
        bench.device.faults().self_test_result = result;
        // The housecode has to be set before the event is stored, because setting it erases every
        // event.
        bench.exchange(frame({0, 0xC0}));
        bench.exchange(set_clock(0x10, 12, 30));
        bench.exchange(store(9, MONDAY_0705));

        bench.send(frame({7}));
        EXPECT_EQ(bench.collect(499), Bytes{});
        // This reply has no status byte: seven 0xFF bytes come first, then the result. Nothing may
        // arrive during the first 499 ms.
        EXPECT_EQ(bench.collect(10'000), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, result}));
        EXPECT_TRUE(bench.device.event(9).vacant());
        EXPECT_EQ(bench.exchange(frame({4})), ack(0, {0, 0, 0x01, 0xC0, 0xC1}));
    }
}

TEST(Cp290, PacedRepliesCrossTheLineAtSixtyBytesASecond) {
    // With these options the line has its real speed: the 12 bytes of a status reply need 12 / 60
    // s = 200 ms, so the last one is still missing after 199 ms.
    sim::Cp290Options options;
    DeviceBench bench(options);
    bench.send(frame({4}));
    EXPECT_EQ(bench.collect(199).size(), 11u);
    EXPECT_EQ(bench.collect(1).size(), 1u);
}

TEST(Cp290, NormalEventRunsAtItsMinuteOnItsDayOnly) {
    DeviceBench bench;
    bench.exchange(set_clock(0x40, 23, 0)); // Sunday 23:00
    bench.exchange(store(5, MONDAY_0705));

    const auto runs_before = bench.run_clock(8 * 3600'000 + 4 * 60'000); // to Monday 7:04
    EXPECT_TRUE(runs_before.empty());
    EXPECT_EQ(bench.collect(60'000 - 1), Bytes{}); // 7:04:59.999 nothing yet
    // At 7:05 the event runs: its report goes out on the line.
    EXPECT_EQ(bench.collect(1000), ack(1, {
                                              0x62, // housecode A, function on
                                              0x40, // unit 10
                                              0xA0, // units 1 and 3
                                              0x60, // base housecode A
                                              0xA2, // checksum
                                          }));
    EXPECT_EQ(bench.log.back(), "timer event 5: A1 A3 A10 ON");
    EXPECT_EQ(bench.device.module('A', 1), (sim::Module{true, 0}));
    EXPECT_TRUE(bench.device.module('A', 3).on);
    EXPECT_TRUE(bench.device.module('A', 10).on);
    EXPECT_FALSE(bench.device.module('A', 2).on);

    // A whole week on: the next run is the next Monday at 7:05, and it stays in place.
    const auto runs = bench.run_clock(7 * 24 * 3600'000LL);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].at.day, 0);
    EXPECT_EQ(runs[0].at.hour, 7);
    EXPECT_EQ(runs[0].at.minute, 5);
    EXPECT_FALSE(bench.device.event(5).vacant());
}

TEST(Cp290, TodayEventRunsOnceAndItsPlaceIsVacantAfterMidnight) {
    DeviceBench bench;
    bench.exchange(set_clock(0x01, 10, 0));                              // Monday 10:00
    bench.exchange(store(7, {4, 0x01, 10, 30, 0x40, 0x00, 0x60, 0x02})); // today 10:30, A2 on
    bench.exchange(store(8, {2, 0x02, 9, 0, 0x20, 0x00, 0x60, 0x02}));   // tomorrow 9:00, A3 on

    // The 14 hours from 10:00 end exactly at midnight, when the place of the event that has run is
    // cleared. The event for tomorrow must survive this first midnight and be cleared only after
    // Tuesday.
    auto runs = bench.run_clock(14 * 3600'000); // to midnight
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].line, "timer event 7: A2 ON");
    EXPECT_EQ(runs[0].at.hour, 10);
    EXPECT_EQ(runs[0].at.minute, 30);
    EXPECT_TRUE(bench.device.event(7).vacant());
    EXPECT_FALSE(bench.device.event(8).vacant()); // its day has not come yet

    runs = bench.run_clock(7 * 24 * 3600'000LL);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].line, "timer event 8: A3 ON");
    EXPECT_EQ(runs[0].at.day, 1);
    EXPECT_TRUE(bench.device.event(8).vacant());
}

TEST(Cp290, SecurityEventRunsOnceWithinItsHourOnEachOfItsDays) {
    DeviceBench bench;
    bench.exchange(set_clock(0x01, 0, 0));
    // Day byte 0x05 is bits 0 and 2, which are days 0 and 2 in the results. The minute of the run
    // is left unchecked, because this mode fixes only the hour.
    bench.exchange(store(3, {9, 0x05, 19, 0, 0x01, 0x00, 0x10, 0x03})); // Mon, Wed 19:xx, E8 off
    const auto runs = bench.run_clock(7 * 24 * 3600'000LL);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].at.day, 0);
    EXPECT_EQ(runs[1].at.day, 2);
    for (const auto& run : runs) {
        EXPECT_EQ(run.at.hour, 19);
        EXPECT_EQ(run.line, "timer event 3: E8 OFF");
    }
}

TEST(Cp290, AReportWaitsUntilTheCommandInProgressIsOver) {
    DeviceBench bench;
    bench.exchange(set_clock(0x01, 7, 4));
    bench.exchange(store(5, MONDAY_0705));
    // Stops 10 ms before 7:05, so the 20 ms added below carry the clock past the minute while a
    // frame is open.
    bench.collect(60'000 - 10);

    bench.send(Bytes(16, 0xFF));
    bench.t += 20; // 7:05 passes between the sync and the command byte
    const Bytes reply = bench.exchange({4});
    EXPECT_TRUE(bench.logged("timer event 5: A1 A3 A10 ON"));
    // The event has already run and the reply shows the new time, 5 + 7 + 0x01 + 0x60 = 0x6D, but
    // the report itself follows only after this reply.
    EXPECT_EQ(reply, ack(1, {5, 7, 0x01, 0x60, 0x6D}));
    EXPECT_EQ(bench.collect(1000), ack(1, {0x62, 0x40, 0xA0, 0x60, 0xA2}));
}

TEST(Cp290, WhatHasNotCrossedTheLineIsWithdrawnWhenTheHostStartsACommand) {
    sim::Cp290Options options;
    DeviceBench bench(options);
    // At 60 bytes a second, 50 ms let three of the twelve bytes through. The other nine are
    // dropped when the next frame begins, and the status reply arrives without them.
    bench.device.send_unsolicited(Bytes(12, 0x55));
    const Bytes early = bench.collect(50); // three bytes have crossed
    EXPECT_EQ(early, Bytes(3, 0x55));
    bench.send(frame({4}));
    EXPECT_EQ(bench.collect(1000), ack(0, {0, 0, 0x01, 0x60, 0x61}));
}

struct FaultCase {
    std::string name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*set)(sim::Faults&);
    Bytes reply; // to a status request of a fresh device
};

const Bytes STATUS = ack(0, {0, 0, 0x01, 0x60, 0x61});
const Bytes REPORT = ack(0, {0x62, 0x00, 0x80, 0x60, 0x42});

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Cp290, ReplyFaultsShapeTheReply) {
    // Byte positions count from 0 over the whole reply: 0 to 5 are the acknowledge, 6 is the
    // status, and 7, 8 and 9 are minute, hour and day. Dropping byte 6 moves the rest forward by
    // one.
    const std::vector<FaultCase> cases = {
        {"silent", [](sim::Faults& f) { f.silent = true; }, {}},
        {"short", [](sim::Faults& f) { f.short_reply = 3; }, {0xFF, 0xFF, 0xFF}},
        {"drop status",
         [](sim::Faults& f) { f.drop_byte = 6; },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x01, 0x60, 0x61}},
        {"corrupt",
         [](sim::Faults& f) {
             // Byte 9 is the day. The checksum stays 0x61, so the reply no longer adds up.
             f.corrupt_byte = 9;
             f.corrupt_value = 0x99;
         },
         ack(0, {0, 0, 0x99, 0x60, 0x61})},
        {"bad ack",
         [](sim::Faults& f) {
             f.bad_ack_byte = 1;
             f.bad_ack_value = 0xFE;
         },
         {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x01, 0x60, 0x61}},
        {"status zero", [](sim::Faults& f) { f.status_zero = true; }, STATUS},
        {"report inside", [](sim::Faults& f) { f.report_inside_exchange = true; },
         joined(REPORT, STATUS)},
        {"another command only",
         [](sim::Faults& f) {
             f.only_command = 5;
             f.short_reply = 0;
         },
         STATUS},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBench bench;
        c.set(bench.device.faults());
        EXPECT_EQ(bench.exchange(frame({4})), c.reply);
    }
}

TEST(Cp290, StatusZeroFaultHidesAnInterfaceThatHasData) {
    DeviceBench bench;
    // Sets the housecode A that a fresh device has anyway. That raises the status to 1 and leaves
    // the data bytes as they were, so the fault has only the status to hide.
    bench.exchange(frame({0, 0x60}));
    bench.device.faults().status_zero = true;
    EXPECT_EQ(bench.exchange(frame({4})), STATUS);
}

TEST(Cp290, ReplyFaultsStopAfterTheirCount) {
    DeviceBench bench;
    // 0 is a fault in its own right, a reply of no bytes, and does not mean that the fault is off.
    bench.device.faults().short_reply = 0;
    bench.device.faults().replies = 1;
    EXPECT_EQ(bench.exchange(frame({4})), Bytes{});
    EXPECT_EQ(bench.exchange(frame({4})), STATUS);
}

TEST(Cp290, BadAckInTheSelfTestReplyLandsInItsAcknowledge) {
    DeviceBench bench;
    bench.device.faults().bad_ack_byte = 0;
    bench.device.faults().bad_ack_value = 0x00;
    // Position 0 of the acknowledge is the second byte of this reply: one 0xFF comes before the
    // six acknowledge bytes, and the result follows them.
    EXPECT_EQ(bench.exchange(frame({7})), (Bytes{0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
}

TEST(Cp290, UnsolicitedBytesGoOutOnlyBetweenCommands) {
    DeviceBench bench;
    bench.device.faults().unsolicited_every_ms = 1000;
    bench.device.faults().unsolicited = {0x12, 0x34};
    EXPECT_EQ(bench.collect(1500), (Bytes{0x12, 0x34}));

    // A frame held open across the next tick: the bytes wait for the reply to be over.
    bench.send(Bytes(16, 0xFF));
    // 1500 + 600 ms passes the tick at 2000 ms while the frame is still waiting for its command
    // byte.
    bench.t += 600;
    EXPECT_EQ(bench.exchange({4}), STATUS);
    EXPECT_EQ(bench.collect(1), (Bytes{0x12, 0x34}));
}

} // namespace
} // namespace halvo::test
