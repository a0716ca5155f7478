/*
 * Drives the status, clock, housecode and erase commands from typed answers to bytes on the wire.
 * A test queues keyboard lines and device replies in the order they will be used, runs one
 * command, then checks the frames sent, the console stream and the context. LINK_VALUES carries
 * data both ways: the status request fills it and the setting commands send from it. An erase
 * vacates the event table only once its last acknowledge is in.
 */
#include "link/device_commands.h"

#include "events/event_table.h"
#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// The report brings a line break in front and leaves none behind, so whatever follows must start
// with its own. ESC p and ESC q turn reverse video on and off, and the last byte rings the bell.
const std::string STATUS_0_REPORT = "\r\n\x1bp*** Interface STATUS: 0 ***\x1bq\x07";

// A table with every slot defined and recognisable fields, EVENTS_USED matching.
void fill_defined(Context& ctx) {
    for (int n = 0; n < 128; ++n) {
        // The slot number doubles as the MINUTE value. Slot 100 gets minute 100, which is no time
        // of day but tells the slot apart from its neighbours.
        const auto b = static_cast<std::uint16_t>(n);
        ctx.EVENT_TABLE[n] = {MODE_NORMAL, 0x7F, 12, b, 0x80, 0x00, 0x60, 0x02};
    }
    ctx.EVENTS_USED = 128;
}

// Every slot vacant, its other seven fields as fill_defined left them.
void expect_vacated(const Context& ctx) {
    EXPECT_EQ(ctx.EVENTS_USED, 0);
    for (int n = 0; n < 128; ++n) {
        const TIMER_EVENT& e = ctx.EVENT_TABLE[n];
        EXPECT_EQ(e.MODE, VACANT) << "slot " << n;
        // Slot 5 must still read minute 5. Code that zeroed or shuffled the slots could pass the
        // MODE check and would fail here.
        EXPECT_EQ(e.MINUTE, n) << "slot " << n << " keeps its stale fields";
        EXPECT_EQ(e.LEVEL_FUNCTION, 0x02) << "slot " << n;
    }
}

// ---- Request status

TEST(RequestStatus, ReadsTheClockAndBaseHousecode) {
    Session s;
    // The four values add up to 338, or 0x52 in one byte, yet 0x77 is stored as it came and
    // nothing is reported.
    s.device.reply(ack_then({59, 23, 0x40, 0xC0, 0x77})); // a checksum that matches nothing
    REQUEST_STATUS(s.ctx);
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({4})});
    const LinkValues& v = s.ctx.LINK_VALUES;
    EXPECT_EQ((Bytes{v.MINUTE, v.HOUR, v.DAYS, v.HOUSECODE_CODE, v.CHECKSUM}),
              (Bytes{59, 23, 0x40, 0xC0, 0x77}));
    EXPECT_EQ(s.ctx.CLOCK_DAY, SUN);
    EXPECT_EQ(s.ctx.HOUSECODE_LETTER, P);
    EXPECT_EQ(s.ctx.INTERFACE_STATUS, 1);
    EXPECT_EQ(s.console.bytes, "");
}

// Day and housecode are looked up separately, and a failed lookup keeps the old value. 0x41 has
// two bits set, so the day stays THU while the 0x20 beside it still gives C. 0x80 is a single bit
// but lies above Sunday's 0x40, so it names no day.
TEST(RequestStatus, OnlyASingleDayBitAndAKnownCodeAreDecoded) {
    struct Case {
        std::uint8_t days;
        std::uint8_t code;
        DAY day;
        HOUSECODE letter;
    };
    // Start from THU and K: the values a reply that decodes nothing must leave.
    const Case cases[] = {
        {0x01, 0x60, MON, A}, {0x02, 0xE0, TUE, B}, {0x04, 0x00, WED, M}, {0x10, 0x90, FRI, F},
        {0x20, 0x40, SAT, O}, {0x40, 0xC0, SUN, P}, {0x03, 0x61, THU, K}, {0x00, 0x0F, THU, K},
        {0x80, 0xFF, THU, K}, {0x7F, 0x65, THU, K}, {0x41, 0x20, THU, C},
    };
    for (const Case& c : cases) {
        Session s;
        s.ctx.CLOCK_DAY = THU;
        s.ctx.HOUSECODE_LETTER = K;
        s.device.reply(status_reply(0, 0, c.days, c.code));
        REQUEST_STATUS(s.ctx);
        EXPECT_EQ(s.ctx.CLOCK_DAY, c.day) << "days " << int{c.days};
        EXPECT_EQ(s.ctx.HOUSECODE_LETTER, c.letter) << "code " << int{c.code};
        EXPECT_EQ(s.console.bytes, "");
    }
}

TEST(RequestStatus, AZeroStatusStillReadsTheFiveBytes) {
    Session s;
    Bytes reply = status_reply(5, 7, 0x01, 0x60, 0);
    // A routine that read until silence, or counted one too many, would swallow this byte.
    reply.push_back(0x42);
    s.device.reply(reply);
    REQUEST_STATUS(s.ctx);
    EXPECT_EQ(s.ctx.INTERFACE_STATUS, 0);
    EXPECT_EQ(s.ctx.LINK_VALUES.MINUTE, 5);
    // 5 + 7 + 0x01 + 0x60 is 109, or 0x6D.
    EXPECT_EQ(s.ctx.LINK_VALUES.CHECKSUM, 0x6D);
    EXPECT_EQ(s.device.readable, std::deque<std::uint8_t>{0x42}) << "and not one byte more";
}

// ---- Set base housecode

TEST(SetBaseHousecode, SendsTheCodeWithoutChecksumAndWritesNothing) {
    // The status is the caller's to report: the dialogue does, the erase does not.
    for (const std::uint8_t status : {1, 2, 0}) {
        Session s;
        // The code travels through LINK_VALUES and not as an argument, so it has to be stored
        // there before the call.
        s.ctx.LINK_VALUES.HOUSECODE_CODE = 0xA0;
        s.device.reply(ack(status));
        SET_BASE_HOUSECODE(s.ctx);
        EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({0, 0xA0})});
        EXPECT_EQ(s.ctx.INTERFACE_STATUS, status);
        EXPECT_EQ(s.console.bytes, "") << "status " << int{status};
    }
}

// ---- Erase all

TEST(EraseAll, SwapsToAnotherHousecodeAndBack) {
    struct Case {
        std::uint8_t base;
        std::uint8_t other;
    };
    // The temporary code must differ from the base, or there would be no change of housecode. It
    // is A's 0x60, unless the base is 0x60 itself; then it is B's 0xE0. The raw byte is what gets
    // restored: 0x61 decodes to no letter and still goes back as 0x61.
    const Case cases[] = {
        {0x60, 0xE0}, // A goes to B
        {0xC0, 0x60}, // P goes to A
        {0xE0, 0x60}, // B goes to A
        {0x00, 0x60}, // M
        {0x61, 0x60}, // a code outside the table is still put back
        {0xFF, 0x60},
    };
    for (const Case& c : cases) {
        Session s;
        fill_defined(s.ctx);
        // Replies are queued in command order: the status, the acknowledge of the swap, the
        // acknowledge of the way back. The day bit 0x04 is what makes CLOCK_DAY end as WED.
        s.device.reply(status_reply(30, 8, 0x04, c.base));
        s.device.reply(ack(0)); // zero statuses pass silently inside the erase
        s.device.reply(ack(0));
        ERASE_ALL(s.ctx);
        EXPECT_EQ(s.device.frames,
                  (std::vector<Bytes>{framed({4}), framed({0, c.other}), framed({0, c.base})}))
            << "base " << int{c.base};
        EXPECT_EQ(s.console.bytes, "") << "base " << int{c.base};
        EXPECT_EQ(s.ctx.LINK_VALUES.HOUSECODE_CODE, c.base);
        EXPECT_EQ(s.ctx.CLOCK_DAY, WED) << "the status request refreshed the clock";
        expect_vacated(s.ctx);
    }
}

TEST(EraseAll, ADeviceThatFallsSilentMidwayLeavesTheTable) {
    // Silent at each of the three commands in turn.
    for (int answered = 0; answered < 3; ++answered) {
        Session s;
        fill_defined(s.ctx);
        const Bytes replies[] = {monday_status(), ack(), ack()};
        // An empty reply stands for silence. With answered = 1 the status arrives, the swap gets
        // nothing back, and the throw comes after two frames.
        for (int i = 0; i < 3; ++i) s.device.reply(i < answered ? replies[i] : Bytes{});
        EXPECT_THROW(ERASE_ALL(s.ctx), LINK_ERROR) << answered;
        EXPECT_EQ(s.device.frames.size(), static_cast<std::size_t>(answered + 1)) << answered;
        // This holds even for answered = 2, when both housecode frames have already gone out.
        EXPECT_EQ(s.ctx.EVENTS_USED, 128) << "the table keeps what it held";
        EXPECT_EQ(s.console.bytes, "") << answered;
    }
}

// ---- Set clock

TEST(SetClock, SendsMinuteHourDayBitAndChecksum) {
    struct Case {
        std::string day, hours, minutes;
        Bytes frame; // after the sync
    };
    // The prompts ask for day, hours and minutes, but the frame carries minute, hour, day bit and
    // checksum. Day code n becomes bit n - 1, so 3 gives 0x04 and 7 gives 0x40. The checksum adds
    // the three values without the command byte 2: 59 + 23 + 0x40 is 146, or 0x92.
    const Case cases[] = {
        {"7", "23", "59", {2, 59, 23, 0x40, 0x92}},
        {"1", "0", "0", {2, 0, 0, 0x01, 0x01}},
        {"3", "12", "30", {2, 30, 12, 0x04, 0x2E}},
        {"6", "9", "7", {2, 7, 9, 0x20, 0x30}},
    };
    for (const Case& c : cases) {
        Session s;
        // The fourth line must stay unread; a pause after the command would eat input meant for
        // the menu.
        s.keyboard.type({c.day, c.hours, c.minutes, "left for the menu"});
        s.device.reply(ack());
        SET_CLOCK(s.ctx);
        EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed(c.frame)}) << c.day;
        const LinkValues& v = s.ctx.LINK_VALUES;
        // begin() + 1 skips the command byte, which has no field in LINK_VALUES.
        EXPECT_EQ((Bytes{v.MINUTE, v.HOUR, v.DAYS, v.CHECKSUM}),
                  Bytes(c.frame.begin() + 1, c.frame.end()));
        EXPECT_EQ(s.keyboard.reads, 3) << "no wait for RETURN after the command";
    }
}

TEST(SetClock, TheDialogueOnTheScreen) {
    Session s;
    s.keyboard.type({"7", "23", "59"});
    s.device.reply(ack());
    SET_CLOCK(s.ctx);
    // The literal is split after \x1b because a hex escape takes in all hex digits that follow,
    // and E is one.
    EXPECT_EQ(s.console.bytes, "\x1b"
                               "E\r\n*** SET CLOCK Command ***\r\n\r\n"
                               "\x1bpEnter Day Code (1-Mon, 2-Tue, 3-Wed,\x1bq\r\n"
                               "\x1bp  4-Thu, 5-Fri, 6-Sat, 7-Sun):  >\x1bq"
                               "\x1bpEnter Hours (0-23):  >\x1bq"
                               "\x1bpEnter Minutes (0-59):  >\x1bq");
    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row_text(1), "");
    EXPECT_EQ(screen.row_text(2), "*** SET CLOCK Command ***");
    EXPECT_EQ(screen.row_text(3), "");
    EXPECT_EQ(screen.row_text(4), "Enter Day Code (1-Mon, 2-Tue, 3-Wed,");
    EXPECT_TRUE(screen.reverse(4, 1, 36));
    EXPECT_FALSE(screen.reverse(2, 1, 1));
    // The screen also shows the typed answer and the line move made by its RETURN, neither of
    // which is in console.bytes. Reverse video ends with the > in column 33, so the 7 in column 34
    // is plain.
    EXPECT_EQ(screen.row_text(5), "  4-Thu, 5-Fri, 6-Sat, 7-Sun):  >7");
    EXPECT_TRUE(screen.reverse(5, 1, 33));
    EXPECT_EQ(screen.row_text(6), "Enter Hours (0-23):  >23");
    EXPECT_EQ(screen.row_text(7), "Enter Minutes (0-59):  >59");
    EXPECT_EQ(screen.bells(), 0);
}

TEST(SetClock, EachPromptKeepsToItsBounds) {
    Session s;
    // Answers are used up in order: the day takes 1 after two refusals, hours take 0 after two,
    // minutes take 0 after one. Each refusal costs one pause.
    s.keyboard.type({"0", "8", "1", "24", "-1", "0", "60", "0"});
    s.device.reply(ack());
    SET_CLOCK(s.ctx);
    EXPECT_EQ(s.pause.waits.size(), 5u) << "0 and 8, 24 and -1, 60 were refused";
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({2, 0, 0, 0x01, 0x01})});
}

// ---- Set housecode

const std::string HOUSECODE_HEAD = "\x1b"
                                   "E\r\n*** DOWNLOAD HOUSECODE COMMAND ***\r\n\r\n"
                                   "\x1bpWARNING - Changing Housecode Will Erase All Timer \x1bq"
                                   "\x1bpEvents!\x1bq\x07\r\n"
                                   "\x1bpEnter 1 to Continue, 2 to Abort:  >\x1bq";

TEST(SetHousecode, AnsweringTwoSendsNothingAndChangesNothing) {
    Session s;
    fill_defined(s.ctx);
    // A copy is needed, as the command would change the table in place.
    const EventTable before = s.ctx.EVENT_TABLE;
    s.keyboard.type({"2", "next"});
    SET_HOUSECODE(s.ctx);
    EXPECT_TRUE(s.device.frames.empty());
    EXPECT_EQ(s.ctx.EVENTS_USED, 128);
    for (int n = 0; n < 128; ++n) EXPECT_EQ(s.ctx.EVENT_TABLE[n].MODE, before[n].MODE);
    EXPECT_EQ(s.console.bytes, HOUSECODE_HEAD) << "no message, no wait";
    EXPECT_EQ(s.keyboard.reads, 1);
}

TEST(SetHousecode, SendsTheLetterEmptiesTheTableAndWaits) {
    Session s;
    fill_defined(s.ctx);
    // A small letter counts as its capital, so d sends D's code 0xA0. The empty line answers the
    // closing pause.
    s.keyboard.type({"1", "d and more", "", "next"});
    s.device.reply(ack());
    SET_HOUSECODE(s.ctx);
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({0, 0xA0})});
    EXPECT_EQ(s.ctx.HOUSECODE_LETTER, D);
    expect_vacated(s.ctx);
    EXPECT_EQ(s.console.bytes, HOUSECODE_HEAD +
                                   "\r\n\x1bpEnter BASE HOUSECODE (A-P):  >\x1bq"
                                   "\r\nHousecode Download Completed..."
                                   "\r\n\r\n\x1bp...Type <RETURN> to Continue...\x1bq");
    EXPECT_EQ(s.keyboard.reads, 3) << "the rest of the letter's line is skipped";

    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row_text(2), "*** DOWNLOAD HOUSECODE COMMAND ***");
    EXPECT_EQ(screen.row_text(4), "WARNING - Changing Housecode Will Erase All Timer Events!");
    // Two reversed strings meet here without a gap: 50 columns, then the 7 of the last word.
    EXPECT_TRUE(screen.reverse(4, 1, 57));
    EXPECT_EQ(screen.row_text(5), "Enter 1 to Continue, 2 to Abort:  >1");
    // RETURN already moved the cursor to row 6, and the next prompt opens with a line break of its
    // own. Row 8 stays empty for the same reason.
    EXPECT_EQ(screen.row_text(6), "");
    EXPECT_EQ(screen.row_text(7), "Enter BASE HOUSECODE (A-P):  >d and more");
    EXPECT_TRUE(screen.reverse(7, 1, 30));
    EXPECT_EQ(screen.row_text(8), "");
    EXPECT_EQ(screen.row_text(9), "Housecode Download Completed...");
    EXPECT_EQ(screen.row_text(11), "...Type <RETURN> to Continue...");
    EXPECT_EQ(screen.bells(), 1);
}

TEST(SetHousecode, TheCurrentLetterIsStillSentAndStillEmptiesTheTable) {
    Session s;
    fill_defined(s.ctx);
    // The command must not skip the download when the letter is unchanged.
    s.ctx.HOUSECODE_LETTER = A; // as the last status screen decoded it
    s.keyboard.type({"1", "A", ""});
    s.device.reply(ack());
    SET_HOUSECODE(s.ctx);
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({0, 0x60})});
    expect_vacated(s.ctx);
}

TEST(SetHousecode, AZeroStatusIsReportedBeforeTheCompletion) {
    Session s;
    fill_defined(s.ctx);
    s.keyboard.type({"1", "m", ""});
    // A zero status is reported but does not stop the command: the completion text still follows
    // and the table is still vacated. M's own code is 0x00, so a zero in the frame is ordinary
    // data.
    s.device.reply(ack(0));
    SET_HOUSECODE(s.ctx);
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({0, 0x00})});
    EXPECT_NE(
        s.console.bytes.find("\x1bq" + STATUS_0_REPORT + "\r\nHousecode Download Completed..."),
        std::string::npos);
    // RETURN after the letter leaves the cursor on row 8; the report's line break moves it to row
    // 9 and the completion's to row 10.
    EXPECT_EQ(s.screen().row_text(9), "*** Interface STATUS: 0 ***");
    EXPECT_TRUE(s.screen().reverse(9, 1, 27));
    EXPECT_EQ(s.screen().row_text(10), "Housecode Download Completed...");
    // One bell comes from the warning, the other from the status report.
    EXPECT_EQ(s.screen().bells(), 2);
    expect_vacated(s.ctx);
}

TEST(SetHousecode, ABadLetterIsAskedAgainWithItsOwnPrompt) {
    Session s;
    // Q lies just past the last letter allowed and 7 is no letter at all.
    s.keyboard.type({"1", "Q", "7", "p", ""});
    s.device.reply(ack());
    SET_HOUSECODE(s.ctx);
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({0, 0xC0})});
    const std::string again = "\r\n\x1bp*** Invalid Housecode - Try Again ***\x1bq\x07\r\n"
                              "\r\n\x1bpEnter BASE HOUSECODE (A-P):  >\x1bq";
    EXPECT_EQ(s.console.bytes, HOUSECODE_HEAD + "\r\n\x1bpEnter BASE HOUSECODE (A-P):  >\x1bq" +
                                   again + again +
                                   "\r\nHousecode Download Completed..."
                                   "\r\n\r\n\x1bp...Type <RETURN> to Continue...\x1bq");
    // The clock's number prompts do pause on a refusal; this one rings the bell and asks again at
    // once.
    EXPECT_TRUE(s.pause.waits.empty()) << "the housecode prompt uses no wait";
}

} // namespace
} // namespace halvo::test
