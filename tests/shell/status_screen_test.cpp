/*
 * Checks what the shell draws around its main menu: the title, the status line and the two
 * messages that can stand in its place. A Session holds the surroundings: replies queued on the
 * device, keys typed ahead, and a console that can be read as raw bytes or as a finished screen.
 * The ShowTitle and ShowMenu tests call one drawing function, while the MainLoop tests run the
 * program from start-up to exit. Replies are used up in the order of the commands, so a queue has
 * to match the frames the test expects; with nothing queued the device is silent.
 */
#include "shell/screens.h"

#include "shell/halvo.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvo::test {
namespace {

// Each title piece is exactly 40 characters, blanks included, so two of them fill an 80-column
// row. Changing the length of one breaks the column checks below.
const std::string TITLE_1 = "       Z - 1 0 0 / C P - 2 9 0   X - 1 0";
const std::string TITLE_2 = "   C O N T R O L   P R O G R A M        ";
const std::string TITLE_3 = "           HALVO   -   Version 1.1   -  ";

// Rows 7 to 21 of the status screen.
const std::vector<std::string> MENU_ROWS = {
    "            SELECTION  MENU",
    "            ---------------",
    "",
    "             0 - Exit Program",
    "             1 - Set CP-290 Clock",
    "             2 - Set CP-290 Base Housecode",
    "             3 - Send Direct Command to CP-290",
    "             4 - Define Timer Event",
    "             5 - List All Timer Events",
    "             6 - Print All Timer Events",
    "             7 - Clear A Single Timer Event",
    "             8 - Clear All Timer Events",
    "             9 - Save Timer Events to Disk File",
    "            10 - Restore Timer Events from Disk File",
    "            11 - Run CP-290 Diagnostic Program",
};

// 78 characters long with a one-digit hour, which is why the full 80-column row ends in two more
// blanks.
const std::string MONDAY_LINE =
    "Day & Time: MON  7:05            Base Housecode: A            12 Active Events";

// Everything of a status screen but row 4: the title, the empty rows, the menu and the cursor.
void expect_status_screen_frame(const H19Screen& screen) {
    EXPECT_EQ(screen.row(1), TITLE_1 + TITLE_2);
    EXPECT_TRUE(screen.reverse(1, 1, 80));
    // Only the first half of row 2 is compared, because the credit text in the second half is not
    // fixed by these tests.
    EXPECT_EQ(screen.row(2).substr(0, 40), TITLE_3);
    EXPECT_TRUE(screen.reverse(2, 1, 80));
    for (int row : {3, 5, 6, 9, 22, 23, 24, 25}) EXPECT_EQ(screen.row_text(row), "") << row;
    for (int row = 7; row <= 21; ++row)
        EXPECT_EQ(screen.row_text(row), MENU_ROWS[static_cast<std::size_t>(row - 7)]) << row;
    // Column 13 holds the S of SELECTION and, on row 10, column 14 holds the 0 of the first
    // choice. Both must be plain, which shows that reverse video was switched off before the menu.
    EXPECT_FALSE(screen.reverse(7, 13, 13));
    EXPECT_FALSE(screen.reverse(10, 14, 14));
    EXPECT_EQ(screen.cursor_row(), 24);
    // Column 13 is where the selection prompt begins, after its twelve blanks.
    EXPECT_EQ(screen.cursor_column(), 13);
    EXPECT_EQ(screen.faults(), 0);
}

TEST(ShowTitle, TwoReverseRowsOfFortyCharacterPieces) {
    Session s;
    SHOW_TITLE(s.ctx);
    const std::string& out = s.console.bytes;
    // The literal is split after the escape because a hex escape takes in every hex digit that
    // follows: written in one piece, the E would become part of the number. On the H19, ESC E
    // clears the screen, ESC p starts reverse video and ESC q ends it.
    const std::string head = "\x1b"
                             "E\x1bp" +
                             TITLE_1 + "\x1bq\x1bp" + TITLE_2 + "\x1bq\r\n\x1bp" + TITLE_3 +
                             "\x1bq\x1bp";
    // After the fixed head come 40 characters of credit and the two bytes of the last ESC q. This
    // has to be an ASSERT: with a shorter output the substr calls below could throw.
    ASSERT_EQ(out.size(), head.size() + 40 + 2);
    EXPECT_EQ(out.substr(0, head.size()), head);
    const std::string credit = out.substr(head.size(), 40);
    // A control character among the 40 would leave fewer than 40 visible ones, and row 2 would no
    // longer be filled.
    EXPECT_EQ(credit.find_first_of("\x1b\r\n\x07"), std::string::npos);
    EXPECT_NE(credit.find_first_not_of(' '), std::string::npos) << "some credit text";
    EXPECT_EQ(out.substr(out.size() - 2), "\x1bq") << "no line end after the title";

    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row(1), TITLE_1 + TITLE_2);
    EXPECT_EQ(screen.row(2), TITLE_3 + credit);
    EXPECT_TRUE(screen.reverse(1, 1, 80));
    EXPECT_TRUE(screen.reverse(2, 1, 80));
    EXPECT_EQ(screen.cursor_row(), 2);
    // With 80 characters written and no line end, the cursor stays on the last column instead of
    // moving to row 3.
    EXPECT_EQ(screen.cursor_column(), 80);
    EXPECT_FALSE(screen.reverse_video());
    EXPECT_TRUE(s.device.frames.empty());
}

TEST(ShowMenu, TheWholeStatusScreen) {
    Session s;
    s.ctx.EVENTS_USED = 12;
    s.device.reply(monday_status());
    SHOW_MENU(s.ctx);
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({4})});
    const H19Screen& screen = s.screen();
    expect_status_screen_frame(screen);
    EXPECT_EQ(screen.row(4), MONDAY_LINE + "  ");
    EXPECT_FALSE(screen.reverse(4, 1, 1));
    EXPECT_FALSE(screen.reverse(4, 78, 78));
    EXPECT_EQ(screen.bells(), 0);
    // The status line is plain text between the title and the menu.
    EXPECT_NE(s.console.bytes.find("\x1bq\r\n\r\n" + MONDAY_LINE + "\r\n\r\n\r\n            SEL"),
              std::string::npos);
}

// The event count is right-aligned in 14 columns, so 0 and 128 end at the same distance from the
// housecode. The hour is not padded: 23:59 makes the line one column longer than 9:07. The minute
// has two digits, as in 0:00.
TEST(ShowMenu, StatusLineWidths) {
    struct Case {
        Bytes reply;
        std::int16_t events;
        std::string line;
    };
    // status_reply takes minute, hour, day, housecode and status. A day is a single bit, from 0x01
    // for Monday to 0x40 for Sunday, so 0x03 names no day; a housecode sits in the high four bits,
    // so 0x61 is no code.
    const Case cases[] = {
        {status_reply(0, 0, 0x40, 0xC0), 0,
         "Day & Time: SUN  0:00            Base Housecode: P             0 Active Events"},
        {status_reply(59, 23, 0x20, 0x00), 128,
         "Day & Time: SAT  23:59            Base Housecode: M           128 Active Events"},
        {status_reply(7, 9, 0x08, 0xF0, 2), 1, // any status but 0 shows the line
         "Day & Time: THU  9:07            Base Housecode: J             1 Active Events"},
        // Bytes outside the clock's range are shown as they are; a day or code that does not
        // decode keeps the start values.
        {status_reply(75, 99, 0x03, 0x61), 5,
         "Day & Time: MON  99:75            Base Housecode: A             5 Active Events"},
    };
    // A new Session for each case brings back the start values, which the last case needs for its
    // MON and A.
    for (const Case& c : cases) {
        Session s;
        s.ctx.EVENTS_USED = c.events;
        s.device.reply(c.reply);
        SHOW_MENU(s.ctx);
        EXPECT_EQ(s.screen().row_text(4), c.line);
        EXPECT_EQ(s.device.frames.size(), 1u);
        expect_status_screen_frame(s.screen());
    }
}

TEST(ShowMenu, AZeroStatusShowsTheNoDataReportInsteadOfTheLine) {
    Session s;
    s.ctx.EVENTS_USED = 3;
    // Time, day and housecode are valid here, so it is the status 0 alone that suppresses the
    // line.
    s.device.reply(status_reply(5, 7, 0x01, 0x60, 0));
    SHOW_MENU(s.ctx);
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({4})});
    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row_text(4), "*** STATUS: 0, - Interface contains no data! ***");
    EXPECT_TRUE(screen.reverse(4, 1, 48));
    EXPECT_FALSE(screen.reverse(4, 49, 49));
    EXPECT_EQ(screen.bells(), 1);
    // Three line ends follow the message, just as they follow the normal status line. Row 4 plus
    // three is row 7, so the menu stays in place whichever of them is shown.
    EXPECT_NE(s.console.bytes.find(
                  "\r\n\r\n\x1bp*** STATUS: 0, - Interface contains no data! ***\x1bq\x07\r\n"
                  "\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(s.console.bytes.find("Day & Time"), std::string::npos);
    expect_status_screen_frame(screen);
}

TEST(ShowMenu, ASilentDeviceShowsNotRespondingInsteadOfTheLine) {
    Session s;
    SHOW_MENU(s.ctx);
    // A single request: silence is not answered by a second try.
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({4})});
    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row_text(4), "*** CP-290 Not Responding ***");
    EXPECT_TRUE(screen.reverse(4, 1, 29));
    EXPECT_EQ(screen.bells(), 1);
    EXPECT_EQ(s.console.bytes.find("Day & Time"), std::string::npos);
    expect_status_screen_frame(screen);
}

TEST(ShowMenu, AnswerCutShortIsNotRespondingToo) {
    Session s;
    s.device.reply(ack_then({5, 7})); // the acknowledge and two of the five bytes
    SHOW_MENU(s.ctx);
    EXPECT_EQ(s.screen().row_text(4), "*** CP-290 Not Responding ***");
    expect_status_screen_frame(s.screen());
}

// Keeps the screen as it stood while each refusal of a "?" typed at a prompt was on show. The
// echo of RETURN on row 24 has scrolled the status screen up one row by then: its status line
// is on row 3, the selection prompt on row 23.
constexpr int SCROLLED_STATUS_ROW = 3;

// The callback keeps pointers to this object and to the Session, so declare it after the Session,
// do not copy or move it, and let it live until run() has returned. Each entry is a copy of the
// screen, unaffected by later output.
struct Snapshots {
    std::vector<H19Screen> screens;
    explicit Snapshots(Session& s) {
        s.pause.during = [this, &s] { screens.push_back(s.screen()); };
    }
};

TEST(MainLoop, StartUpCountsTheEventsAndEveryMenuShowsTheCount) {
    Session s;
    Snapshots shots(s);
    s.device.reply(upload_reply({{0, {0, 0x01, 1, 1, 0x80, 0x00, 0x60, 0x02}},
                                 {64, {MODE_NORMAL, 0x7F, 2, 2, 0x80, 0x00, 0x60, 0x74}},
                                 {127, {MODE_TODAY, 0x02, 3, 3, 0x80, 0x00, 0x60, 0x03}}}));
    s.device.reply(monday_status());
    s.device.reply(ack());                          // the new base housecode
    s.device.reply(status_reply(5, 7, 0x01, 0xE0)); // now B
    s.keyboard.type({"?", "2", "1", "b", "", "?", "0"});
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    // The upload request {5} comes first, then one status request for each menu drawn. A refused
    // "?" asks for nothing, and no second {5} follows the housecode, so the count drops to 0
    // without reading the events again.
    EXPECT_EQ(s.device.frames,
              (std::vector<Bytes>{framed({5}), framed({4}), framed({0, 0xE0}), framed({4})}));
    ASSERT_EQ(shots.screens.size(), 2u);
    EXPECT_EQ(shots.screens[0].row_text(SCROLLED_STATUS_ROW),
              "Day & Time: MON  7:05            Base Housecode: A             3 Active Events");
    EXPECT_EQ(shots.screens[1].row_text(SCROLLED_STATUS_ROW),
              "Day & Time: MON  7:05            Base Housecode: B             0 Active Events");
    // The device uploads a dim as function 4, here 0x74, and the table holds it as 5, the form
    // used in commands.
    EXPECT_EQ(s.ctx.EVENT_TABLE[64].LEVEL_FUNCTION, 0x75);
}

TEST(MainLoop, WithoutTheDeviceTheMenuStaysUsable) {
    Session s;
    Snapshots shots(s);
    s.device.reply(upload_reply({}));
    s.device.reply({});              // silent at the first status request
    s.device.reply(monday_status()); // back for the second
    // The first "2" picks the housecode dialogue and the second leaves it again, so no command
    // goes out and the menu is simply redrawn.
    s.keyboard.type({"?", "2", "2", "?", "0"});
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_EQ(s.device.frames, (std::vector<Bytes>{framed({5}), framed({4}), framed({4})}));
    ASSERT_EQ(shots.screens.size(), 2u);
    EXPECT_EQ(shots.screens[0].row_text(SCROLLED_STATUS_ROW), "*** CP-290 Not Responding ***");
    EXPECT_TRUE(shots.screens[0].reverse(SCROLLED_STATUS_ROW, 1, 29));
    EXPECT_EQ(shots.screens[0].row_text(SCROLLED_STATUS_ROW + 20),
              "            Enter Selection:  >?");
    EXPECT_EQ(shots.screens[1].row_text(SCROLLED_STATUS_ROW),
              "Day & Time: MON  7:05            Base Housecode: A             0 Active Events");
    EXPECT_EQ(s.errors.text, "");
}

TEST(MainLoop, SilentThroughoutTheMenuStillExitsWithZero) {
    Session s;
    s.device.reply(upload_reply({}));
    s.keyboard.type({"0"});
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_EQ(s.device.closes, 1);
    EXPECT_NE(s.console.bytes.find("\x1bp*** CP-290 Not Responding ***\x1bq\x07"),
              std::string::npos);
}

TEST(MainLoop, ADialogueCutShortByTheDeviceIsReportedAndTheMenuComesBack) {
    Session s;
    Snapshots shots(s);
    s.device.reply(upload_reply({}));
    s.device.reply(monday_status());
    s.device.reply({}); // no acknowledge for the clock
    s.device.reply(monday_status());
    s.keyboard.type({"1", "7", "23", "59", "", "?", "0"});
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    // The seventh day becomes bit 0x40, and 59 + 23 + 0x40 gives the checksum 0x92. The frame is
    // sent once, although no acknowledge comes.
    EXPECT_EQ(s.device.frames, (std::vector<Bytes>{framed({5}), framed({4}),
                                                   framed({2, 59, 23, 0x40, 0x92}), framed({4})}));
    EXPECT_NE(s.console.bytes.find("Enter Minutes (0-59):  >\x1bq"
                                   "\r\n\x1bp*** CP-290 Not Responding ***\x1bq\x07"
                                   "\r\n\r\n\x1bp...Type <RETURN> to Continue...\x1bq"
                                   "\x1b"
                                   "E"),
              std::string::npos);
    // Just one picture: the wait for RETURN after the failure does not go through the pause hook,
    // only the refusal of "?" does.
    ASSERT_EQ(shots.screens.size(), 1u);
    EXPECT_EQ(shots.screens[0].row_text(SCROLLED_STATUS_ROW),
              "Day & Time: MON  7:05            Base Housecode: A             0 Active Events");
    EXPECT_FALSE(s.ctx.TABLE_STALE) << "setting the clock changes no event";
}

} // namespace
} // namespace halvo::test
