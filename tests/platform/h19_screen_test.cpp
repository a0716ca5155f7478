/*
 * Feeds byte streams to an H19Screen, a model of the terminal, and reads back its rows, cursor,
 * video attributes, dirty marks and counts of bells, scrolls and faults. Two tables cover cursor
 * movement and input the model rejects; single tests cover clearing, scrolling, reverse video and
 * the status line. Rows and columns count from 1. Row 25 is the status line: ESC x1 has to enable
 * it before it can be addressed, and it keeps its text when ESC y1 disables it.
 */
#include "platform/h19_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvo {
namespace {

// The cursor's place after a byte stream, from a blank screen with the cursor at home.
struct CursorCase {
    const char* name;
    std::string bytes;
    int row;
    int column;
};

class H19Cursor : public ::testing::TestWithParam<CursorCase> {};

TEST_P(H19Cursor, EndsWhereTheTerminalWould) {
    H19Screen screen;
    screen.feed(GetParam().bytes);
    EXPECT_EQ(screen.cursor_row(), GetParam().row);
    EXPECT_EQ(screen.cursor_column(), GetParam().column);
    // Addresses off the screen, such as row 26 or column 81, are tolerated and do not count as
    // faults.
    EXPECT_EQ(screen.faults(), 0);
}

// ESC Y is followed by a row byte and a column byte, each the number plus 31: \x2b\x3a is 43 and
// 58, so row 12, column 27. In row_25_while_disabled the first address goes to row 6, column 6;
// the second asks for row 25 and column 30, and only the column is taken. The letter E has a
// literal of its own because it would extend the hex escape before it.
INSTANTIATE_TEST_SUITE_P(
    Moves, H19Cursor,
    ::testing::Values(
        CursorCase{"address_home", "\x1bY\x20\x20", 1, 1},
        CursorCase{"address_12_27", "\x1bY\x2b\x3a", 12, 27},
        CursorCase{"address_24_80", "\x1bY\x37\x6f", 24, 80},
        CursorCase{"column_81_is_80", "\x1bY\x22\x70", 3, 80},
        CursorCase{"column_far_right_is_80", "\x1bY\x22\x7e", 3, 80},
        // A row the screen does not have leaves the cursor on its row; the column is taken.
        CursorCase{"row_25_while_disabled", "\x1bY\x25\x25\x1bY\x38\x3d", 6, 30},
        CursorCase{"row_26_while_enabled", "\x1bx1\x1bY\x25\x25\x1bY\x39\x3d", 6, 30},
        CursorCase{"row_25_while_enabled", "\x1bx1\x1bY\x38\x3d", 25, 30},
        CursorCase{"cr_to_column_1", "abc\r", 1, 1}, CursorCase{"lf_keeps_column", "abc\n", 2, 4},
        CursorCase{"bs_one_left", "abc\b", 1, 3}, CursorCase{"bs_not_past_column_1", "\b\b", 1, 1},
        CursorCase{"full_row_stays_in_80", std::string(85, 'x'), 1, 80},
        CursorCase{"lf_on_24_stays_on_24", "\x1bY\x37\x20\n\n", 24, 1},
        CursorCase{"lf_on_25_does_nothing", "\x1bx1\x1bY\x38\x3d\n", 25, 30},
        CursorCase{"save_restore", "\x1bY\x2b\x3a\x1bj\x1bY\x20\x20xyz\x1bk", 12, 27},
        CursorCase{"restore_after_disable", "\x1bY\x2b\x3a\x1bj\x1bx1\x1bY\x38\x3d\x1by1\x1bk", 12,
                   27},
        // Disabling leaves the cursor on row 25 until it is moved.
        CursorCase{"disable_keeps_cursor", "\x1bx1\x1bY\x38\x3d\x1by1", 25, 30},
        CursorCase{"clear_homes",
                   "\x1bY\x2b\x3a\x1b"
                   "E",
                   1, 1},
        CursorCase{"clear_on_25_stays_on_25",
                   "\x1bx1\x1bY\x38\x3d\x1b"
                   "E",
                   25, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(H19Screen, FullRowOverwritesColumn80) {
    H19Screen screen;
    // The dots leave the cursor in column 80, where A, B and C land on one another; nothing wraps
    // to row 2.
    screen.feed(std::string(79, '.') + "ABC");
    EXPECT_EQ(screen.row(1), std::string(79, '.') + "C");
    EXPECT_EQ(screen.row_text(2), "");
}

TEST(H19Screen, ClearEraseRows1To24AndKeepsStatusLine) {
    H19Screen screen;
    // The clear is sent with the cursor on row 24: the row the cursor stands on decides what ESC E
    // erases.
    screen.feed("\x1bx1\x1bY\x38\x20status\x1by1\x1bY\x20\x20top\x1bY\x37\x20"
                "bottom\x1b"
                "E");
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(screen.row_text(row), "") << row;
    EXPECT_EQ(screen.row_text(25), "status");
}

TEST(H19Screen, ClearOnStatusLineErasesOnlyIt) {
    H19Screen screen;
    screen.feed("kept\x1bx1\x1bY\x38\x20status\x1b"
                "E");
    EXPECT_EQ(screen.row_text(25), "");
    EXPECT_EQ(screen.row_text(1), "kept");
}

TEST(H19Screen, LineFeedOnRow24ScrollsRows1To24Only) {
    H19Screen screen;
    screen.feed("first\r\nsecond");
    screen.feed("\x1bx1\x1bY\x38\x20status\x1by1");
    // The line feed moves rows 2 to 24 up by one: "first" is lost, "second" becomes row 1, "last"
    // goes to row 23 and row 24 is left blank.
    screen.feed("\x1bY\x37\x20last\n");
    EXPECT_EQ(screen.row_text(1), "second");
    EXPECT_EQ(screen.row_text(23), "last");
    EXPECT_EQ(screen.row_text(24), "");
    EXPECT_EQ(screen.row_text(25), "status");
    EXPECT_EQ(screen.scrolls(), 1);
}

TEST(H19Screen, LineFeedOnStatusLineChangesNothing) {
    H19Screen screen;
    screen.feed("top");
    screen.feed("\x1bx1\x1bY\x38\x20one\n\ntwo");
    EXPECT_EQ(screen.row_text(1), "top");
    EXPECT_EQ(screen.row_text(25), "onetwo");
}

TEST(H19Screen, ReverseVideoMarksOnlyTheCharactersBetween) {
    H19Screen screen;
    screen.feed("ab\x1bpCD\x1bq\x1bpE\x1bqf");
    EXPECT_EQ(screen.row_text(1), "abCDEf");
    EXPECT_FALSE(screen.cell(1, 2).reverse);
    // The bounds are inclusive: C, D and E stand in columns 3 to 5. Switching reverse off and on
    // again between D and E leaves no gap.
    EXPECT_TRUE(screen.reverse(1, 3, 5));
    EXPECT_FALSE(screen.cell(1, 6).reverse);
    EXPECT_FALSE(screen.reverse_video());
}

TEST(H19Screen, ClearedCellsAreNormalVideo) {
    H19Screen screen;
    screen.feed("\x1bpXY\x1bq\x1b"
                "E");
    EXPECT_FALSE(screen.reverse(1, 1, 1));
    EXPECT_EQ(screen.row_text(1), "");
}

TEST(H19Screen, BellsAreCountedAndWriteNothing) {
    H19Screen screen;
    screen.feed("a\x07"
                "b\x07");
    EXPECT_EQ(screen.bells(), 2);
    EXPECT_EQ(screen.row_text(1), "ab");
}

struct FaultCase {
    const char* name;
    std::string bytes;
    std::string row1; // what row 1 holds afterwards
    int faults;
};

class H19Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(H19Faults, AreCountedAndWriteNothing) {
    H19Screen screen;
    screen.feed(GetParam().bytes);
    EXPECT_EQ(screen.row_text(1), GetParam().row1);
    EXPECT_EQ(screen.faults(), GetParam().faults);
}

// A rejected sequence is swallowed whole, like the Z after ESC or the 5 after ESC x, and counts
// once, whereas two high bytes count twice. In escape_then_escape the second ESC starts a new
// sequence, so p is taken as reverse video and only x is shown. The NUL case passes its length,
// since a string built from the bare literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(Unknown, H19Faults,
                         ::testing::Values(FaultCase{"unknown_escape", "a\x1bZb", "ab", 1},
                                           FaultCase{"escape_then_escape", "\x1b\x1bpx", "x", 1},
                                           FaultCase{"tab", "a\tb", "ab", 1},
                                           FaultCase{"nul", std::string("a\0b", 3), "ab", 1},
                                           FaultCase{"del",
                                                     "a\x7f"
                                                     "b",
                                                     "ab", 1},
                                           FaultCase{"high_byte",
                                                     "a\xe9\xff"
                                                     "b",
                                                     "ab", 2},
                                           FaultCase{"other_mode",
                                                     "a\x1bx5"
                                                     "b",
                                                     "ab", 1},
                                           FaultCase{"column_below_1",
                                                     "a\x1bY\x20\x10"
                                                     "b",
                                                     "ab", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(H19Screen, SequencesSplitAcrossFeedsAreJoined) {
    const std::string stream = "\x1bx1\x1bY\x38\x3d\x1bp*** Invalid Input ***\x1bq\x07"
                               "\x1by1\x1bY\x2b\x3a"
                               "end\x1b"
                               "E";
    H19Screen whole;
    whole.feed(stream);
    // The cuts fall at every position inside every escape sequence, so a sequence half received
    // has to be kept until the next feed.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        H19Screen split;
        split.feed(stream.substr(0, cut));
        split.feed(stream.substr(cut));
        for (int row = 1; row <= 25; ++row)
            ASSERT_EQ(split.row(row), whole.row(row)) << "cut " << cut << " row " << row;
        ASSERT_EQ(split.cursor_row(), whole.cursor_row()) << cut;
        ASSERT_EQ(split.cursor_column(), whole.cursor_column()) << cut;
        ASSERT_EQ(split.status_line_enabled(), whole.status_line_enabled()) << cut;
        ASSERT_EQ(split.faults(), 0) << cut;
    }
    // The final ESC E is sent from row 12, so the message on row 25 survives it: 29 blanks, then
    // 21 characters in columns 30 to 50.
    EXPECT_EQ(whole.row_text(25), std::string(29, ' ') + "*** Invalid Input ***");
    EXPECT_TRUE(whole.reverse(25, 30, 50));
    EXPECT_FALSE(whole.status_line_enabled());
    EXPECT_EQ(whole.bells(), 1);
}

TEST(H19Screen, DirtyRowsAreTheChangedOnes) {
    H19Screen screen;
    screen.clear_dirty();
    // The row byte 0x24 is row 5, marked because x is written there. Row 25 is marked by being
    // enabled, though no text goes to it.
    screen.feed("\x1bY\x24\x20x\x1bx1");
    std::vector<int> dirty;
    for (int row = 1; row <= 25; ++row)
        if (screen.dirty(row)) dirty.push_back(row);
    EXPECT_EQ(dirty, (std::vector<int>{5, 25}));
}

} // namespace
} // namespace halvo
