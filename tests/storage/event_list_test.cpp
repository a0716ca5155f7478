/*
 * Checks what LIST_EVENTS shows, on the screen when its second argument is true and on the printer
 * when it is false. Both ways produce the same header, event lines and summary; the screen adds
 * reverse video, a pause after every twenty events and a final wait. The context carries state
 * through a run: the housecode letter decoded last, the link values and the current output, which
 * must be the console again at the end. Helpers fill the table, photograph the screen at each read
 * and split printed text into lines.
 */
#include "storage/event_list.h"

#include "shell/halvo.h"
#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// Both header lines are padded to the full 80 columns, since the screen tests compare whole rows
// and expect reverse video across all of them.
const std::string HEADER_1 =
    "                     DAYS             UNITS -- 1111111  HOUSE                   ";
const std::string HEADER_2 =
    "EVENT     MODE     SMTWTFS    TIME    1234567890123456   CODE   FUNCTION   LEVEL";

// Event 5: NORMAL, Monday to Friday, 7:05, units 1, 3 and 10, housecode A, ON.
const TIMER_EVENT EVENT_5 = {MODE_NORMAL, 0x1F, 7, 5, 0xA0, 0x40, 0x60, 0x02};
// DAYS has Monday in bit 0 and Sunday in bit 6, although Sunday is printed first, so 0x1F leaves
// the outer two columns blank. Units count from the high bit: 0xA0 gives 1 and 3, and 0x40 in the
// second byte gives unit 10, printed as its last digit 0.
const std::string LINE_5 = "   5      NORMAL    MTWTF     7:05a   1 3      0           A        ON";
// Event 127: SECURITY, every day, 23:59, all sixteen units, housecode P, DIM at level 15.
const TIMER_EVENT EVENT_127 = {MODE_SECURITY, 0x7F, 23, 59, 0xFF, 0xFF, 0xC0, 0xF5};
// LEVEL_FUNCTION 0xF5 splits into the level 15 in the high nibble and the function 5, DIM, in the
// low one.
const std::string LINE_127 =
    " 127    SECURITY   SMTWTFS   11:59p   1234567890123456     P       DIM       15";

// Every slot vacant, with stale fields a list must not show.
void vacate(Context& ctx) {
    // EVENTS_USED is not set here or in define_first, so the figures in the summary have to come
    // from counting the slots.
    for (TIMER_EVENT& slot : ctx.EVENT_TABLE) slot = {VACANT, 0x7F, 9, 9, 0xFF, 0xFF, 0x60, 0x02};
}

// The first `count` slots defined, each with its own minute.
void define_first(Context& ctx, int count) {
    vacate(ctx);
    for (int n = 0; n < count; ++n)
        ctx.EVENT_TABLE[n] = {MODE_TODAY, 0x04, 10,   static_cast<std::uint16_t>(n),
                              0x80,       0,    0xE0, 0x03};
}

// The keyboard of a session that keeps the screen as it stood at every read.
struct SnapshotKeyboard : Keyboard {
    // Puts itself in place of the session's keyboard and passes reads on to it, so lines are still
    // queued on session.keyboard. It must stay alive as long as the context reads, and is declared
    // after its Session so that the reference stays valid.
    explicit SnapshotKeyboard(Session& s) : session(s) { s.ctx.PORTS.keyboard = this; }
    bool read_line(std::string& line) override {
        // The picture is taken before the read, so the cursor is still on the row of the prompt
        // being answered.
        at_read.push_back(session.screen());
        return session.keyboard.read_line(line);
    }
    Session& session;
    std::vector<H19Screen> at_read;
};

// An event number as the list's first four columns hold it.
std::string right4(int n) {
    const std::string digits = std::to_string(n);
    // Right-aligns in four columns, so 7 becomes three blanks and a 7. The number may have at most
    // four digits, or the subtraction would wrap around.
    return std::string(4 - digits.size(), ' ') + digits;
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    // The search resumes one character after each hit, so overlapping occurrences would be counted
    // too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The printed text of a print run, split at its line ends.
std::vector<std::string> printed_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos;
         end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        // Skips the two characters of the line end. Two line ends in a row give an empty entry,
        // which is how blank lines are counted.
        start = end + 2;
    }
    // Text after the last line end is not returned as a line, so it is reported here.
    EXPECT_EQ(start, text.size()) << "the print run ends with a line end";
    return lines;
}

// The event line of one event n in a print run.
std::string listed_line(const TIMER_EVENT& event, int n, HOUSECODE before = A) {
    Session s;
    vacate(s.ctx);
    s.ctx.HOUSECODE_LETTER = before;
    s.ctx.EVENT_TABLE[n] = event;
    LIST_EVENTS(s.ctx, false);
    const std::vector<std::string> lines = printed_lines(s.printer.text);
    // Entries 0 to 2 are the two header lines and the blank one. A shorter run gives an empty
    // string, which fails the caller's comparison instead of reading past the end.
    return lines.size() > 3 ? lines[3] : "";
}

void expect_header(const H19Screen& screen, const std::string& when) {
    EXPECT_EQ(screen.row(1), HEADER_1) << when;
    EXPECT_EQ(screen.row(2), HEADER_2) << when;
    EXPECT_TRUE(screen.reverse(1, 1, 80)) << when;
    EXPECT_TRUE(screen.reverse(2, 1, 80)) << when;
    EXPECT_EQ(screen.row_text(3), "") << when;
}

// ---- The event line

TEST(ListEvents, TheTwoExampleLinesCellByCell) {
    Session s;
    vacate(s.ctx);
    s.ctx.EVENT_TABLE[5] = EVENT_5;
    s.ctx.EVENT_TABLE[127] = EVENT_127;
    s.keyboard.type({""});
    LIST_EVENTS(s.ctx, true);
    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.faults(), 0);
    expect_header(screen, "one page");
    EXPECT_EQ(screen.row_text(4), LINE_5);
    // The two lengths pin the last columns: a function name ends in column 70 and a level in
    // column 79.
    EXPECT_EQ(screen.row_text(4).size(), 70u);
    EXPECT_EQ(screen.row_text(5), LINE_127);
    EXPECT_EQ(screen.row_text(5).size(), 79u);
    EXPECT_FALSE(screen.reverse(4, 1, 1));

    // Rows and columns count from 1, as cell() takes them, whereas the substr calls in these tests
    // count from 0.
    struct Cell {
        int row;
        int first;
        std::string text;
    };
    // Columns as the list's table names them.
    const Cell cells[] = {
        {4, 4, "5"},
        {4, 11, "NORMAL"},
        {4, 20, " MTWTF "},
        {4, 31, "7"},
        {4, 32, ":"},
        {4, 33, "05"},
        {4, 35, "a"},
        {4, 39, "1 3"},
        {4, 47, " 0 "},
        {4, 60, "A"},
        {4, 69, "ON"},
        {5, 2, "127"},
        {5, 20, "SMTWTFS"},
        {5, 30, "11"},
        {5, 33, "59"},
        {5, 35, "p"},
        {5, 39, "1234567890123456"},
        {5, 60, "P"},
        {5, 68, "DIM"},
        {5, 78, "15"},
    };
    for (const Cell& c : cells)
        for (std::size_t i = 0; i < c.text.size(); ++i)
            EXPECT_EQ(screen.cell(c.row, c.first + static_cast<int>(i)).ch, c.text[i])
                << "row " << c.row << " column " << c.first + static_cast<int>(i);
    // Offset 38 is column 39. With all sixteen units set, each digit stands directly below the
    // same digit of the header.
    EXPECT_EQ(screen.row(5).substr(38, 16), HEADER_2.substr(38, 16));

    EXPECT_EQ(screen.row_text(6), "2 Events Used, 126 Vacant Events");
    EXPECT_EQ(screen.row_text(9), "...Type <RETURN> to Continue...");
}

TEST(ListEvents, TheHourOnATwelveHourDial) {
    struct Case {
        std::uint16_t hour;
        std::uint16_t minute;
        std::string columns_27_to_35;
    };
    // Hours from 12 on get a p and those above 12 lose 12, so 13:05 becomes 1:05p and 12:30 stays
    // 12:30p. Midnight is shown as 0:00a and not as 12, and minutes keep a leading zero.
    const Case cases[] = {{0, 0, "    0:00a"},  {11, 9, "   11:09a"},  {12, 30, "   12:30p"},
                          {13, 5, "    1:05p"}, {23, 59, "   11:59p"}, {12, 0, "   12:00p"}};
    for (const Case& c : cases) {
        TIMER_EVENT e = EVENT_5;
        e.HOUR = c.hour;
        e.MINUTE = c.minute;
        const std::string line = listed_line(e, 5);
        EXPECT_EQ(line.substr(26, 9), c.columns_27_to_35) << c.hour << ":" << c.minute;
    }
}

TEST(ListEvents, ModesFunctionsAndLevelsWithoutANameTakeNoColumns) {
    struct Case {
        std::uint16_t mode;
        std::uint16_t level_function;
        std::string line;
    };
    const std::string after_mode = "    MTWTF     7:05a   1 3      0           A";
    // A name that is unknown is left out rather than replaced by blanks, which shifts the rest of
    // the line. Level 0 is still printed for DIM, while ON and OFF have none. For 0xF4 the low
    // nibble 4 has no name, so its level 15 is dropped as well.
    const Case cases[] = {
        {MODE_TOMORROW, 0x02, "   5    TOMORROW" + after_mode + "        ON"},
        {MODE_TODAY, 0x03, "   5       TODAY" + after_mode + "       OFF"},
        {MODE_NORMAL, 0x05, "   5      NORMAL" + after_mode + "       DIM        0"},
        // No mode name: everything after it 12 columns to the left, the days from column 8.
        {0x07, 0x02, "   5" + after_mode + "        ON"},
        {0x00, 0x02, "   5" + after_mode + "        ON"},
        // No function name, and no level even with a level in the high nibble.
        {MODE_NORMAL, 0xF4, "   5      NORMAL" + after_mode},
        {MODE_NORMAL, 0x00, "   5      NORMAL" + after_mode},
    };
    for (const Case& c : cases) {
        TIMER_EVENT e = EVENT_5;
        e.MODE = c.mode;
        e.LEVEL_FUNCTION = c.level_function;
        EXPECT_EQ(listed_line(e, 5), c.line)
            << "mode " << c.mode << " function " << c.level_function;
    }
    TIMER_EVENT unknown = EVENT_5;
    unknown.MODE = 0x07;
    EXPECT_EQ(listed_line(unknown, 5).find('M'), 8u) << "Monday in column 9, Sunday's in 8";
}

TEST(ListEvents, AnUnknownHousecodeRepeatsTheLetterDecodedLast) {
    Session s;
    vacate(s.ctx);
    // Gives the first line something to repeat, because no code has been recognised in this run
    // when slot 0 is printed.
    s.ctx.HOUSECODE_LETTER = K;
    TIMER_EVENT unknown = EVENT_5;
    unknown.HOUSECODE_CODE = 0x61;
    s.ctx.EVENT_TABLE[0] = unknown;
    s.ctx.EVENT_TABLE[1] = EVENT_127;
    s.ctx.EVENT_TABLE[2] = unknown;
    LIST_EVENTS(s.ctx, false);
    const std::vector<std::string> lines = printed_lines(s.printer.text);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[3][59], 'K') << "the letter the status screen decoded";
    EXPECT_EQ(lines[4][59], 'P');
    EXPECT_EQ(lines[5][59], 'P');
    // The two values disagree after the run: the letter changes only with a code that is
    // recognised, while the link values also take the unknown 0x61 of slot 2.
    EXPECT_EQ(s.ctx.HOUSECODE_LETTER, P);
    EXPECT_EQ(s.ctx.LINK_VALUES.HOUSECODE_CODE, 0x61) << "the last defined event's code";
}

// ---- Paging on the screen

TEST(ListEvents, NoEventsShowTheSummaryOnTheSecondLine) {
    Session s;
    vacate(s.ctx);
    s.keyboard.type({""});
    LIST_EVENTS(s.ctx, true);
    // The literal is split after \x1b because a hex escape takes every hex digit that follows, and
    // E is one. With no events the header is left out and the screen is cleared just once.
    EXPECT_EQ(s.console.bytes, "\x1b"
                               "E\r\n0 Events Used, 128 Vacant Events\r\n\r\n\r\n"
                               "\x1bp...Type <RETURN> to Continue...\x1bq");
    EXPECT_EQ(s.screen().row_text(2), "0 Events Used, 128 Vacant Events");
    EXPECT_EQ(s.keyboard.reads, 1);
}

TEST(ListEvents, PagesOfTwentyEachClearedAndHeaded) {
    struct Case {
        int events;
        std::vector<int> pages; // the first event of each page
    };
    const Case cases[] = {{20, {0}}, {21, {0, 20}}, {45, {0, 20, 40}}};
    for (const Case& c : cases) {
        Session s;
        SnapshotKeyboard keyboard(s);
        define_first(s.ctx, c.events);
        // A pause follows each full page, even when no event comes after it: 20 and 21 events give
        // one pause, 45 give two.
        const int pauses = c.events / 20;
        // One line for each pause and one more for the final wait.
        for (int i = 0; i <= pauses; ++i) s.keyboard.type({""});
        LIST_EVENTS(s.ctx, true);
        const std::string label = std::to_string(c.events) + " events";
        ASSERT_EQ(keyboard.at_read.size(), static_cast<std::size_t>(pauses + 1)) << label;
        // The screen is cleared once when the list begins and once more for each page.
        EXPECT_EQ(count_of(s.console.bytes, "\x1b"
                                            "E"),
                  1 + static_cast<int>(c.pages.size()))
            << label;
        EXPECT_EQ(count_of(s.console.bytes, HEADER_2.substr(0, 40)),
                  static_cast<int>(c.pages.size()))
            << label;
        for (int p = 0; p < pauses; ++p) {
            const H19Screen& screen = keyboard.at_read[p];
            const std::string when = label + ", pause " + std::to_string(p + 1);
            expect_header(screen, when);
            for (int line = 0; line < 20; ++line)
                EXPECT_EQ(screen.row(4 + line).substr(0, 4), right4(c.pages[p] + line)) << when;
            // Two header rows, a blank row and twenty events fill rows 1 to 23, which leaves row
            // 24 for the pause.
            EXPECT_EQ(screen.row_text(24), "...type <RETURN> for more...") << when;
            EXPECT_TRUE(screen.reverse(24, 1, 28)) << when;
        }
        const H19Screen& last = keyboard.at_read.back();
        // With 20 events the rest is 0 and the summary follows the pause on the same page. The
        // final wait ends on row 24, so everything has moved up five rows: event 19 from 23 to 18,
        // the pause from 24 to 19.
        const int rest = c.events % 20;
        const std::string summary = std::to_string(c.events) + " Events Used, " +
                                    std::to_string(128 - c.events) + " Vacant Events";
        if (rest == 0) {
            // No new page: the summary goes on below the pause, the screen scrolling.
            EXPECT_EQ(last.row_text(18).substr(0, 4), "  19") << label;
            EXPECT_EQ(last.row_text(19), "...type <RETURN> for more...") << label;
            EXPECT_EQ(last.row_text(21), summary) << label;
        } else {
            expect_header(last, label + ", last page");
            for (int line = 0; line < rest; ++line)
                EXPECT_EQ(last.row(4 + line).substr(0, 4), right4(c.pages.back() + line)) << label;
            EXPECT_EQ(last.row_text(4 + rest), summary) << label;
        }
        // Unlike after a finished run, the cursor is still on the row of the wait, because the
        // picture was taken before its line was read.
        EXPECT_EQ(last.row_text(last.cursor_row()), "...Type <RETURN> to Continue...") << label;
        EXPECT_EQ(last.faults(), 0);
    }
}

TEST(ListEvents, ThePauseReadsAsTheFinalWaitDoes) {
    Session s;
    // Exactly one full page, so there is one pause and then the final wait.
    define_first(s.ctx, 20);
    // Three characters at the pause leave the third for the final wait, which takes it.
    s.keyboard.type({"abc"});
    LIST_EVENTS(s.ctx, true);
    EXPECT_EQ(s.keyboard.reads, 1);
    EXPECT_TRUE(s.keyboard.lines.empty());
    // The pause takes "ab" and the final wait takes "c" with the line end, so one typed line
    // serves both and nothing is left for the menu.
    EXPECT_EQ(s.ctx.INPUT.POSITION, s.ctx.INPUT.LINE.size());
}

// ---- The printer

TEST(ListEvents, APrintRunWritesTheTextAloneAndNeverPauses) {
    Session s;
    vacate(s.ctx);
    s.ctx.EVENT_TABLE[5] = EVENT_5;
    s.ctx.EVENT_TABLE[127] = EVENT_127;
    // No keyboard line is queued: a successful print run has neither page pauses nor a final wait.
    LIST_EVENTS(s.ctx, false);
    EXPECT_EQ(s.printer.text, HEADER_1 + "\r\n" + HEADER_2 + "\r\n" + "\r\n" + LINE_5 + "\r\n" +
                                  LINE_127 + "\r\n" + "2 Events Used, 126 Vacant Events\r\n" +
                                  "\r\n");
    EXPECT_EQ(s.printer.runs, 1);
    EXPECT_FALSE(s.printer.open_now) << "closed at the end";
    // The list is written through CURRENT_OUTPUT, so leaving it on the printer would send later
    // screens there.
    EXPECT_EQ(s.ctx.CURRENT_OUTPUT, s.ctx.PORTS.console);
    EXPECT_EQ(s.console.bytes, "\x1b"
                               "EPrinting Event List...");
    EXPECT_EQ(s.keyboard.reads, 0);
}

TEST(ListEvents, AManyEventPrintRunHasOneHeaderAndNoEscapeBytes) {
    Session s;
    define_first(s.ctx, 45);
    LIST_EVENTS(s.ctx, false);
    const std::vector<std::string> lines = printed_lines(s.printer.text);
    // The header, one empty line, the 45 event lines, the summary and one empty line.
    ASSERT_EQ(lines.size(), 2u + 1 + 45 + 1 + 1);
    EXPECT_EQ(lines[0], HEADER_1);
    EXPECT_EQ(lines[1], HEADER_2);
    EXPECT_EQ(lines[2], "");
    for (int n = 0; n < 45; ++n) EXPECT_EQ(lines[3 + n].substr(0, 4), right4(n));
    EXPECT_EQ(lines[48], "45 Events Used, 83 Vacant Events");
    EXPECT_EQ(lines[49], "");
    // Reverse video and the bell are meant for the terminal and must not reach the paper.
    EXPECT_EQ(s.printer.text.find_first_of("\x1b\x07"), std::string::npos);
    EXPECT_EQ(s.keyboard.reads, 0);
}

TEST(ListEvents, APrinterThatFailsIsReportedOnTheConsole) {
    struct Case {
        bool refuse_open;
        bool fail_writes;
        bool fail_close;
        std::string report;
        std::string reason;
    };
    const std::string not_available = "*** Printer Not Available - Event List Not Printed ***";
    const std::string failed = "*** Printer Error - Event List May Be Incomplete ***";
    // An error on closing shows up only after the whole text has been handed over, yet it gets the
    // same report as a failed write, since the list may be cut short either way.
    const Case cases[] = {
        {true, false, false, not_available, "printer: cannot open lp"},
        {false, true, false, failed, "printer: lp exited with status 1"},
        {false, false, true, failed, "printer: lp exited with status 1"},
    };
    for (const Case& c : cases) {
        Session s;
        vacate(s.ctx);
        s.ctx.EVENT_TABLE[5] = EVENT_5;
        s.printer.refuse_open = c.refuse_open;
        s.printer.fail_writes = c.fail_writes;
        s.printer.fail_close = c.fail_close;
        // Unlike a successful print run, a failed one waits, so that the report can be read before
        // the screen changes.
        s.keyboard.type({""});
        LIST_EVENTS(s.ctx, false);
        const H19Screen& screen = s.screen();
        EXPECT_EQ(screen.row_text(1), "Printing Event List...") << c.report;
        EXPECT_EQ(screen.row_text(2), c.report);
        EXPECT_TRUE(screen.reverse(2, 1, static_cast<int>(c.report.size())));
        EXPECT_EQ(screen.row_text(3), c.reason);
        EXPECT_EQ(screen.bells(), 1);
        EXPECT_EQ(screen.row_text(5), "...Type <RETURN> to Continue...");
        EXPECT_EQ(s.keyboard.reads, 1);
        EXPECT_FALSE(s.printer.open_now);
        // The output has to return to the console on the failure paths as well, or the report
        // itself would be lost.
        EXPECT_EQ(s.ctx.CURRENT_OUTPUT, s.ctx.PORTS.console);
        EXPECT_EQ(s.console.bytes.find("Events Used"), std::string::npos)
            << "no list line reaches the console";
    }
}

TEST(ListEvents, TheMenuComesBackAfterAPrinterThatCannotBeOpened) {
    Session s;
    s.healthy_device(2);
    s.printer.refuse_open = true;
    // The 6 starts the print run, the empty line answers the wait after the report, and 0 leaves
    // the menu. Without the empty line the wait would use up the 0.
    s.keyboard.type({"6", "", "0"});
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_EQ(s.device.frames.size(), 3u) << "the upload and two status screens";
    EXPECT_EQ(s.printer.text, "");
}

} // namespace
} // namespace halvo::test
