/*
 * Drives the day and unit selections, which share one pattern: show the instructions, take one
 * number, show the resulting set, then ask whether to change or end. A positive number adds, a
 * negative one removes and 0 selects all; 1 at the question starts another pass with the set kept,
 * and 2 returns it unless it is empty. The tests type such answers into a Session and compare the
 * returned bits, the exact output and finally the rows of the screen.
 */
#include "events/select.h"

#include "console/h19_sequences.h"
#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

const std::string SELECTION = "\x1bp"
                              "Enter Selection:  >"
                              "\x1bq";
const std::string CHANGE_OR_END = "\x1bp"
                                  "Enter 1 to change selections, 2 to end selection:  >"
                                  "\x1bq";

// The opening line end, after the user's own Return, leaves an empty row above the instructions
// when a pass follows another.
const std::string DAY_INSTRUCTIONS = "\r\n"
                                     "Select Days:\r\n"
                                     "  1 - Sunday\r\n"
                                     "  2 - Monday\r\n"
                                     "  3 - Tuesday\r\n"
                                     "  4 - Wednesday\r\n"
                                     "  5 - Thursday\r\n"
                                     "  6 - Friday\r\n"
                                     "  7 - Saturday\r\n"
                                     "To select a day, enter a day number\r\n"
                                     "To deselect a day, enter a negative day number\r\n"
                                     "To select all days, enter 0\r\n";

const std::string UNIT_INSTRUCTIONS = "\r\n"
                                      "Select Unit Code:\r\n"
                                      "To select a unit, enter a unit number (1-16)\r\n"
                                      "To deselect, enter a negative unit number\r\n"
                                      "To select all units, enter 0\r\n";

// One pass of the pattern: the instructions, one selection, the set line, the change-or-end
// question.
std::string pass(const std::string& instructions, const std::string& set_line) {
    // The line end before the set line is the program's own; the typed number and its Return are
    // not part of this stream.
    return instructions + SELECTION + "\r\n" + set_line + "\r\n" + CHANGE_OR_END;
}

// The set line the last pass showed.
std::string last_set_line(const std::string& out, const std::string& heading) {
    // Searches from the end, because every pass writes a set line and only the last one shows the
    // final set.
    const std::size_t start = out.rfind(heading);
    if (start == std::string::npos) return "(no set line)";
    // Takes the text up to the line end. With no line end after it, the count becomes very large
    // and substr stops at the end of the output.
    return out.substr(start, out.find("\r\n", start) - start);
}

TEST(SelectDays, AnswersBuildTheDaySet) {
    struct Case {
        // Selections and change-or-end answers take turns, so a "1" may be a day or a wish to
        // change, depending on its place. A refused number breaks the rhythm: the selection is
        // asked again without the question between.
        std::initializer_list<std::string> typed;
        std::uint8_t days;
        std::string set_line;
    };
    // Monday is bit 0x01 and Sunday 0x40, although the menu numbers Sunday 1. In the fourth row 7
    // adds Saturday 0x20, 1 adds Sunday 0x40 and 4 adds Wednesday 0x04, together 0x64. Choosing
    // Tuesday twice leaves it selected: a number adds and does not toggle.
    const Case cases[] = {
        {{"0", "2"}, 0x7F, "Selected Day(s): Sun Mon Tue Wed Thu Fri Sat"},
        {{"0", "1", "-1", "2"}, 0x3F, "Selected Day(s): Mon Tue Wed Thu Fri Sat"},
        {{"3", "1", "3", "2"}, 0x02, "Selected Day(s): Tue"},
        // Sunday first on the line although its bit is the highest.
        {{"7", "1", "1", "1", "4", "2"}, 0x64, "Selected Day(s): Sun Wed Sat"},
        {{"2", "2"}, 0x01, "Selected Day(s): Mon"},
        // Removing a day that is not in the set changes nothing.
        {{"5", "1", "-6", "2"}, 0x08, "Selected Day(s): Thu"},
        // -8 and 8 are refused by the prompt and leave the set alone.
        {{"6", "1", "-8", "8", "-7", "2"}, 0x10, "Selected Day(s): Fri"},
    };
    for (const Case& c : cases) {
        Session s;
        s.keyboard.type(c.typed);
        EXPECT_EQ(SELECT_DAYS(s.ctx), c.days) << c.set_line;
        EXPECT_EQ(last_set_line(s.console.bytes, "Selected Day(s):"), c.set_line);
        // Nothing left over shows that every answer was taken, the refused ones included.
        EXPECT_TRUE(s.keyboard.lines.empty()) << c.set_line;
    }
}

TEST(SelectUnits, AnswersBuildTheUnitSet) {
    struct Case {
        std::initializer_list<std::string> typed;
        std::uint8_t units_1_8;
        std::uint8_t units_9_16;
        std::string set_line;
    };
    // The lowest unit of each byte has the highest bit: units 1 and 9 are 0x80, units 8 and 16 are
    // 0x01. Taking 1 and 16 out of the full set therefore leaves 0x7F and 0xFE. In the last row 17
    // and -17 are refused, and removing the unselected unit 3 changes nothing.
    const Case cases[] = {
        {{"0", "2"}, 0xFF, 0xFF, "Selected Unit(s): 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
        {{"9", "2"}, 0x00, 0x80, "Selected Unit(s): 9"},
        {{"1", "2"}, 0x80, 0x00, "Selected Unit(s): 1"},
        {{"8", "1", "16", "2"}, 0x01, 0x01, "Selected Unit(s): 8 16"},
        {{"0", "1", "-1", "1", "-16", "2"},
         0x7F,
         0xFE,
         "Selected Unit(s): 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
        {{"17", "-17", "12", "1", "-3", "2"}, 0x00, 0x10, "Selected Unit(s): 12"},
    };
    for (const Case& c : cases) {
        Session s;
        s.keyboard.type(c.typed);
        const UnitSet units = SELECT_UNITS(s.ctx);
        EXPECT_EQ(units.units_1_8(), c.units_1_8) << c.set_line;
        EXPECT_EQ(units.units_9_16(), c.units_9_16) << c.set_line;
        EXPECT_EQ(last_set_line(s.console.bytes, "Selected Unit(s):"), c.set_line);
        EXPECT_TRUE(s.keyboard.lines.empty()) << c.set_line;
    }
}

TEST(Selection, OnePassWritesExactlyThis) {
    {
        Session s;
        s.keyboard.type({"4", "2"});
        EXPECT_EQ(SELECT_DAYS(s.ctx), 0x04);
        EXPECT_EQ(s.console.bytes, pass(DAY_INSTRUCTIONS, "Selected Day(s): Wed"));
    }
    {
        Session s;
        s.keyboard.type({"10", "2"});
        const UnitSet units = SELECT_UNITS(s.ctx);
        EXPECT_EQ(units.units_9_16(), 0x40);
        EXPECT_EQ(s.console.bytes, pass(UNIT_INSTRUCTIONS, "Selected Unit(s): 10"));
    }
}

TEST(Selection, ChangeShowsTheInstructionsAgainAndKeepsTheSet) {
    Session s;
    // Sunday, change, Thursday, end: 0x40 and 0x08 make 0x48.
    s.keyboard.type({"1", "1", "5", "2"});
    EXPECT_EQ(SELECT_DAYS(s.ctx), 0x48);
    EXPECT_EQ(s.console.bytes, pass(DAY_INSTRUCTIONS, "Selected Day(s): Sun") +
                                   pass(DAY_INSTRUCTIONS, "Selected Day(s): Sun Thu"));
}

TEST(Selection, AnEmptySetIsRefusedAndTheInstructionsComeAgain) {
    {
        Session s;
        // Unit 1 is added and then removed, so the first "2" tries to end with an empty set. It is
        // refused, and the 5 after it answers a new selection prompt.
        s.keyboard.type({"1", "1", "-1", "2", "5", "2"});
        const UnitSet units = SELECT_UNITS(s.ctx);
        EXPECT_EQ(units.units_1_8(), 0x08);
        EXPECT_EQ(units.units_9_16(), 0x00);
        // An empty set shows the bare heading without a trailing space. The refusal comes after
        // the question has been answered, and a complete new pass follows it.
        EXPECT_EQ(s.console.bytes, pass(UNIT_INSTRUCTIONS, "Selected Unit(s): 1") +
                                       pass(UNIT_INSTRUCTIONS, "Selected Unit(s):") +
                                       "\r\n*** No Units Selected ***\r\n" +
                                       pass(UNIT_INSTRUCTIONS, "Selected Unit(s): 5"));
        EXPECT_EQ(s.screen().bells(), 0);
    }
    {
        // The refusal keeps asking for as long as the set stays empty.
        Session s;
        // Removing day 3 from an empty set keeps it empty, so both early "2" answers are refused
        // before Sunday is added.
        s.keyboard.type({"-3", "2", "-3", "2", "1", "2"});
        EXPECT_EQ(SELECT_DAYS(s.ctx), 0x40);
        const std::string refused =
            pass(DAY_INSTRUCTIONS, "Selected Day(s):") + "\r\n*** No Days Selected ***\r\n";
        EXPECT_EQ(s.console.bytes,
                  refused + refused + pass(DAY_INSTRUCTIONS, "Selected Day(s): Sun"));
    }
}

TEST(Selection, OnTheScreen) {
    Session s;
    // The row numbers below count from a cleared screen with the cursor at the top.
    CLEAR_SCREEN(s.ctx);
    // Removing Monday from the empty set gives a first pass with nothing selected; "1" then asks
    // for the second pass, which adds Monday.
    s.keyboard.type({"-2", "1", "2", "2"});
    EXPECT_EQ(SELECT_DAYS(s.ctx), 0x01);
    const H19Screen& screen = s.screen();
    // Each pass is an empty row and 15 rows of text; the second pass ends on row 23 after nine
    // scrolls, the cursor on row 24 below it.
    ASSERT_EQ(screen.scrolls(), 9);
    // Two passes of 16 rows put the cursor on row 33, and 33 - 24 gives the nine scrolls. The
    // first pass's set line, written as its 15th row, is therefore found on row 6.
    EXPECT_EQ(screen.row_text(6), "Selected Day(s):");
    EXPECT_EQ(screen.row_text(7), "Enter 1 to change selections, 2 to end selection:  >1");
    EXPECT_EQ(screen.row_text(8), "");
    EXPECT_EQ(screen.row_text(9), "Select Days:");
    EXPECT_EQ(screen.row_text(10), "  1 - Sunday");
    EXPECT_EQ(screen.row_text(16), "  7 - Saturday");
    EXPECT_EQ(screen.row_text(19), "To select all days, enter 0");
    EXPECT_EQ(screen.row_text(20), "Enter Selection:  >2");
    EXPECT_TRUE(screen.reverse(20, 1, 19));
    // Column 20 holds the typed 2: reverse video ends with the prompt, so the answer appears in
    // normal video.
    EXPECT_FALSE(screen.reverse(20, 20, 20));
    EXPECT_EQ(screen.row_text(21), "");
    EXPECT_EQ(screen.row_text(22), "Selected Day(s): Mon");
    EXPECT_FALSE(screen.reverse(22, 1, 20));
    EXPECT_EQ(screen.row_text(23), "Enter 1 to change selections, 2 to end selection:  >2");
    EXPECT_TRUE(screen.reverse(23, 1, 52));
    EXPECT_EQ(screen.cursor_row(), 24);
    EXPECT_EQ(screen.cursor_column(), 1);
}

} // namespace
} // namespace halvo::test
