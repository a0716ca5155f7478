// The device's encodings on their own: the pieces the menu program's tests do not reach through
// a dialogue (the upload's checksum, reports, unit sets, payload builders).
#include "protocol/command_bytes.h"
#include "protocol/event.h"
#include "protocol/replies.h"
#include "protocol/values.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvo {
namespace {

struct UploadRun {
    EventTable table = VACANT_TABLE();
    std::vector<std::uint8_t> bytes;
};

UploadReader read_all(UploadRun& run) {
    UploadReader reader(run.table);
    for (std::uint8_t b : run.bytes) reader.take(b);
    return reader;
}

// Slot 0 vacant, slot 1 a dim event reported as function 4, the rest vacant, then the checksum.
std::vector<std::uint8_t> upload_with_dim(std::uint8_t checksum) {
    std::vector<std::uint8_t> bytes{0xFF, 8, 0x7F, 23, 59, 0x80, 0x01, 0x60, 0x94};
    bytes.insert(bytes.end(), EVENT_SLOTS - 2, 0xFF);
    bytes.push_back(checksum);
    return bytes;
}

TEST(UploadReader, ReadsPlacesAndComparesTheChecksumOfOccupiedPlacesOnly) {
    // 8 + 0x7F + 23 + 59 + 0x80 + 0x01 + 0x60 + 0x94 = 0x24E: the vacant markers are not summed.
    struct Case {
        std::uint8_t checksum;
        bool matches;
    } cases[] = {{0x4E, true}, {0x4F, false}, {0x00, false}};
    for (const Case& c : cases) {
        UploadRun run;
        run.bytes = upload_with_dim(c.checksum);
        const UploadReader reader = read_all(run);
        ASSERT_TRUE(reader.done());
        EXPECT_EQ(reader.checksum_matches(), c.matches) << int{c.checksum};
        EXPECT_EQ(reader.defined(), 1);
        EXPECT_EQ(run.table[1].LEVEL_FUNCTION, 0x95); // dimming kept as the code the host sends
        EXPECT_EQ(reader.last_bytes()[7], 0x94);      // ... while the bytes stay as they came
        EXPECT_TRUE(IS_VACANT(run.table[0]));
        EXPECT_EQ(static_cast<int>(run.bytes.size()), UPLOAD_BYTES(1));
    }
}

TEST(UploadReader, AVacantPlaceKeepsItsStaleFieldsAndAShortUploadIsNotDone) {
    UploadRun run;
    run.table[3] = {8, 1, 2, 3, 4, 5, 6, 7};
    run.bytes.assign(100, 0xFF);
    const UploadReader reader = read_all(run);
    EXPECT_FALSE(reader.done());
    EXPECT_FALSE(reader.checksum_matches());
    EXPECT_EQ(run.table[3], (TIMER_EVENT{VACANT, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(reader.slot(), 100);
}

TEST(Reports, EncodeAndDecodeAgreeAndADamagedReportIsSeen) {
    UnitSet units;
    for (int u : {1, 3, 9, 16}) units.add(u);
    const auto bytes = ENCODE_REPORT(1, HOUSECODE_CODE_OF(B), FUNCTION_ON, units, 0x60);
    // unit 1 and 3: 0x80|0x20; unit 9 and 16: 0x80|0x01; units 9-16 come first.
    const std::array<std::uint8_t, REPORT_BYTES> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                             1,    0xE2, 0x81, 0xA0, 0x60, 0x63};
    EXPECT_EQ(bytes, expected);

    const auto report = DECODE_REPORT(bytes);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->checksum_ok);
    EXPECT_EQ(report->housecode_code, 0xE0);
    EXPECT_EQ(report->function, FUNCTION_ON);
    EXPECT_EQ(report->units, units);

    auto damaged = bytes;
    damaged[8] ^= 0x01;
    EXPECT_FALSE(DECODE_REPORT(damaged)->checksum_ok);
    auto unsynced = bytes;
    unsynced[2] = 0x00;
    EXPECT_FALSE(DECODE_REPORT(unsynced));
}

TEST(UnitSets, UnitBytesFollowTheDeviceBitOrder) {
    struct Case {
        std::vector<int> units;
        std::uint8_t units_1_8, units_9_16;
    } cases[] = {
        {{1}, 0x80, 0x00},
        {{8}, 0x01, 0x00},
        {{9}, 0x00, 0x80},
        {{16}, 0x00, 0x01},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        UnitSet set;
        for (int u : c.units) set.add(u);
        EXPECT_EQ(set.units_1_8(), c.units_1_8);
        EXPECT_EQ(set.units_9_16(), c.units_9_16);
        EXPECT_EQ(UnitSet::of_bytes(c.units_1_8, c.units_9_16), set);
    }
}

TEST(Payloads, DirectClockAndDownloadCarryTheirChecksums) {
    EXPECT_EQ(DIRECT_PAYLOAD(0xF5, 0x60, 0x00, 0x80),
              (std::array<std::uint8_t, 5>{0xF5, 0x60, 0x00, 0x80, 0xD5}));
    EXPECT_EQ(CLOCK_PAYLOAD(59, 23, 0x40), (std::array<std::uint8_t, 4>{59, 23, 0x40, 0x92}));
    const TIMER_EVENT every_day{8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02};
    EXPECT_EQ(DOWNLOAD_PAYLOAD(32, every_day),
              (std::array<std::uint8_t, DOWNLOAD_PAYLOAD_BYTES>{0x00, 0x01, 8, 0x7F, 23, 59, 0xFF,
                                                                0xFF, 0x60, 0x02, 0x39}));
    EXPECT_EQ(CLEAR_PAYLOAD(127), (std::array<std::uint8_t, DOWNLOAD_PAYLOAD_BYTES>{
                                      0xF8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const StatusReply reply{30, 12, 0x04, 0x60, static_cast<std::uint8_t>(30 + 12 + 0x04 + 0x60)};
    EXPECT_TRUE(reply.checksum_matches());
    EXPECT_FALSE((StatusReply{30, 12, 0x04, 0x60, 0}).checksum_matches());
}

TEST(Clock, TheOffsetIsSignedRoundedAndTakesTheShorterWayRoundTheWeek) {
    // The interface's minute as read (+ half a minute), the host's with its seconds.
    const auto read = [](DAY day, int hour, int minute) {
        return MINUTE_OF_WEEK(day, hour, minute) + 0.5;
    };
    const auto host = [](DAY day, int hour, int minute, int second) {
        return MINUTE_OF_WEEK(day, hour, minute) + second / 60.0;
    };
    struct Case {
        double interface_minute, host_minute;
        int ahead;
    };
    for (const Case& c : {
             Case{read(TUE, 16, 31), host(TUE, 16, 34, 0), -2}, // -2.5
             Case{read(TUE, 16, 31), host(TUE, 16, 34, 53), -3},
             Case{read(TUE, 16, 36), host(TUE, 16, 34, 20), 2},
             // The same minute shown, whatever second of it: in step, also at its edges.
             Case{read(WED, 9, 0), host(WED, 9, 0, 0), 0},
             Case{read(WED, 9, 0), host(WED, 9, 0, 59), 0},
             // Across the week's end, both ways.
             Case{read(SUN, 23, 59), host(MON, 0, 0, 30), -1},
             Case{read(MON, 0, 1), host(SUN, 23, 58, 30), 3},
             Case{MINUTES_IN_WEEK - 0.25, 0.25, 0}, // -0.5: a half goes toward none
             Case{MINUTES_IN_WEEK - 0.3, 0.25, -1},
             // Half a week apart is ahead; one minute less than half is behind.
             Case{MINUTE_OF_WEEK(THU, 12, 0), 0, 5040},
             Case{0, MINUTE_OF_WEEK(THU, 12, 0), 5040},
             Case{1, MINUTE_OF_WEEK(THU, 12, 0), -5039},
             Case{MINUTE_OF_WEEK(FRI, 12, 34), 0, -3566},
         })
        EXPECT_EQ(CLOCK_OFFSET_MINUTES(c.interface_minute, c.host_minute), c.ahead)
            << c.interface_minute << " against " << c.host_minute;
    EXPECT_EQ(MINUTE_OF_WEEK(SUN, 23, 59), MINUTES_IN_WEEK - 1);
}

TEST(Clock, AnEventsNearestDayGoesTheShorterWayRoundTheWeek) {
    struct Case {
        unsigned day_bits;
        int hour, minute, current;
        std::optional<NearestDay> nearest;
    };
    const int mon_0000 = MINUTE_OF_WEEK(MON, 0, 0);
    for (const Case& c : {
             Case{DAY_BIT(TUE) | DAY_BIT(FRI), 7, 5, MINUTE_OF_WEEK(TUE, 7, 4), NearestDay{TUE, 1}},
             Case{DAY_BIT(TUE) | DAY_BIT(FRI), 7, 5, MINUTE_OF_WEEK(THU, 9, 0),
                  NearestDay{FRI, 1325}},
             // Sunday's last minute is one from Monday's first.
             Case{DAY_BIT(SUN), 23, 59, mon_0000, NearestDay{SUN, 1}},
             Case{DAY_BIT(MON), 0, 0, MINUTE_OF_WEEK(SUN, 23, 59), NearestDay{MON, 1}},
             // Equally near both ways: Monday first.
             Case{DAY_BIT(MON) | DAY_BIT(WED), 12, 0, MINUTE_OF_WEEK(TUE, 12, 0),
                  NearestDay{MON, 1440}},
             Case{EVERY_DAY, 12, 0, MINUTE_OF_WEEK(THU, 12, 0), NearestDay{THU, 0}},
             // Bit 7 is no day.
             Case{0x80, 12, 0, mon_0000, std::nullopt},
             Case{0, 12, 0, mon_0000, std::nullopt},
         })
        EXPECT_EQ(NEAREST_DAY(c.day_bits, c.hour, c.minute, c.current), c.nearest)
            << c.day_bits << " " << c.current;
    EXPECT_EQ(MINUTES_APART(0, MINUTES_IN_WEEK / 2), MINUTES_IN_WEEK / 2);
    EXPECT_EQ(MINUTES_APART(MINUTES_IN_WEEK / 2 + 1, 0), MINUTES_IN_WEEK / 2 - 1);
}

TEST(Events, AnAddressNamesItsEventBack) {
    for (int n : {0, 1, 31, 32, 127}) EXPECT_EQ(EVENT_NUMBER_OF(EVENT_ADDRESS(n)), n) << n;
    EXPECT_EQ(EVENT_NUMBER_OF({0x04, 0}), std::nullopt); // not on an event's boundary
    EXPECT_EQ(EVENT_NUMBER_OF({0x00, 4}), std::nullopt); // past the last event
}

TEST(Events, SameEventIgnoresStaleFieldsOfVacantSlotsOnly) {
    const TIMER_EVENT a{8, 1, 2, 3, 4, 5, 6, 7};
    TIMER_EVENT b = a;
    b.MINUTE = 4;
    EXPECT_FALSE(SAME_EVENT(a, b));
    EXPECT_TRUE(SAME_EVENT((TIMER_EVENT{VACANT, 1, 1, 1, 1, 1, 1, 1}),
                           (TIMER_EVENT{VACANT, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_FALSE(SAME_EVENT(a, (TIMER_EVENT{VACANT, 1, 2, 3, 4, 5, 6, 7})));
}

} // namespace
} // namespace halvo
