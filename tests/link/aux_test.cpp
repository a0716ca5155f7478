/*
 * Checks how the link layer sends its sync and reads an acknowledge. Each test sets what a
 * scripted device has to say, makes one call and looks at the bytes read, the console output and
 * the stored status. An acknowledge is seven bytes: six that should be 0xFF, then the status.
 */
#include "link/aux.h"

#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// The caller passes the number already padded to six columns. It stays in plain video; reverse
// starts at the dash.
std::string illegal(const std::string& value) {
    return "\r\n" + value + "\x1bp - Illegal Acknowledge\x1bq\x07";
}

TEST(SendSync, DiscardsWaitingBytesBeforeTheSixteenFF) {
    Session s;
    s.device.noise({0x12, 0xFF, 0x00, 0x34});
    SEND_SYNC(s.ctx);
    EXPECT_TRUE(s.device.readable.empty());
    EXPECT_EQ(s.device.waits.size(), 4u) << "each waiting byte read once";
    ASSERT_EQ(s.device.frames.size(), 1u);
    EXPECT_EQ(s.device.frames[0], Bytes(16, 0xFF));
}

TEST(GetAck, AGoodAcknowledgeWritesNothing) {
    Session s;
    s.device.noise(ack(1));
    GET_ACK(s.ctx);
    EXPECT_EQ(s.ctx.INTERFACE_STATUS, 1);
    EXPECT_EQ(s.console.bytes, "");
    EXPECT_EQ(s.device.waits.size(), 7u);
}

TEST(GetAck, EveryIllegalByteIsReportedAndExactlySevenAreRead) {
    struct Case {
        Bytes reply;
        std::string console;
        std::uint8_t status;
    };
    // The seventh byte is the status whatever its value, so the 7 in the last row is stored and
    // not reported. In the first row 0x99 is an eighth byte and must stay unread.
    const Case cases[] = {
        {{0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x99}, illegal("     0"), 0x01},
        {{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, illegal("   254"), 0x00},
        {{1, 2, 3, 4, 5, 6, 7},
         illegal("     1") + illegal("     2") + illegal("     3") + illegal("     4") +
             illegal("     5") + illegal("     6"),
         7},
    };
    for (const Case& c : cases) {
        Session s;
        s.device.noise(c.reply);
        GET_ACK(s.ctx);
        EXPECT_EQ(s.console.bytes, c.console);
        EXPECT_EQ(s.ctx.INTERFACE_STATUS, c.status);
        EXPECT_EQ(s.device.readable.size(), c.reply.size() - 7) << "nothing past the status read";
    }
}

TEST(GetAck, ReportsStandOnLinesOfTheirOwn) {
    Session s;
    s.device.noise({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1});
    GET_ACK(s.ctx);
    EXPECT_EQ(s.screen().row_text(2), "     0 - Illegal Acknowledge");
    EXPECT_EQ(s.screen().row_text(3), "     0 - Illegal Acknowledge");
    // The number fills columns 1 to 6, so the reversed text runs from 7 to 28.
    EXPECT_TRUE(s.screen().reverse(2, 7, 28));
    EXPECT_EQ(s.screen().bells(), 2);
}

TEST(AuxRead, ASilentDeviceEndsTheCommand) {
    Session s;
    EXPECT_THROW(GET_ACK(s.ctx), LINK_ERROR);
}

} // namespace
} // namespace halvo::test
