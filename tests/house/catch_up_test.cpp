// Catch-up: each unit the schedule drives gets the state of its last event today before now,
// once; security events, other days and the events still to come are left to the interface.
#include "tool/house/catch_up.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

using house::Action;
using house::CatchUpStep;

// This date is a Wednesday, so the table's daily, Mon-Fri and Wed lines apply, while Sat,Sun (slot
// 4) and Thu (slot 10) do not and must yield no step.
const std::chrono::year_month_day WEDNESDAY{std::chrono::year(2025), std::chrono::month(6),
                                            std::chrono::day(18)};

// Parses and resolves the text for WEDNESDAY with a UTC offset of 0. The check is an EXPECT
// because ASSERT cannot be used in a function that returns a value; errors.front() is evaluated
// only when that check fails.
schedule::Resolution today(const std::string& text) {
    const schedule::Parsed parsed = schedule::PARSE_SCHEDULE(text, {});
    EXPECT_TRUE(parsed.ok()) << parsed.errors.front().message;
    return schedule::RESOLVE_SCHEDULE(parsed.schedule,
                                      {WEDNESDAY, std::nullopt, [](std::int64_t) { return 0; }});
}

const schedule::Resolution DAY = today("0  normal   daily    07:00 A3 on\n"
                                       "1  normal   daily    08:30 A3 off\n"
                                       "2  normal   daily    19:00 A3 on\n"
                                       "3  normal   Mon-Fri  06:45 B2 dim 5\n"
                                       "4  normal   Sat,Sun  09:00 B2 off\n"
                                       "5  security daily    18:00 C1 on\n"
                                       "6  normal   daily    22:00 C1 off\n"
                                       "7  normal   daily    12:00 D1-3 on\n"
                                       "8  normal   daily    12:00 D2 off\n"
                                       "9  today    Wed      10:00 E4 on\n"
                                       "10 normal   Thu      05:00 F1 on\n");

constexpr Action ON{FUNCTION_ON, 0};
constexpr Action OFF{FUNCTION_OFF, 0};

TEST(CatchUp, EachUnitGetsItsLastEventBeforeNowOnce) {
    struct Case {
        const char* what;
        int now;
        // Slot numbers whose events have run already today.
        std::set<int> ran;
        std::vector<CatchUpStep> steps;
    };
    // Times are minutes since midnight, so 06:45 is 405 and 08:30 is 510. A step reads housecode,
    // unit, action, slot, minute. The order counts: steps go by housecode and unit, not by time,
    // so E4 at 600 follows D3 at 720. With slots 2, 3 and 7 run by 23:00, A3 gets no step at all;
    // it does not fall back to its earlier slot 1.
    const Case cases[] = {
        {"before any event today", 6 * 60 + 30, {}, {}},
        {"an event of the minute now is the interface's", 6 * 60 + 45, {}, {}},
        {"a dim keeps its level", 6 * 60 + 46, {}, {{B, 2, {FUNCTION_DIM, 5}, 3, 405}}},
        {"several today: the last before now",
         9 * 60,
         {},
         {{A, 3, OFF, 1, 510}, {B, 2, {FUNCTION_DIM, 5}, 3, 405}}},
        {"the same minute: the higher slot's, each unit on its own",
         12 * 60 + 1,
         {},
         {{A, 3, OFF, 1, 510},
          {B, 2, {FUNCTION_DIM, 5}, 3, 405},
          {D, 1, ON, 7, 720},
          {D, 2, OFF, 8, 720},
          {D, 3, ON, 7, 720},
          {E, 4, ON, 9, 600}}},
        {"what ran already is left alone",
         23 * 60,
         {2, 3, 7},
         {{C, 1, OFF, 6, 1320}, {D, 2, OFF, 8, 720}, {E, 4, ON, 9, 600}}},
        {"a security event is never caught up", 21 * 60, {2, 3, 7, 8, 9}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(house::CATCH_UP(DAY, schedule::DAY_BIT_OF(WEDNESDAY), c.now, c.ran), c.steps)
            << c.what;
}

TEST(CatchUp, TheLogNamesEachStep) {
    // At 540 minutes the last A3 event is slot 1 at 510, printed as 08:30.
    EXPECT_EQ(
        house::CATCH_UP_LOG(house::CATCH_UP(DAY, schedule::DAY_BIT_OF(WEDNESDAY), 9 * 60, {})),
        "catch-up: A3 off (slot 1, 08:30), B2 dim 5 (slot 3, 06:45)");
    EXPECT_EQ(house::CATCH_UP_LOG({}), "catch-up: nothing to send");
}

} // namespace
} // namespace halvo::test
