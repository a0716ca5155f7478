// The schedule text: words to records, each error at its line and column, slot assignment.
#include "tool/schedule/resolve.h"
#include "tool/schedule/schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace halvo::schedule {
namespace {

// Runs schedule text through PARSE_SCHEDULE and, where a date matters, hands the resulting
// schedule to RESOLVE_SCHEDULE with a When, then checks the table records, event minutes or
// formatted errors that come out. Parsing settles words, columns and slots without knowing the
// date; resolving adds the weekday, the sun times and the window draws, so each kind of error is
// checked at the stage that can detect it. The tests share this alias table and the fixed date
// below, which they copy and alter when they need another day or a location.
const Aliases ALIASES = {{"porch", {A, UnitSet::of_bytes(0x20, 0)}}}; // A3

// With no location, sun times cannot be resolved until a test sets one. The clock function returns
// an offset of zero, so the sunset times in these tests are in UTC.
When fixed_date() {
    return {std::chrono::year_month_day{std::chrono::year(2025), std::chrono::month(6),
                                        std::chrono::day(18)}, // a Wednesday
            std::nullopt, [](std::int64_t) { return 0; }};
}

TEST(ScheduleParse, WordsBecomeTheRecordsTheInterfaceHolds) {
    // Each line and the record it makes, in slot order. An alias and the words in any case, a
    // housecode letter in lower case, a comment after a line.
    struct Line {
        const char* text;
        TIMER_EVENT record;
    };
    // The expected bytes can be read off the lines. Days count from Monday at bit 0, so Mon-Fri is
    // 0x1F and Sat,Sun is 0x60. Units count down from the top bit: A1,2 gives 0x80 + 0x40 = 0xC0,
    // while p5-7,16 gives 0x08 + 0x04 + 0x02 = 0x0E in the first byte and 0x01 in the second for
    // unit 16. A dim puts its level in the high half of the last byte, so dim 9 is 0x95.
    const Line lines[] = {
        {"  0     normal    Mon-Fri   07:00  Porch   on", {8, 0x1F, 7, 0, 0x20, 0x00, 0x60, 0x02}},
        {"  1     security  daily     22:30  A1,2    off # late",
         {9, 0x7F, 22, 30, 0xC0, 0x00, 0x60, 0x03}},
        {"        normal    Sat,Sun   6:05   p5-7,16 dim 9",
         {8, 0x60, 6, 5, 0x0E, 0x01, 0xC0, 0x95}},
        {"        today               23:00  B3      off",
         {4, 0x04, 23, 0, 0x20, 0x00, 0xE0, 0x03}}, // the date's Wednesday
        {"        TOMORROW  fri       00:00  C1      ON", {2, 0x10, 0, 0, 0x80, 0x00, 0x20, 0x02}},
    };
    // A comment line and a blank line between the records' lines make none.
    std::string text = "# slot  mode      days      time   units   function\n";
    for (const Line& line : lines) {
        text += line.text;
        text += "\n";
        if (&line == &lines[0]) text += "\n";
    }
    const Parsed parsed = PARSE_SCHEDULE(text, ALIASES);
    // The message is built only when the assertion fails, so front() is not called on an empty
    // error list.
    ASSERT_TRUE(parsed.ok()) << parsed.errors.front().message;
    const Resolution r = RESOLVE_SCHEDULE(parsed.schedule, fixed_date());
    ASSERT_TRUE(r.ok());
    // The index doubles as the slot: the first two lines write 0 and 1, and the other three take
    // the lowest free slots, 2 to 4.
    for (std::size_t slot = 0; slot < std::size(lines); ++slot) {
        SCOPED_TRACE(lines[slot].text);
        EXPECT_EQ(r.table[slot], lines[slot].record);
    }
    // The slot after the last record is still vacant, which shows that the comment and blank lines
    // took no slot.
    EXPECT_TRUE(IS_VACANT(r.table[std::size(lines)]));
}

TEST(ScheduleParse, TomorrowTakesTheDayAfterTheDateAndRawTakesItsFields) {
    const Parsed parsed = PARSE_SCHEDULE("tomorrow 23:59 C1 on\n"
                                         "sun-tue normal sat 1:00 A1 on\n"
                                         "9 raw 0108 80 17 3b ff ff 61 f2\n",
                                         {});
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_EQ(parsed.errors[0].line, 2);
    auto when = fixed_date();
    when.date = std::chrono::year_month_day{std::chrono::year(2025), std::chrono::month(6),
                                            std::chrono::day(22)}; // a Sunday: tomorrow is Monday
    // The text is parsed again without the faulty line, so that resolving starts from a schedule
    // free of errors.
    const Resolution r = RESOLVE_SCHEDULE(PARSE_SCHEDULE("tomorrow 23:59 C1 on\n"
                                                         "9 raw 0108 80 17 3b ff ff 61 f2\n",
                                                         {})
                                              .schedule,
                                          when);
    // The day wraps from Sunday to Monday, bit 0. The line names no slot and gets 0, since only 9
    // is taken.
    EXPECT_EQ(r.table[0], (TIMER_EVENT{2, 0x01, 23, 59, 0x80, 0, 0x20, 0x02}));
    // Raw fields are read as hex and kept as they are: 17 3b is 23:59, and the mode 0108 does not
    // fit in a byte, so it must not be cut down to 08.
    EXPECT_EQ(r.table[9], (TIMER_EVENT{0x108, 0x80, 0x17, 0x3B, 0xFF, 0xFF, 0x61, 0xF2}));
}

// The text may hold several lines. Line and column count from 1, and the message is the part that
// follows the file, line and column prefix.
struct BadLine {
    const char* text;
    int line;
    int column;
    const char* message;
};

class ScheduleErrors : public testing::TestWithParam<BadLine> {};

TEST_P(ScheduleErrors, NameTheLineAndColumn) {
    const BadLine& c = GetParam();
    const Parsed parsed = PARSE_SCHEDULE(c.text, ALIASES);
    // Exactly one error is required, so a bad word must not set off further errors about the words
    // after it.
    ASSERT_EQ(parsed.errors.size(), 1u) << c.text;
    EXPECT_EQ(FORMAT_ERROR("week.schedule", parsed.errors[0]),
              "week.schedule:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": " +
                  c.message);
}

// The column is that of the word at fault. A missing word is placed just past the end of the line:
// "normal daily 07:00" has 18 characters, so the missing units are reported at column 19. A fault
// inside a units word or a window points at the start of that word, and a slot used twice is
// reported at its second use, with the first line named in the message.
INSTANTIATE_TEST_SUITE_P(
    Table, ScheduleErrors,
    testing::Values(
        BadLine{"normal daily 07:00 A1 on\n  weekly daily 07:00 A1 on\n", 2, 3,
                "unknown mode \"weekly\" (normal, security, today, tomorrow, raw)"},
        BadLine{"normal Mon-Fry 07:00 A1 on\n", 1, 8,
                "unknown days \"Mon-Fry\" (daily, weekdays, weekends, Mon-Fri, Sat,Sun)"},
        BadLine{"normal daily 24:00 A1 on\n", 1, 14,
                "bad time \"24:00\" (HH:MM, sunrise, sunset+H:MM)"},
        BadLine{"normal daily 7:60 A1 on\n", 1, 14,
                "bad time \"7:60\" (HH:MM, sunrise, sunset+H:MM)"},
        BadLine{"normal daily sunset+1:5 A1 on\n", 1, 14,
                "bad time \"sunset+1:5\" (HH:MM, sunrise, sunset+H:MM)"},
        BadLine{"today Mon,Tue 07:00 A1 on\n", 1, 7,
                "a today event runs on one day, not \"Mon,Tue\""},
        BadLine{"today 7h00 A1 on\n", 1, 7,
                "bad day or time \"7h00\" (HH:MM, sunrise, sunset+H:MM)"},
        BadLine{"normal daily 07:00 garage on\n", 1, 20,
                "alias \"garage\" is not defined in the config"},
        BadLine{"normal daily 07:00 A17 on\n", 1, 20,
                "units 'A17': '17' is not a unit 1-16 or a range of them (5-7)"},
        BadLine{"normal daily 07:00 A on\n", 1, 20, "no units after the housecode in \"A\""},
        BadLine{"normal daily 07:00 A1 dim 16\n", 1, 27,
                "dim level \"16\" is not a number 0 to 15"},
        BadLine{"normal daily 07:00 A1 dim\n", 1, 26, "expected a dim level 0 to 15 after dim"},
        BadLine{"normal daily 07:00 A1 toggle\n", 1, 23,
                "unknown function \"toggle\" (on, off, dim LEVEL)"},
        BadLine{"normal daily 07:00 A1 on now\n", 1, 26, "unexpected \"now\" after the function"},
        BadLine{"normal daily 07:00\n", 1, 19, "expected the units (A1,2 or an alias)"},
        BadLine{"128 normal daily 07:00 A1 on\n", 1, 1, "slot \"128\" is not a number 0 to 127"},
        BadLine{"5 normal daily 07:00 A1 on\n\n5 normal daily 08:00 A1 on\n", 3, 1,
                "slot 5 is used twice (also on line 1)"},
        BadLine{"3 raw 08 7F 17\n", 1, 15, "a raw line holds eight hex fields, this one 3"},
        BadLine{"3 raw FF 7F 17 3B FF FF 60 02\n", 1, 7,
                "a raw mode 00FF is a vacant slot: leave the slot out"},
        BadLine{"3 raw 08 7F 17 3B FF FF 60 1FFFF\n", 1, 28,
                "raw field \"1FFFF\" is not hex 0 to FFFF"},
        BadLine{"normal daily random 22:00-18:30 A1 on\n", 1, 21,
                "the window \"22:00-18:30\" ends before it starts"},
        BadLine{"normal daily random 18:30 A1 on\n", 1, 21,
                "bad window \"18:30\" (START-END: 18:30-22:00, sunset+0:10-23:00)"},
        BadLine{"normal daily random 18:30-25:00 A1 on\n", 1, 21,
                "bad window \"18:30-25:00\" (START-END: 18:30-22:00, sunset+0:10-23:00)"},
        BadLine{"normal daily random\n", 1, 20,
                "expected a window after random (18:30-22:00, sunset+0:10-23:00)"}));

// A window draws its time inside itself, the same for the same date and line wherever the line
// stands, another on other dates; sun ends are resolved for the date and held inside the day.
TEST(ScheduleWindows, EachDateDrawsItsTimeInsideTheWindow) {
    // The tests call this with 1 to 30, all of them valid days in June.
    const auto date = [](int d) {
        return std::chrono::year_month_day{std::chrono::year(2025), std::chrono::month(6),
                                           std::chrono::day(static_cast<unsigned>(d))};
    };
    // The slot is left out so that the same words can be put behind different prefixes below.
    const std::string line = "normal daily random 18:30-22:00 A3 on\n";
    const Parsed parsed = PARSE_SCHEDULE("0 " + line, ALIASES);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(FORMAT_LINE(parsed.schedule.entries[0]),
              "     0 normal    daily           random 18:30-22:00 A3           on");
    // Collects the distinct draws, to show that the time depends on the date.
    std::set<int> drawn;
    for (int d = 1; d <= 30; ++d) {
        When when = fixed_date();
        when.date = date(d);
        const Resolution r = RESOLVE_SCHEDULE(parsed.schedule, when);
        ASSERT_TRUE(r.ok());
        const int minutes = r.events[0].minutes;
        // Both ends of the window are allowed: 18:30 is minute 1110 and 22:00 is minute 1320.
        EXPECT_GE(minutes, 18 * 60 + 30);
        EXPECT_LE(minutes, 22 * 60);
        // The event list and the record table must agree on the time drawn, as both come from one
        // resolution.
        EXPECT_EQ(r.table[0].HOUR * 60 + r.table[0].MINUTE, minutes);
        drawn.insert(minutes);
        // The same line elsewhere in the file, with other blanks and a comment: the same draw.
        const Parsed moved = PARSE_SCHEDULE("\n# away\n5   normal  daily random  18:30-22:00 "
                                            "a3 ON # vacation\n",
                                            ALIASES);
        ASSERT_TRUE(moved.ok());
        EXPECT_NE(moved.schedule.entries[0].window_seed, 0u);
        const Parsed same = PARSE_SCHEDULE("\n\n" + std::string("0 ") + line, ALIASES);
        EXPECT_EQ(RESOLVE_SCHEDULE(same.schedule, when).events[0].minutes, minutes);
    }
    // The 30 dates choose among 211 minutes, so a few repeats are acceptable. The draws are fixed
    // by date and line, so the count does not change from run to run.
    EXPECT_GT(drawn.size(), 15u); // a different time on most evenings

    // A window ending at a sun time past the day's end is held inside it; one whose resolved
    // end comes before its start is an error for that date only.
    When north = fixed_date();
    north.location = Location{69.65, 18.96}; // the sun stays up on 2025-06-18
    const Parsed polar = PARSE_SCHEDULE("normal daily random 20:00-sunset+1:00 A1 on\n", {});
    ASSERT_TRUE(polar.ok());
    const Resolution up = RESOLVE_SCHEDULE(polar.schedule, north);
    EXPECT_TRUE(up.errors.empty());
    ASSERT_EQ(up.vacated.size(), 1u); // no sunset there that day: vacant, as any sun time
    When south = fixed_date();
    south.location = Location{52.37, 4.89}; // Amsterdam: sunset about 20:0x UTC
    const Parsed early = PARSE_SCHEDULE("normal daily random 23:00-sunset A1 on\n", {});
    // Parsing accepts this window because the sunset is not known yet. A window with two clock
    // times in the wrong order, such as 22:00-18:30, is already refused by the parser.
    ASSERT_TRUE(early.ok());
    const Resolution r = RESOLVE_SCHEDULE(early.schedule, south);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(FORMAT_ERROR("f", r.errors[0]),
              "f:1:21: the window 23:00-sunset on 2025-06-18 ends before it starts");
    // With sunset shortly after 20:00, the ends fall at about 24:30 and 25:00. A plain sunset+5:00
    // on the same day is an error, but the ends of a window are pulled back into the day.
    const Parsed late = PARSE_SCHEDULE("normal daily random sunset+4:30-sunset+5:00 A1 on\n", {});
    const Resolution held = RESOLVE_SCHEDULE(late.schedule, south);
    ASSERT_TRUE(held.ok()) << held.errors[0].message;
    EXPECT_EQ(held.events[0].minutes, 23 * 60 + 59); // both ends past midnight: held at 23:59
}

TEST(ScheduleSlots, WrittenSlotsFirstThenTheLowestFreeInFileOrder) {
    const Parsed parsed = PARSE_SCHEDULE("normal daily 01:00 A1 on\n"
                                         "0 normal daily 02:00 A1 on\n"
                                         "normal daily 03:00 A1 on\n"
                                         "2 normal daily 04:00 A1 on\n"
                                         "normal daily 05:00 A1 on\n",
                                         {});
    ASSERT_TRUE(parsed.ok());
    std::vector<int> slots;
    // Parsing has already given each entry a slot, so the optional can be dereferenced here.
    // Entries stay in file order, not slot order.
    for (const Entry& e : parsed.schedule.entries) slots.push_back(*e.slot);
    EXPECT_EQ(slots, (std::vector<int>{1, 0, 3, 2, 4}));
}

TEST(ScheduleSlots, The129thEventIsRefusedAtItsLine) {
    // The written slot 127 and the 127 lines without a slot, which fill 0 to 126, use up the table
    // exactly.
    std::string text = "127 normal daily 23:59 A1 on\n";
    for (int i = 0; i < 127; ++i) text += "normal daily 01:00 A1 on\n";
    ASSERT_TRUE(PARSE_SCHEDULE(text, {}).ok());
    const Parsed parsed = PARSE_SCHEDULE(text + "# one more\nnormal daily 02:00 A2 off\n", {});
    ASSERT_EQ(parsed.errors.size(), 1u);
    EXPECT_EQ(FORMAT_ERROR("f", parsed.errors[0]),
              "f:130:1: more than 128 events: the interface holds 128");
}

// Lines that parse but cannot be resolved for the date: refused at the time's column.
TEST(ScheduleResolve, RefusedAtTheTime) {
    struct Case {
        const char* text;
        std::optional<Location> location;
        const char* error;
    };
    const Case cases[] = {
        {"normal daily 07:00 A1 on\n"
         "normal daily   sunset-0:15 A1 off\n",
         std::nullopt,
         "f:2:16: sunset needs the place: set `location = LAT, LON` in the config file"},
        {"normal daily sunset+5:00 A1 off\n", Location{52.37, 4.89}, // sunset about 20:00 UTC
         "f:1:14: sunset+5:00 on 2025-06-18 falls outside the day"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed parsed = PARSE_SCHEDULE(c.text, {});
        // Parsing must succeed first, since these errors depend on the date and location and
        // belong to the resolver.
        ASSERT_TRUE(parsed.ok());
        auto when = fixed_date();
        when.location = c.location;
        const Resolution r = RESOLVE_SCHEDULE(parsed.schedule, when);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(FORMAT_ERROR("f", r.errors[0]), c.error);
    }
}

} // namespace
} // namespace halvo::schedule
