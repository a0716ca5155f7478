/*
 * Checks the three prompts that read from the operator: a bounded number, a housecode letter and
 * the wait for RETURN. Each test scripts the lines typed into a Session, calls the prompt, and
 * compares the exact bytes sent to the console, the pauses taken and the characters left unread.
 * What one prompt leaves behind is input for the next, so several tests read on after the call to
 * pin that down.
 */
#include "console/prompts.h"

#include "console/errors.h"
#include "console/h19_sequences.h"
#include "console/text_io.h"
#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

constexpr const char* SELECTION = "Enter Selection:  >";

// In order: save the cursor, enable the status line, go to row 25 column 30, the message in
// reverse, the bell; then, after the pause, back to the same place, blanks over the message,
// disable the status line, restore the cursor and start a new line.
const std::string REPORT = "\x1b"
                           "j\x1bx1\x1bY\x38\x3d\x1bp*** Invalid Input ***\x1bq\x07"
                           "\x1bY\x38\x3d                     \x1by1\x1bk\r\n";

std::string prompt(const std::string& text) {
    return "\x1bp" + text + "\x1bq";
}

TEST(GetInteger, AcceptsEveryFormOfSeven) {
    // The based form 16#7# and the exponent form 7E0 are read as whole numbers, while 7.5 ends at
    // the point and loses the rest.
    for (const char* typed : {"7", "   7", "+7", "07", "7 and more words", "7.5", "16#7#", "7E0"}) {
        Session s;
        s.keyboard.type({typed, "next"});
        EXPECT_EQ(GET_INTEGER(s.ctx, SELECTION, 0, 11), 7) << typed;
        EXPECT_EQ(s.console.bytes, prompt(SELECTION)) << typed;
        EXPECT_EQ(PEEK_CHAR(s.ctx), 'n') << "the rest of the line is dropped: " << typed;
    }
}

TEST(GetInteger, BadEntriesAreReportedOnTheStatusLineThenAskedAgain) {
    // 12 and -1 are numbers outside 0 to 11; 99999 does not fit 16 bits; 1__0 doubles the
    // underscore and 16#B lacks its closing mark. All get the same report and one pause of 3.0.
    for (const char* typed : {"12", "-1", "seven", "99999", "1__0", "16#B"}) {
        Session s;
        s.keyboard.type({typed, "3"});
        EXPECT_EQ(GET_INTEGER(s.ctx, SELECTION, 0, 11), 3) << typed;
        EXPECT_EQ(s.console.bytes, prompt(SELECTION) + REPORT + prompt(SELECTION)) << typed;
        EXPECT_EQ(s.pause.waits, std::vector<double>{3.0}) << typed;
    }
}

TEST(GetInteger, TheReportOnTheScreen) {
    Session s;
    // The literal is split because E is a hex digit: joined to \x1b it would become part of the
    // escape.
    s.console.put("\x1b"
                  "E\x1bY\x37\x2c"); // the cursor where the menu leaves it: row 24, column 13
    s.keyboard.type({"abc", "5"});
    // Shows that the hook ran at all; without it the checks inside could be skipped unnoticed.
    bool checked = false;
    // The report is on the screen only during the pause, as it is erased before GET_INTEGER
    // returns, so it has to be examined from here.
    s.pause.during = [&] {
        const H19Screen& screen = s.screen();
        EXPECT_TRUE(screen.status_line_enabled());
        // Column 30 is index 29, and the message has 21 characters, so it ends in column 50, the
        // length checked below.
        EXPECT_EQ(screen.row(25).substr(29, 21), "*** Invalid Input ***");
        EXPECT_TRUE(screen.reverse(25, 30, 50));
        EXPECT_EQ(screen.row_text(25).size(), 50u);
        EXPECT_EQ(screen.bells(), 1);
        checked = true;
    };
    EXPECT_EQ(GET_INTEGER(s.ctx, SELECTION, 0, 11), 5);
    ASSERT_TRUE(checked);
    const H19Screen& screen = s.screen();
    EXPECT_FALSE(screen.status_line_enabled());
    EXPECT_EQ(screen.row_text(25), "") << "the report is erased";
    EXPECT_FALSE(screen.reverse(25, 30, 30));
    // Each echoed RETURN on row 24 scrolled the screen a row: the first prompt with the echo of
    // "abc", the line the cursor came back to, then the new prompt with the echo of "5".
    EXPECT_EQ(screen.row_text(21), std::string(12, ' ') + SELECTION + "abc");
    EXPECT_EQ(screen.row_text(22), "");
    EXPECT_EQ(screen.row_text(23), std::string(SELECTION) + "5");
    EXPECT_EQ(screen.row_text(24), "");
}

TEST(GetInteger, EmptyLinesAreOnlyPassedOver) {
    Session s;
    s.keyboard.type({"", "  ", "4"});
    EXPECT_EQ(GET_INTEGER(s.ctx, SELECTION, 0, 11), 4);
    EXPECT_EQ(s.console.bytes, prompt(SELECTION));
    EXPECT_TRUE(s.pause.waits.empty());
}

// The third call meets -2, 128 and 0: the first two lie just outside the bounds and cause the two
// pauses, and 0 is accepted.
TEST(GetInteger, BoundsAreInclusiveAndMayBeNegative) {
    Session s;
    s.keyboard.type({"-1", "127", "-2", "128", "0"});
    EXPECT_EQ(GET_INTEGER(s.ctx, "n >", -1, 127), -1);
    EXPECT_EQ(GET_INTEGER(s.ctx, "n >", -1, 127), 127);
    EXPECT_EQ(GET_INTEGER(s.ctx, "n >", -1, 127), 0);
    EXPECT_EQ(s.pause.waits.size(), 2u);
}

TEST(GetInteger, KeysTypedDuringTheReportWaitForTheNextRead) {
    Session s;
    s.keyboard.type({"x"});
    // The 6 is typed only once the pause has begun. The second read finds it only if the report
    // leaves waiting input alone.
    s.pause.during = [&] { s.keyboard.type({"6"}); };
    EXPECT_EQ(GET_INTEGER(s.ctx, SELECTION, 0, 11), 6);
}

// Unlike GET_INTEGER, a successful read keeps the rest of the line: the blank and the B are still
// there.
TEST(GetHousecode, ReadsALetterAndLeavesTheRest) {
    Session s;
    s.keyboard.type({"a B"});
    GET_HOUSECODE(s.ctx);
    EXPECT_EQ(s.ctx.HOUSECODE_LETTER, A);
    EXPECT_EQ(s.console.bytes, "\r\n" + prompt("Enter Housecode (A-P):  >"));
    EXPECT_EQ(GET_CHAR(s.ctx), ' ');
    EXPECT_EQ(GET_CHAR(s.ctx), 'B');
}

TEST(GetHousecode, InvalidLettersAreRefusedWithoutTheStatusLine) {
    Session s;
    // Q is past P, 1 is no letter and AB is a longer word. "junk" brings no refusal of its own, so
    // a refused line is dropped whole: three refusals, four prompts.
    s.keyboard.type({"Q", "1", "AB junk", "p"});
    GET_HOUSECODE(s.ctx);
    EXPECT_EQ(s.ctx.HOUSECODE_LETTER, P);
    const std::string ask = "\r\n" + prompt("Enter Housecode (A-P):  >");
    const std::string refusal =
        "\r\n" + prompt("*** Invalid Housecode - Try Again ***") + "\x07\r\n";
    EXPECT_EQ(s.console.bytes, ask + refusal + ask + refusal + ask + refusal + ask);
    EXPECT_TRUE(s.pause.waits.empty());
}

TEST(WaitForReturn, ConsumesAtMostTwoCharacters) {
    struct Case {
        const char* typed;
        const char* left; // what the next number prompt then meets
    };
    // A bare RETURN uses one character and "x" uses two, the letter and the line end. After "xy"
    // the line end is still unread, and after "xyz" the z as well.
    for (const Case& c : {Case{"", "9"}, Case{"x", "9"}, Case{"xy", "\n9"}, Case{"xyz", "z\n9"}}) {
        Session s;
        s.keyboard.type({c.typed, "9"});
        WAIT_FOR_RETURN(s.ctx);
        EXPECT_EQ(s.console.bytes, "\r\n\r\n" + prompt("...Type <RETURN> to Continue..."));
        std::string left;
        while (left.size() < std::string(c.left).size()) left += GET_CHAR(s.ctx);
        EXPECT_EQ(left, c.left) << c.typed;
    }
}

TEST(WaitForReturn, LeftoversMeetTheNextNumberPrompt) {
    Session two;
    two.keyboard.type({"ab", "3"});
    WAIT_FOR_RETURN(two.ctx);
    EXPECT_EQ(GET_INTEGER(two.ctx, SELECTION, 0, 11), 3);
    EXPECT_TRUE(two.pause.waits.empty()) << "a bare line end is passed over";

    // Here the c and its line end remain. GET_INTEGER refuses the c, drops that line and reads the
    // 3 on its second try.
    Session three;
    three.keyboard.type({"abc", "3"});
    WAIT_FOR_RETURN(three.ctx);
    EXPECT_EQ(GET_INTEGER(three.ctx, SELECTION, 0, 11), 3);
    EXPECT_EQ(three.pause.waits.size(), 1u) << "the third letter is reported once";
}

} // namespace
} // namespace halvo::test
