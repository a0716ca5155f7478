/*
 * Runs the self-test dialogue, and once the whole program, against a scripted device. After a
 * confirmation the command sends 7, reads an eight-byte reply, shows the outcome, erases all
 * events and pauses. The first reply byte is read under a wait of its own and ignored, the next
 * six belong to the acknowledge, and the last is the result, with zero as a pass. The erase
 * follows a pass and a failure alike.
 */
#include "link/diagnostics.h"

#include "events/event_table.h"
#include "shell/halvo.h"
#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// The order matters as well as the content: self-test, status request, swap to B's 0xE0, return to
// A's 0x60.
const std::vector<Bytes> SELF_TEST_AND_ERASE = {framed({7}), framed({4}), framed({0, 0xE0}),
                                                framed({0, 0x60})};

// Two events defined, so that the erase shows.
void two_events(Context& ctx) {
    for (TIMER_EVENT& slot : ctx.EVENT_TABLE) slot = {VACANT, 0x7F, 7, 5, 0x80, 0, 0x60, 2};
    // The two slots lie far apart, so an erase that stopped early would leave the second one.
    // EVENTS_USED is kept separately from the modes, which is why the tests check it beside
    // COUNT_DEFINED.
    ctx.EVENT_TABLE[0].MODE = MODE_NORMAL;
    ctx.EVENT_TABLE[99].MODE = MODE_TODAY;
    ctx.EVENTS_USED = 2;
}

// The self-test's reply and the erase that follows it (base housecode A).
void queue_self_test(Session& s, const Bytes& reply) {
    // Four replies match the four frames; in another order the erase would take an acknowledge for
    // its status.
    s.device.reply(reply);
    s.device.reply(monday_status());
    s.device.reply(ack());
    s.device.reply(ack());
}

TEST(RunDiagnostics, EightBytesFFAreAFailureWithResult255) {
    Session s;
    two_events(s.ctx);
    queue_self_test(s, Bytes(8, 0xFF));
    s.keyboard.type({"1", ""});
    RUN_DIAGNOSTICS(s.ctx);
    EXPECT_EQ(s.device.frames, SELF_TEST_AND_ERASE);
    // The self-test's 255 can be read on the screen but no longer here.
    EXPECT_EQ(s.ctx.INTERFACE_STATUS, 1) << "the erase's last acknowledge";
    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row_text(2), "*****  DIAGNOSTICS   *****");
    EXPECT_EQ(screen.row_text(4), "WARNING - DIAGNOSTICS Will Destroy All Timer Events!");
    EXPECT_TRUE(screen.reverse(4, 1, 52));
    EXPECT_EQ(screen.row_text(6), "Enter 1 to Continue, 2 to Abort:  >1");
    EXPECT_EQ(screen.row_text(8), "   255 - Status");
    EXPECT_FALSE(screen.reverse(8, 1, 15));
    EXPECT_EQ(screen.row_text(9), "*** Diagnostics Failed ***");
    EXPECT_TRUE(screen.reverse(9, 1, 26));
    EXPECT_EQ(screen.bells(), 2);
    EXPECT_EQ(screen.row_text(11), "...Type <RETURN> to Continue...");
    EXPECT_EQ(s.ctx.EVENTS_USED, 0);
    EXPECT_EQ(COUNT_DEFINED(s.ctx.EVENT_TABLE), 0);
}

TEST(RunDiagnostics, TheResultByteDecidesPassOrFailure) {
    struct Case {
        std::uint8_t result;
        std::string row_8;
        std::string row_9;
        int bells;
    };
    // A pass fills one row and leaves only the warning's bell. A failure adds a status row, a
    // reversed row and a second bell.
    const Case cases[] = {
        {0, "*** Interface OK ***", "", 1},
        {1, "     1 - Status", "*** Diagnostics Failed ***", 2},
        {254, "   254 - Status", "*** Diagnostics Failed ***", 2},
    };
    for (const Case& c : cases) {
        Session s;
        two_events(s.ctx);
        queue_self_test(s, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, c.result});
        s.keyboard.type({"1", ""});
        RUN_DIAGNOSTICS(s.ctx);
        const std::string label = "result " + std::to_string(c.result);
        EXPECT_EQ(s.device.frames, SELF_TEST_AND_ERASE) << label;
        const H19Screen& screen = s.screen();
        EXPECT_EQ(screen.row_text(8), c.row_8) << label;
        EXPECT_FALSE(screen.reverse(8, 1, 1)) << label;
        EXPECT_EQ(screen.row_text(9), c.row_9) << label;
        EXPECT_EQ(screen.bells(), c.bells) << label;
        EXPECT_EQ(s.ctx.EVENTS_USED, 0) << label;
        EXPECT_EQ(COUNT_DEFINED(s.ctx.EVENT_TABLE), 0) << label;
    }
    // A pass has no reverse video beyond the warning and the prompts.
    Session s;
    queue_self_test(s, {0x42, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    s.keyboard.type({"1", ""});
    RUN_DIAGNOSTICS(s.ctx);
    const std::string& out = s.console.bytes;
    // The match runs from the end of the prompt to the start of the pause, so nothing but the pass
    // line can stand between them: no report of the leading 0x42, no bell.
    EXPECT_NE(out.find("\x1bq\r\n*** Interface OK ***\r\n\r\n\r\n\x1bp...Type"), std::string::npos);
}

TEST(RunDiagnostics, TheFirstByteWaitsLongAndIsNeverReported) {
    Session s;
    two_events(s.ctx);
    // A zero first byte is ignored; a zero in the acknowledge is reported.
    queue_self_test(s, {0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    s.keyboard.type({"1", ""});
    RUN_DIAGNOSTICS(s.ctx);
    ASSERT_GE(s.device.waits.size(), 8u);
    EXPECT_EQ(s.device.waits[0], AuxWait::SELF_TEST);
    // Waits are recorded for each byte read. Indexes 1 to 7 finish the self-test's reply, and the
    // later ones belong to the erase.
    for (std::size_t i = 1; i < s.device.waits.size(); ++i)
        EXPECT_EQ(s.device.waits[i], AuxWait::REPLY) << "read " << i;
    const std::string& out = s.console.bytes;
    const std::string report = "\r\n     0\x1bp - Illegal Acknowledge\x1bq\x07";
    const std::size_t at = out.find(report);
    ASSERT_NE(at, std::string::npos);
    // Both zeros would print the same text, so a second match would mean the leading byte was
    // reported too.
    EXPECT_EQ(out.find(report, at + 1), std::string::npos) << "one report: the first byte is not";
    EXPECT_NE(out.find("*** Interface OK ***"), std::string::npos);
    EXPECT_EQ(s.device.frames, SELF_TEST_AND_ERASE) << "the six acknowledge bytes were all read";
}

TEST(RunDiagnostics, AnsweringTwoSendsNothing) {
    Session s;
    two_events(s.ctx);
    s.keyboard.type({"2"});
    RUN_DIAGNOSTICS(s.ctx);
    EXPECT_TRUE(s.device.frames.empty());
    EXPECT_EQ(s.ctx.EVENTS_USED, 2);
    EXPECT_EQ(COUNT_DEFINED(s.ctx.EVENT_TABLE), 2);
    EXPECT_EQ(s.keyboard.reads, 1);
    EXPECT_EQ(s.console.bytes.find("RETURN"), std::string::npos) << "no pause";
}

TEST(RunDiagnostics, TheStatusScreenAfterwardsShowsNoActiveEvents) {
    for (std::uint8_t result : {std::uint8_t{0}, std::uint8_t{1}}) {
        Session s;
        // The upload and the first status serve the program's start, the next four replies the
        // self-test and erase, and the last status the screen shown afterwards. Only slot 3 is
        // defined, hence the count of 1 at first.
        s.device.reply(upload_reply({{3, {8, 0x7F, 7, 5, 0x80, 0, 0x60, 2}}}));
        s.device.reply(monday_status());
        queue_self_test(s, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, result});
        s.device.reply(monday_status());
        // 11 chooses the diagnostics, 1 continues, the empty line ends the pause and 0 leaves the
        // program.
        s.keyboard.type({"11", "1", "", "0"});
        EXPECT_EQ(s.run(), EXIT_NORMAL);
        const std::string& out = s.console.bytes;
        EXPECT_NE(out.find("     1 Active Events"), std::string::npos);
        // rfind picks the last count printed, which has to stand after the diagnostics heading.
        EXPECT_GT(out.rfind("     0 Active Events"), out.find("DIAGNOSTICS   *****"))
            << "result " << int{result};
    }
}

} // namespace
} // namespace halvo::test
