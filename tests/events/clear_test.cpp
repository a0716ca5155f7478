/*
 * Checks the two commands that clear timer events, on the device and in the table kept in memory.
 * Each test fills the table, queues the device's replies and the operator's answers, runs the
 * command, then compares the frames sent, the table, the count of used events and the screen. The
 * count is stored apart from the table, so both are checked wherever slots are vacated. The last
 * test runs the whole program to see the cleared count on its status screen.
 */
#include "events/clear.h"

#include "events/event_table.h"
#include "shell/halvo.h"
#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

const std::string CONTINUE = "...Type <RETURN> to Continue...";

// Slots 0, 64 and 127 defined, the rest vacant; every slot with recognisable fields.
void three_events(Context& ctx) {
    for (int n = 0; n < 128; ++n) {
        // The cast is needed because a braced initialiser does not accept an int variable for a
        // 16-bit field. The slot's number becomes its MINUTE, so a test can tell that a slot was
        // left as it was.
        const auto b = static_cast<std::uint16_t>(n);
        ctx.EVENT_TABLE[n] = {VACANT, 0x7F, 12, b, 0x80, 0x01, 0xC0, 0x35};
    }
    for (int n : {0, 64, 127}) ctx.EVENT_TABLE[n].MODE = MODE_NORMAL;
    // Set by hand to match the three slots, as writing to the table directly does not count them.
    ctx.EVENTS_USED = 3;
}

// ---- Clear single event

TEST(ClearEvent, SendsTheClearFormAndVacatesTheSlot) {
    struct Case {
        int n;
        Bytes frame;
    };
    // The two bytes after 0x03 are the slot number times 8, low byte first: 64 * 8 = 512 is
    // 0x0200, sent as 00 02, and 127 * 8 = 1016 is 0x03F8, sent as F8 03. The remaining bytes are
    // zero.
    const Case cases[] = {
        {0, framed({0x03, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {64, framed({0x03, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {127, framed({0x03, 0xF8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        Session s;
        three_events(s.ctx);
        // Distinct marks in the fields, so that a write to one of those checked below would show.
        s.ctx.LINK_VALUES = LinkValues{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        s.device.reply(ack());
        // The first line answers the prompt; the empty one answers the wait for RETURN, which
        // makes the two reads counted below.
        s.keyboard.type({std::to_string(c.n), ""});
        CLEAR_EVENT(s.ctx);
        EXPECT_EQ(s.device.frames, std::vector<Bytes>{c.frame}) << "event " << c.n;
        const TIMER_EVENT& slot = s.ctx.EVENT_TABLE[c.n];
        EXPECT_EQ(slot.MODE, VACANT);
        EXPECT_EQ(slot.MINUTE, c.n) << "the other fields stay";
        EXPECT_EQ(slot.LEVEL_FUNCTION, 0x35);
        EXPECT_EQ(s.ctx.EVENTS_USED, 2);
        EXPECT_EQ(COUNT_DEFINED(s.ctx.EVENT_TABLE), 2);
        EXPECT_EQ(s.ctx.LINK_VALUES.ADDRESS_HIGH, 3) << "the clear does not go through LINK_VALUES";
        EXPECT_EQ(s.ctx.LINK_VALUES.CHECKSUM, 11);
        const H19Screen& screen = s.screen();
        EXPECT_EQ(screen.row_text(2), "*****   CLEAR SINGLE EVENT   *****");
        EXPECT_EQ(screen.row_text(4),
                  "Enter Event Number to Clear (0-127, -1 to Exit):  >" + std::to_string(c.n));
        // The prompt is 51 characters long, so only it is checked for reverse; the echoed number
        // starts in column 52.
        EXPECT_TRUE(screen.reverse(4, 1, 51));
        EXPECT_EQ(screen.row_text(6), "Event Cleared");
        EXPECT_EQ(screen.row_text(8), CONTINUE);
        EXPECT_EQ(s.keyboard.reads, 2);
    }
}

TEST(ClearEvent, ABadAcknowledgeIsReportedAndTheEventStillCleared) {
    Session s;
    three_events(s.ctx);
    s.device.reply({0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    s.keyboard.type({"64", ""});
    CLEAR_EVENT(s.ctx);
    EXPECT_EQ(s.ctx.EVENT_TABLE[64].MODE, VACANT);
    EXPECT_EQ(s.ctx.EVENTS_USED, 2);
    // The search text also fixes the order: the report and its bell come first, and "Event
    // Cleared" follows directly.
    EXPECT_NE(
        s.console.bytes.find("\r\n     0\x1bp - Illegal Acknowledge\x1bq\x07\r\nEvent Cleared"),
        std::string::npos);
}

TEST(ClearEvent, AVacantSlotSendsNothing) {
    Session s;
    three_events(s.ctx);
    // No reply is queued for the device, as a vacant slot is settled from the table alone. The
    // command still pauses for RETURN.
    s.keyboard.type({"5", ""});
    CLEAR_EVENT(s.ctx);
    EXPECT_TRUE(s.device.frames.empty());
    EXPECT_EQ(s.ctx.EVENTS_USED, 3);
    EXPECT_EQ(s.ctx.EVENT_TABLE[5].MODE, VACANT);
    EXPECT_EQ(s.screen().row_text(6), "Event Not Defined...");
    EXPECT_EQ(s.screen().row_text(8), CONTINUE);
    EXPECT_EQ(s.keyboard.reads, 2);
}

TEST(ClearEvent, MinusOneReturnsAtOnce) {
    Session s;
    three_events(s.ctx);
    // -1 lies within the prompt's bounds, so it is accepted as the exit answer without an error
    // report.
    s.keyboard.type({"-1"});
    CLEAR_EVENT(s.ctx);
    EXPECT_TRUE(s.device.frames.empty());
    EXPECT_EQ(s.ctx.EVENTS_USED, 3);
    EXPECT_EQ(s.keyboard.reads, 1);
    EXPECT_EQ(s.console.bytes.find("RETURN"), std::string::npos) << "no pause";
}

TEST(ClearEvent, OutOfBoundsNumbersAreAskedAgain) {
    Session s;
    three_events(s.ctx);
    s.device.reply(ack());
    // 128 and -2 lie just outside the bounds and cost one pause each. Only 127 leads to a frame.
    s.keyboard.type({"128", "-2", "127", ""});
    CLEAR_EVENT(s.ctx);
    EXPECT_EQ(s.pause.waits.size(), 2u);
    EXPECT_EQ(s.device.frames,
              std::vector<Bytes>{framed({0x03, 0xF8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0})});
}

// ---- Clear all events

TEST(ClearAllEvents, AnsweringTwoChangesNothing) {
    Session s;
    three_events(s.ctx);
    s.keyboard.type({"2"});
    CLEAR_ALL_EVENTS(s.ctx);
    EXPECT_TRUE(s.device.frames.empty());
    EXPECT_EQ(s.ctx.EVENTS_USED, 3);
    EXPECT_EQ(COUNT_DEFINED(s.ctx.EVENT_TABLE), 3);
    EXPECT_EQ(s.keyboard.reads, 1);
    EXPECT_EQ(s.console.bytes.find("RETURN"), std::string::npos) << "no pause";
    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row_text(2), "*****   CLEAR ALL EVENTS   *****");
    EXPECT_EQ(screen.row_text(4), "WARNING - This Command Will Clear All Timer Events!");
    EXPECT_TRUE(screen.reverse(4, 1, 51));
    EXPECT_EQ(screen.row_text(5), "Enter 1 to Continue, 2 to Abort:  >2");
    EXPECT_EQ(screen.bells(), 1);
}

TEST(ClearAllEvents, AnsweringOneErasesTheDeviceEvenWithAnEmptyTable) {
    // The second round empties the table first. The frames must be the same, so the local count
    // does not decide whether the device is erased.
    for (int defined : {3, 0}) {
        Session s;
        three_events(s.ctx);
        if (defined == 0) VACATE_ALL(s.ctx);
        // The replies are used in order: the status answers frame 4, then one acknowledge answers
        // each of the two frames that follow.
        s.device.reply(status_reply(0, 12, 0x40, 0xC0)); // base housecode P
        s.device.reply(ack());
        s.device.reply(ack());
        s.keyboard.type({"1", ""});
        CLEAR_ALL_EVENTS(s.ctx);
        // No clear form is sent for each slot. The housecode byte is set to 0x60 and then to 0xC0,
        // the value the status reported, so the device ends with the housecode it had.
        EXPECT_EQ(s.device.frames,
                  (std::vector<Bytes>{framed({4}), framed({0, 0x60}), framed({0, 0xC0})}));
        EXPECT_EQ(s.ctx.EVENTS_USED, 0);
        EXPECT_EQ(COUNT_DEFINED(s.ctx.EVENT_TABLE), 0);
        EXPECT_EQ(s.ctx.EVENT_TABLE[64].MINUTE, 64) << "only MODE is written";
        EXPECT_EQ(s.screen().row_text(7), "All Events Cleared...");
        EXPECT_EQ(s.screen().row_text(9), CONTINUE);
    }
}

TEST(ClearAllEvents, TheStatusScreenThenShowsNoActiveEvents) {
    Session s;
    // The replies must stand in the order the program asks: the upload with one event, a status
    // before the choice is made, the status and two acknowledges of the clear, and a last status
    // for the screen afterwards.
    s.device.reply(upload_reply({{3, {8, 0x7F, 7, 5, 0x80, 0, 0x60, 2}}}));
    s.device.reply(monday_status());
    s.device.reply(monday_status());
    s.device.reply(ack());
    s.device.reply(ack());
    s.device.reply(monday_status());
    // The choice 8, the confirmation 1, RETURN for the pause, then 0 to leave.
    s.keyboard.type({"8", "1", "", "0"});
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_EQ(s.ctx.EVENTS_USED, 0);
    const std::string& out = s.console.bytes;
    EXPECT_NE(out.find("     1 Active Events"), std::string::npos);
    // Taking the last zero count and the first "cleared" message shows that the count was
    // displayed again after the clear.
    EXPECT_GT(out.rfind("     0 Active Events"), out.find("All Events Cleared..."));
}

} // namespace
} // namespace halvo::test
