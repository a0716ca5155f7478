// The next timer event as Home Assistant's sensor shows it: by the interface's clock, the first
// start of one of an event's minutes after now, a lower slot first within a minute, its time at
// the host's offset.
#include "tool/mqtt/daemon_bridge.h"

#include <gtest/gtest.h>

namespace halvo::mqtt {
namespace {

// 2027-01-04, a Monday, 10:00:20 at +01:00 (09:00:20 UTC).
struct FixedClock : serve::Clock {
    std::int64_t monotonic_ms() override { return 0; }
    std::int64_t unix_seconds() override { return 1'799'053'220; }
    int utc_offset_minutes(std::int64_t) override { return 60; }
};

TIMER_EVENT event(std::uint8_t days, int hour, int minute, std::uint8_t level_function,
                  std::uint8_t units_1_8 = 0x20) {
    return {MODE_NORMAL,
            days,
            static_cast<std::uint8_t>(hour),
            static_cast<std::uint8_t>(minute),
            units_1_8,
            0,
            0x60 /* A */,
            level_function};
}

TEST(NextEvent, TheFirstMinuteToComeByTheInterfacesClock) {
    FixedClock clock;
    const double monday_10_00_20 = 10 * 60 + 20.0 / 60;
    struct Case {
        const char* what;
        std::vector<std::pair<int, TIMER_EVENT>> events;
        std::optional<NextEvent> next;
    };
    const Case cases[] = {
        {"no event", {}, std::nullopt},
        {"later today",
         {{4, event(0x7F, 18, 30, FUNCTION_ON)}},
         NextEvent{"2027-01-04T18:30:00+01:00", "A3", "on", 4}},
        // This very minute has run: next week's, to the second.
        {"this minute",
         {{7, event(0x01, 10, 0, FUNCTION_OFF)}},
         NextEvent{"2027-01-11T10:00:00+01:00", "A3", "off", 7}},
        {"a lower slot first",
         {{9, event(0x7F, 11, 0, FUNCTION_OFF)}, {3, event(0x7F, 11, 0, 0x75)}},
         NextEvent{"2027-01-04T11:00:00+01:00", "A3", "dim 7", 3}},
        // A dim as the device reports it (function 4) is a dim all the same.
        {"a reported dim",
         {{8, event(0x7F, 12, 15, 0xC4)}},
         NextEvent{"2027-01-04T12:15:00+01:00", "A3", "dim 12", 8}},
        {"the sooner of two",
         {{1, event(0x7F, 23, 0, FUNCTION_ON)}, {2, event(0x7F, 10, 1, FUNCTION_ON, 0xA0)}},
         NextEvent{"2027-01-04T10:01:00+01:00", "A1,3", "on", 2}},
        // Sunday's only (bit 6 of the days), at the week's end.
        {"Sunday",
         {{5, event(0x40, 6, 0, FUNCTION_ON)}},
         NextEvent{"2027-01-10T06:00:00+01:00", "A3", "on", 5}},
        {"no day at all never runs", {{6, event(0x00, 12, 0, FUNCTION_ON)}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventTable table = VACANT_TABLE();
        for (const auto& [slot, e] : c.events) table[static_cast<std::size_t>(slot)] = e;
        EXPECT_EQ(NEXT_EVENT(table, monday_10_00_20, clock.unix_seconds(), clock), c.next);
    }
}

} // namespace
} // namespace halvo::mqtt
