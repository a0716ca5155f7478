// The simulated CP-290 behind the program's device seam: reads that wait on the device's time
// only, the time limits, the hung-up line, and the program's own link code against it.
#include "context/context.h"
#include "link/aux.h"
#include "link/transfer.h"
#include "sim/device_bench.h"
#include "support/fakes.h"
#include "support/simulated_aux.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

using sim::SimulatedAux;

// Drives the simulated device through the same interface the program uses for its serial line, on
// device time instead of real time. The fixture opens the line and offers whole-frame writes and
// counted reads; a read moves the device's clock until a byte arrives or its limit passes, then
// throws LINK_ERROR. The later fixture adds a program context over the same line, so the real
// upload code runs against the device.
struct OpenAux : ::testing::Test {
    SimulatedAux aux;
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs on an
        // unopened line.
        ASSERT_TRUE(aux.open("AUX", error)) << error;
    }
    void write(const Bytes& bytes) {
        for (std::uint8_t b : bytes) aux.write(b);
    }
    Bytes read(std::size_t count, AuxWait wait = AuxWait::REPLY) {
        // The same limit applies to each byte separately, not to the whole count.
        Bytes got;
        while (got.size() < count) got.push_back(aux.read(wait));
        return got;
    }
};

TEST_F(OpenAux, AnswersAStatusRequestByteForByte) {
    write(frame({4}));
    EXPECT_EQ(read(12), ack(0, {0, 0, 0x01, 0x60, 0x61}));
    // Nothing is left over, so the reply was exactly twelve bytes.
    EXPECT_FALSE(aux.input_waiting());
    EXPECT_EQ(aux.written(), frame({4}));
}

TEST_F(OpenAux, OnlyBytesThatHaveCrossedTheLineAreWaiting) {
    write(frame({4}));
    aux.read(AuxWait::REPLY);
    // The second byte is a sixtieth of a second behind the first.
    EXPECT_FALSE(aux.input_waiting());
    EXPECT_EQ(aux.read(AuxWait::REPLY), 0xFF);
    // The ten bytes still due need about 167 ms at sixty a second, so one second is ample.
    aux.let_time_pass(1000);
    EXPECT_TRUE(aux.input_waiting());
}

TEST_F(OpenAux, ASilentDeviceEndsTheReadWithLinkErrorAtTheLimitOfDeviceTime) {
    aux.faults().silent = true;
    write(frame({4}));
    const sim::Millis before = aux.now();
    EXPECT_THROW(aux.read(AuxWait::REPLY), LINK_ERROR);
    EXPECT_EQ(aux.now() - before, sim::REPLY_LIMIT_MS);
    EXPECT_THROW(aux.read(AuxWait::SELF_TEST), LINK_ERROR);
    // Measured from the same start, so the two limits add up.
    EXPECT_EQ(aux.now() - before, sim::REPLY_LIMIT_MS + sim::SELF_TEST_LIMIT_MS);
}

TEST(SimulatedAux, TheSelfTestsFirstByteMayTakeTheLongerLimitOnly) {
    for (AuxWait wait : {AuxWait::SELF_TEST, AuxWait::REPLY}) {
        // A new device for each limit, since the REPLY round gives up with its self-test
        // unanswered.
        SimulatedAux aux; // the device's own 12-second self-test
        std::string error;
        aux.open("AUX", error);
        for (std::uint8_t b : frame({7})) aux.write(b);
        if (wait == AuxWait::SELF_TEST) {
            EXPECT_EQ(aux.read(wait), 0xFF);
            // The first byte needed the long limit; the other seven of the eight-byte reply follow
            // within the ordinary one.
            for (int i = 0; i < 6; ++i) EXPECT_EQ(aux.read(AuxWait::REPLY), 0xFF);
            EXPECT_EQ(aux.read(AuxWait::REPLY), 0x00);
        } else {
            EXPECT_THROW(aux.read(wait), LINK_ERROR);
        }
    }
}

TEST_F(OpenAux, AHungUpLineRefusesEverythingUntilItIsBack) {
    aux.device().send_unsolicited({0x42});
    aux.let_time_pass(100);
    ASSERT_TRUE(aux.input_waiting());
    aux.faults().hung_up = true;
    EXPECT_FALSE(aux.input_waiting());
    EXPECT_THROW(aux.write(0xFF), LINK_ERROR);
    EXPECT_THROW(aux.read(AuxWait::REPLY), LINK_ERROR);
    // A refused write is not recorded as written.
    EXPECT_TRUE(aux.written().empty());

    aux.faults().hung_up = false;
    EXPECT_TRUE(aux.input_waiting());
    // The byte that arrived before the hang-up was kept and is delivered first.
    EXPECT_EQ(aux.read(AuxWait::REPLY), 0x42);
    write(frame({4}));
    EXPECT_EQ(read(12), ack(0, {0, 0, 0x01, 0x60, 0x61}));
}

TEST(SimulatedAux, OpenCanBeRefusedAndAClosedLineIsNoLine) {
    SimulatedAux aux;
    std::string error;
    aux.faults().refuse_open = true;
    EXPECT_FALSE(aux.open("AUX", error));
    EXPECT_NE(error.find("AUX"), std::string::npos);
    // A refused open leaves the line closed, so writing fails as it does after close.
    EXPECT_THROW(aux.write(0xFF), LINK_ERROR);

    aux.faults().refuse_open = false;
    ASSERT_TRUE(aux.open("AUX", error));
    aux.close();
    EXPECT_THROW(aux.read(AuxWait::REPLY), LINK_ERROR);
}

// The program's link code, unchanged, against the device.
struct ProgramLink : OpenAux {
    // Declared before ctx, whose initialiser takes its address. It serves as both console and
    // error output, so empty bytes mean that neither was written to.
    FakeConsole console;
    Context ctx = make();
    Context make() {
        Ports ports;
        ports.console = &console;
        ports.errors = &console;
        ports.aux = &aux;
        return MAKE_CONTEXT(ports);
    }
};

TEST_F(ProgramLink, UploadReadsBackWhatWasStoredWithDimAsFive) {
    write(store(3, {8, 0x01, 7, 5, 0xA0, 0x40, 0x60, 0x02}));
    // Place 64 is sent as 0 and 2, from 64 % 32 and 64 / 32. The last byte 0xA5 is level 10 with
    // function 5, and must come back unchanged.
    write(store(64, {9, 0x7F, 20, 0, 0x01, 0x00, 0xC0, 0xA5}));
    aux.let_time_pass(1000);
    // Two acknowledges wait on the line: the program's purge takes them.
    EXPECT_TRUE(UPLOAD_EVENTS(ctx));
    EXPECT_EQ(ctx.EVENTS_USED, 2);
    EXPECT_EQ(ctx.EVENT_TABLE[3].HOUSECODE_CODE, 0x60);
    EXPECT_EQ(ctx.EVENT_TABLE[64].LEVEL_FUNCTION, 0xA5);
    EXPECT_EQ(ctx.EVENT_TABLE[5].MODE, 0xFF);
    EXPECT_EQ(ctx.INTERFACE_STATUS, 0);
    EXPECT_EQ(console.bytes, "");
}

TEST_F(ProgramLink, APurgeBeforeEveryCommandKeepsTimerReportsOutOfTheExchange) {
    // A report every few seconds while the program works: no acknowledge is ever wrong.
    aux.faults().unsolicited_every_ms = 3'000;
    // The waits alone come to 24,680 ms, more than eight report intervals.
    for (int round = 0; round < 20; ++round) {
        aux.let_time_pass(1'234);
        EXPECT_TRUE(UPLOAD_EVENTS(ctx));
    }
    EXPECT_EQ(console.bytes, "");
    EXPECT_EQ(ctx.EVENTS_USED, 0);
}

} // namespace
} // namespace halvo::test
