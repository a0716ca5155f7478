/*
 * Checks the event table's own arithmetic and bookkeeping without any dialogue: the address and
 * checksum of an event, the download form built from a slot, and which slots count as defined.
 * LOAD_DOWNLOAD_FORM brings the first two together by copying a slot into LINK_VALUES with its
 * address and checksum. A slot is vacant by its MODE alone, so the other fields may hold leftovers
 * that must be neither cleared nor relied on.
 */
#include "events/event_table.h"

#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// A NORMAL event on every day at 23:59 for all sixteen units of housecode A, function ON.
constexpr TIMER_EVENT EVERY_DAY_ON = {8, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02};

TEST(EventTable, EventAddressIsTheNumberTimesEightLowByteFirst) {
    struct Case {
        int event;
        std::uint8_t low;
        std::uint8_t high;
    };
    // The pairs sit on both sides of each point where the low byte runs over: 31 * 8 = 248 is 0xF8
    // with high byte 0, and 32 * 8 = 256 is 0x00 with high byte 1.
    const Case cases[] = {{0, 0x00, 0x00},  {1, 0x08, 0x00},  {31, 0xF8, 0x00}, {32, 0x00, 0x01},
                          {33, 0x08, 0x01}, {95, 0xF8, 0x02}, {96, 0x00, 0x03}, {127, 0xF8, 0x03}};
    for (const Case& c : cases) {
        const EventAddress address = EVENT_ADDRESS(c.event);
        EXPECT_EQ(address.LOW, c.low) << "event " << c.event;
        EXPECT_EQ(address.HIGH, c.high) << "event " << c.event;
    }
}

TEST(EventTable, EventChecksumIsTheSumOfTheEightBytesModulo256) {
    struct Case {
        TIMER_EVENT event;
        std::uint8_t checksum;
    };
    const Case cases[] = {
        {EVERY_DAY_ON, 0x39},                                     // 825
        {{8, 0x7F, 23, 59, 0xFF, 0xFF, 0xF0, 0xF5}, 0xBC},        // 1212 wraps
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0x00},                         // the clear form
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xF8}, // 2040
        {{2, 0x01, 0, 0, 0x80, 0x00, 0x00, 0x03}, 0x86},
    };
    // The int{} conversion makes a failure print a number; a uint8_t would be printed as a
    // character.
    for (const Case& c : cases)
        EXPECT_EQ(EVENT_CHECKSUM(c.event), c.checksum) << "expected " << int{c.checksum};
}

TEST(EventTable, TheDownloadFormCarriesTheSlotTheAddressAndTheChecksum) {
    Session s;
    s.ctx.EVENT_TABLE[32] = EVERY_DAY_ON;
    // Each field starts with a value that differs from the expected one, so a field the function
    // forgets to write is noticed.
    s.ctx.LINK_VALUES =
        LinkValues{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
    LOAD_DOWNLOAD_FORM(s.ctx, 32);
    const LinkValues& v = s.ctx.LINK_VALUES;
    const Bytes got = {v.ADDRESS_LOW,    v.ADDRESS_HIGH,   v.MODE,      v.DAYS,
                       v.HOUR,           v.MINUTE,         v.UNITS_1_8, v.UNITS_9_16,
                       v.HOUSECODE_CODE, v.LEVEL_FUNCTION, v.CHECKSUM};
    EXPECT_EQ(got, (Bytes{0x00, 0x01, 0x08, 0x7F, 23, 59, 0xFF, 0xFF, 0x60, 0x02, 0x39}));
    EXPECT_EQ(s.device.frames.size(), 0u) << "nothing is sent";
}

TEST(EventTable, TheChecksumOfARestoredWideFieldCountsTheByteThatIsSent) {
    // A restored file may hold values above 255; only the low byte goes to the device, and the
    // checksum must agree with the bytes the device receives.
    Session s;
    // The dropped high parts, 0x0100 and 0x1200, are multiples of 256. The full sum 5689 and the
    // sum of the sent bytes 825 therefore both leave 57, which is 0x39.
    s.ctx.EVENT_TABLE[5] = {0x0108, 0x7F, 23, 59, 0xFF, 0xFF, 0x1260, 0x02};
    LOAD_DOWNLOAD_FORM(s.ctx, 5);
    const LinkValues& v = s.ctx.LINK_VALUES;
    EXPECT_EQ(v.MODE, 0x08);
    EXPECT_EQ(v.HOUSECODE_CODE, 0x60);
    EXPECT_EQ(v.CHECKSUM, 0x39);
}

TEST(EventTable, VacatingWritesModeAloneAndEmptiesTheCount) {
    Session s;
    // Odd slots are defined and even ones vacant, 64 of each. The last field holds the slot
    // number, so a value that moved between slots would show.
    for (int n = 0; n < 128; ++n)
        s.ctx.EVENT_TABLE[n] = {static_cast<std::uint16_t>(n % 2 ? 8 : VACANT),
                                1,
                                2,
                                3,
                                4,
                                5,
                                6,
                                static_cast<std::uint16_t>(n)};
    s.ctx.EVENTS_USED = 64;
    VACATE_ALL(s.ctx);
    EXPECT_EQ(s.ctx.EVENTS_USED, 0);
    for (int n = 0; n < 128; ++n) {
        const TIMER_EVENT& e = s.ctx.EVENT_TABLE[n];
        EXPECT_TRUE(IS_VACANT(e)) << n;
        // The casts are needed because braces do not allow narrowing from 16 bits; all the values
        // here are below 128 and lose nothing.
        EXPECT_EQ(
            (Bytes{static_cast<std::uint8_t>(e.DAYS), static_cast<std::uint8_t>(e.HOUR),
                   static_cast<std::uint8_t>(e.MINUTE), static_cast<std::uint8_t>(e.UNITS_1_8),
                   static_cast<std::uint8_t>(e.UNITS_9_16),
                   static_cast<std::uint8_t>(e.HOUSECODE_CODE),
                   static_cast<std::uint8_t>(e.LEVEL_FUNCTION)}),
            (Bytes{1, 2, 3, 4, 5, 6, static_cast<std::uint8_t>(n)}))
            << "slot " << n << " keeps its stale fields";
    }
}

TEST(EventTable, EveryModeButFFIsADefinedEvent) {
    Session s;
    // Vacating comes first because a zeroed slot has MODE 0 and would count as defined.
    VACATE_ALL(s.ctx);
    EXPECT_EQ(COUNT_DEFINED(s.ctx.EVENT_TABLE), 0);
    // Mode 0 and unknown modes count; 0x01FF is not the vacant mark.
    s.ctx.EVENT_TABLE[0].MODE = 0;
    s.ctx.EVENT_TABLE[1].MODE = 0xFE;
    s.ctx.EVENT_TABLE[64].MODE = MODE_TODAY;
    // The mark is compared at full width: 0x01FF ends in 0xFF but is not vacant. Slots 0 and 127
    // also show that the count covers both ends of the table.
    s.ctx.EVENT_TABLE[127].MODE = 0x01FF;
    EXPECT_EQ(COUNT_DEFINED(s.ctx.EVENT_TABLE), 4);
    EXPECT_FALSE(IS_VACANT(s.ctx.EVENT_TABLE[127]));
    EXPECT_TRUE(IS_VACANT(s.ctx.EVENT_TABLE[126]));
}

} // namespace
} // namespace halvo::test
