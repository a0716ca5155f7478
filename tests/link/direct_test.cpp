/*
 * Runs DIRECT_COMMAND from typed answers to the bytes on the line and checks both ends. Keyboard
 * lines and device replies are queued in a Session before the call, since the command reads them
 * as it runs; afterwards the frames sent and the console text or screen are compared with what is
 * expected. A reply is an acknowledge and a twelve-byte report, which some tests cut short,
 * lengthen or damage.
 */
#include "link/direct.h"

#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

std::string reverse(const std::string& text) {
    return "\x1bp" + text + "\x1bq";
}

// The literal is split after \x1b because E is a hex digit: written together, the escape would
// swallow it.
const std::string TITLE = "\x1b"
                          "E\r\n*** DIRECT Command ***\r\n\r\n";
const std::string FUNCTION = reverse("Enter Function (1=off, 2=on, 3=dim):  >");
const std::string LEVEL = reverse("Enter Level (0=bright, 15=dim):  >");
// The leading line break leaves a blank row above this prompt; LEVEL has none and sits right under
// the function prompt.
const std::string HOUSECODE = "\r\n" + reverse("Enter Housecode (A-P):  >");
const std::string UNIT = "\r\n" + reverse("Enter Unit Code (1-16):  >");
const std::string DOWNLOADED = "\r\n*****   DIRECT Command Downloaded   *****";
const std::string CONTINUE = "\r\n\r\n" + reverse("...Type <RETURN> to Continue...");

// What the interface sends back after it has sent the command on the power line.
const Bytes REPORT = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0x62, 0x00, 0x80, 0x60, 0x42};

// report_bytes must lie between 0 and 12, as the range is cut from REPORT without a check.
Bytes answer(int report_bytes) {
    return ack_then(Bytes(REPORT.begin(), REPORT.begin() + report_bytes));
}

TEST(DirectCommand, SendsOneUnitUpperUnitsFirst) {
    struct Case {
        std::initializer_list<std::string> typed;
        Bytes sent; // after the sync
        std::string console;
    };
    // The last byte sent is the low byte of the sum of the four before it, the command byte left
    // out: 0xF5 + 0xC0 + 0x01 + 0x00 = 0x1B6 gives 0xB6.
    const Case cases[] = {
        {{"1", "A", "1"},
         {1,    // direct command
          0x03, // off, level 0
          0x60, // housecode A
          0x00, // units 9-16
          0x80, // units 1-8: unit 1
          0xE3},
         TITLE + FUNCTION + HOUSECODE + UNIT},
        {{"3", "15", "p", "16"},
         {1,
          0xF5, // dim, level 15
          0xC0, // housecode P
          0x01, // unit 16
          0x00, 0xB6},
         TITLE + FUNCTION + LEVEL + HOUSECODE + UNIT},
        {{"2", "M", "9"},
         {1,
          0x02, // on
          0x00, // housecode M
          0x80, // unit 9
          0x00, 0x82},
         TITLE + FUNCTION + HOUSECODE + UNIT},
        {{"3", "0", "D", "8"},
         {1, 0x05, 0xA0, 0x00, 0x01, 0xA6},
         TITLE + FUNCTION + LEVEL + HOUSECODE + UNIT},
    };
    for (const Case& c : cases) {
        Session s;
        s.keyboard.type(c.typed);
        s.keyboard.type({""});
        s.device.reply(answer(12));
        DIRECT_COMMAND(s.ctx);
        EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed(c.sent)});
        const LinkValues& v = s.ctx.LINK_VALUES;
        EXPECT_EQ(
            (Bytes{1, v.LEVEL_FUNCTION, v.HOUSECODE_CODE, v.UNITS_9_16, v.UNITS_1_8, v.CHECKSUM}),
            c.sent);
        EXPECT_EQ(s.console.bytes, c.console + DOWNLOADED + CONTINUE);
        // A leftover line or byte would mean a question not asked or a reply not read to its end.
        EXPECT_TRUE(s.keyboard.lines.empty());
        EXPECT_TRUE(s.device.readable.empty());
    }
}

// Both commands share one context, so the dim's level 9 could leak into the second frame as 0x92.
// The on must send 0x02, and its sum 0x02 + 0xE0 + 0x20 = 0x102 leaves 0x02.
TEST(DirectCommand, AnOnAfterADimCarriesLevelZero) {
    Session s;
    s.keyboard.type({"3", "9", "B", "3", "", "2", "B", "3", ""});
    s.device.reply(answer(12));
    s.device.reply(answer(12));
    DIRECT_COMMAND(s.ctx);
    DIRECT_COMMAND(s.ctx);
    EXPECT_EQ(s.device.frames, (std::vector<Bytes>{framed({1, 0x95, 0xE0, 0x00, 0x20, 0x95}),
                                                   framed({1, 0x02, 0xE0, 0x00, 0x20, 0x02})}));
}

TEST(DirectCommand, TheCompletionComesOnlyAfterTheTwelfthReportByte) {
    struct Case {
        int report_bytes;
        bool completes;
        std::size_t left_on_line;
    };
    const Case cases[] = {{0, false, 0}, {11, false, 0}, {12, true, 0}, {13, true, 1}};
    for (const Case& c : cases) {
        Session s;
        s.keyboard.type({"2", "A", "5", ""});
        Bytes reply = ack();
        // REPORT holds only twelve bytes, so a thirteenth is the filler 0x77, which must still be
        // on the line afterwards.
        for (int i = 0; i < c.report_bytes; ++i) reply.push_back(i < 12 ? REPORT[i] : 0x77);
        s.device.reply(reply);
        if (c.completes) {
            DIRECT_COMMAND(s.ctx);
        } else {
            EXPECT_THROW(DIRECT_COMMAND(s.ctx), LINK_ERROR) << c.report_bytes;
        }
        EXPECT_EQ(s.console.bytes.find("DIRECT Command Downloaded") != std::string::npos,
                  c.completes)
            << c.report_bytes;
        EXPECT_EQ(s.device.readable.size(), c.left_on_line) << "the report is not over-read";
        // The acknowledge and the report are all reply bytes of an ordinary command.
        EXPECT_EQ(s.device.waits, std::vector<AuxWait>(s.device.waits.size(), AuxWait::REPLY));
    }
}

TEST(DirectCommand, ABadAcknowledgeIsReportedAndTheDialogueGoesOn) {
    Session s;
    s.keyboard.type({"1", "A", "1", ""});
    Bytes reply = answer(12);
    // One byte of the acknowledge changes but none is dropped, so the report behind it still
    // starts at the same place.
    reply[1] = 0x00;
    s.device.reply(reply);
    DIRECT_COMMAND(s.ctx);
    EXPECT_EQ(s.console.bytes, TITLE + FUNCTION + HOUSECODE + UNIT +
                                   "\r\n     0\x1bp - Illegal Acknowledge\x1bq\x07" + DOWNLOADED +
                                   CONTINUE);
    EXPECT_TRUE(s.device.readable.empty()) << "all twelve report bytes were still read";
}

TEST(DirectCommand, OnTheScreen) {
    Session s;
    s.keyboard.type({"3", "4", "e", "12", ""});
    s.device.reply(answer(12));
    DIRECT_COMMAND(s.ctx);
    const H19Screen& screen = s.screen();
    EXPECT_EQ(screen.row_text(2), "*** DIRECT Command ***");
    EXPECT_EQ(screen.row_text(3), "");
    EXPECT_EQ(screen.row_text(4), "Enter Function (1=off, 2=on, 3=dim):  >3");
    // Columns 1 to 39 are the prompt up to its > sign; the typed 3 stands in column 40, outside
    // the check.
    EXPECT_TRUE(screen.reverse(4, 1, 39));
    EXPECT_EQ(screen.row_text(5), "Enter Level (0=bright, 15=dim):  >4");
    EXPECT_EQ(screen.row_text(6), "");
    EXPECT_EQ(screen.row_text(7), "Enter Housecode (A-P):  >e");
    EXPECT_EQ(screen.row_text(8), "");
    EXPECT_EQ(screen.row_text(9), "Enter Unit Code (1-16):  >12");
    EXPECT_EQ(screen.row_text(10), "");
    EXPECT_EQ(screen.row_text(11), "*****   DIRECT Command Downloaded   *****");
    EXPECT_FALSE(screen.reverse(11, 1, 41));
    EXPECT_EQ(screen.row_text(13), "...Type <RETURN> to Continue...");
    // Level 4 with dim gives 0x45, a lower-case e counts as E (0x10), and unit 12 is the fourth
    // bit from the top of the units 9-16 byte, 0x10; the sum is 0x65.
    EXPECT_EQ(s.device.frames, std::vector<Bytes>{framed({1, 0x45, 0x10, 0x10, 0x00, 0x65})});
}

} // namespace
} // namespace halvo::test
