// The client over the exchange runner seam (as the daemon runs it): each call's exchanges, run
// from scripted replies on virtual time, and the errors that name the command, with the one more
// try a damaged status reply or upload gets.
#include "support/frame_bytes.h"
#include "tool/client/blocking_runner.h"
#include "tool/client/client.h"
#include "tool/tool_fixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace halvo::tool {
namespace {

using ::halvo::test::Bytes;
using ::halvo::test::unit;
using ::halvo::test::operator+;
Bytes ack(std::uint8_t status) {
    return Bytes(6, 0xFF) + Bytes{status};
}
const Bytes STATUS_REPLY = {34, 16, 0x02, 0x60, 148};
const Bytes BAD_STATUS_REPLY = {34, 16, 0x02, 0x60, 149};
const Bytes A1_ON_REPORT = Bytes(6, 0xFF) + Bytes{0x01, 0x62, 0x00, 0x80, 0x60, 0x42};
const Bytes EMPTY_TABLE = Bytes(128, 0xFF) + Bytes{0x00};

// Runs each exchange on the next scripted reply, a byte every 5 ms, then lets its deadline pass:
// a reply cut short is an interface that stopped answering.
struct ScriptedRunner : ExchangeRunner {
    std::deque<Bytes> replies;
    std::vector<Bytes> written;

    exchange::Result run(exchange::Exchange& ex) override {
        std::int64_t now = 1000;
        ex.begin(now);
        written.emplace_back(ex.to_write().begin(), ex.to_write().end());
        ex.wrote(ex.to_write().size(), now);
        const Bytes reply = replies.empty() ? Bytes{} : replies.front();
        if (!replies.empty()) replies.pop_front();
        for (std::uint8_t byte : reply) {
            now += 5;
            if (ex.feed(std::span<const std::uint8_t>(&byte, 1), now) == 0) break;
        }
        if (!ex.done()) ex.expire(ex.deadline_ms());
        return ex.result();
    }
};

TEST(ClientOverARunner, DamagedStatusRepliesAndUploadsAreAskedForOnceMore) {
    struct Case {
        const char* name;
        std::function<void(Client&)> call;
        std::vector<Bytes> replies;
        std::string error; // empty: the call succeeds
        std::size_t runs;
    };
    const Bytes damaged_ack = Bytes{0xFF, 0x13};
    const std::vector<Case> cases = {
        {"status, damaged once",
         [](Client& c) { EXPECT_EQ(c.status().hour, 16); },
         {ack(1) + BAD_STATUS_REPLY, ack(1) + STATUS_REPLY},
         "",
         2},
        {"status, damaged twice",
         [](Client& c) { c.status(); },
         {ack(1) + BAD_STATUS_REPLY, damaged_ack},
         "status request: the acknowledge held 19 in place of 255, twice",
         2},
        {"status, damaged then silent",
         [](Client& c) { c.status(); },
         {ack(1) + BAD_STATUS_REPLY, {}},
         "status request: the interface did not answer within 10 s",
         2},
        {"upload, damaged twice",
         [](Client& c) { c.upload(); },
         {ack(1) + Bytes(128, 0xFF) + Bytes{0x55}, ack(1) + Bytes(128, 0xFF) + Bytes{0x56}},
         "event upload: the upload's checksum is wrong, twice",
         2},
        {"upload, damaged once",
         [](Client& c) { EXPECT_EQ(COUNT_DEFINED(c.upload()), 0); },
         {damaged_ack, ack(1) + EMPTY_TABLE},
         "",
         2},
        // A command that changes the interface is never sent twice.
        {"direct, damaged",
         [](Client& c) { c.direct(A, unit(1), FUNCTION_ON); },
         {ack(1) + Bytes(6, 0xFF) + Bytes{0x01, 0x62, 0x00, 0x40, 0x60, 0x02}},
         "direct command: the interface reported another transmission",
         1},
        {"set clock, damaged",
         [](Client& c) { c.set_clock(TUE, 16, 34); },
         {damaged_ack},
         "set clock: the acknowledge held 19 in place of 255",
         1},
        {"download, silent",
         [](Client& c) { c.download(3, TIMER_EVENT{}); },
         {{}},
         "event download: the interface did not answer within 10 s",
         1},
        {"clear", [](Client& c) { EXPECT_EQ(c.clear(3), 0x01); }, {ack(1)}, "", 1},
        {"set base housecode",
         [](Client& c) { EXPECT_EQ(c.set_base_housecode(B), 0x00); },
         {ack(0)},
         "",
         1},
        {"self-test, failed",
         [](Client& c) { EXPECT_FALSE(c.self_test()); },
         {Bytes{0x00} + ack(1)},
         "",
         1},
        {"self-test, silent",
         [](Client& c) { c.self_test(); },
         {{}},
         "self-test: the self-test did not end within 30 s",
         1},
        {"direct",
         [](Client& c) { EXPECT_EQ(c.direct(A, unit(1), FUNCTION_ON).units, unit(1)); },
         {ack(1) + A1_ON_REPORT},
         "",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRunner runner;
        runner.replies.assign(c.replies.begin(), c.replies.end());
        Client client(runner);
        std::string error;
        try {
            c.call(client);
        } catch (const ToolError& e) {
            EXPECT_EQ(e.code, EXIT_DEVICE);
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(runner.written.size(), c.runs);
        for (const Bytes& frame : runner.written) EXPECT_EQ(frame, runner.written.front());
    }
}

TEST(ClientOverARunner, ItWaitsForNoReportWithoutALine) {
    ScriptedRunner runner;
    Client client(runner);
    EXPECT_THROW(client.wait_report(0), std::logic_error);
}

// A device that answers from a script and fails as told, for the blocking runner.
struct ScriptedDevice : AuxDevice {
    Bytes waiting; // on the line before the command
    Bytes reply;   // given once the command is written
    Bytes written;
    std::vector<AuxWait> waits;
    int fail_write_at = -1;

    bool open(std::string_view, std::string&) override { return true; }
    void close() override {}
    std::uint8_t read(AuxWait wait) override {
        if (!waiting.empty()) {
            const std::uint8_t byte = waiting.front();
            waiting.erase(waiting.begin());
            return byte;
        }
        waits.push_back(wait);
        if (reply.empty()) throw LINK_ERROR("no answer on ttyS9 within 10 s");
        const std::uint8_t byte = reply.front();
        reply.erase(reply.begin());
        return byte;
    }
    void write(std::uint8_t byte) override {
        if (static_cast<int>(written.size()) == fail_write_at)
            throw LINK_ERROR("the line to the CP-290 hung up (ttyS9)");
        written.push_back(byte);
    }
    bool input_waiting() override { return !waiting.empty(); }
};

struct TickingClock : MonotonicClock {
    std::int64_t now = 0;
    std::int64_t now_ms() override { return now += 1; }
};

TEST(BlockingRunner, DrainsWritesAndReadsNoMoreThanTheReply) {
    ScriptedDevice device;
    TickingClock clock;
    device.waiting = {0x13, 0xFF};
    device.reply = Bytes{0x00} + ack(0) + Bytes{0xAA};
    BlockingRunner runner(device, clock);
    exchange::Exchange ex(exchange::Request::self_test());
    const exchange::Result result = runner.run(ex);
    EXPECT_EQ(result.outcome, exchange::Outcome::DONE) << result.what;
    EXPECT_TRUE(result.self_test_passed);
    EXPECT_EQ(result.noise, 0u); // the drained bytes are no part of the exchange
    EXPECT_EQ(device.written, Bytes(16, 0xFF) + Bytes{0x07});
    // The self-test's first byte waits the longer limit; the one byte after the reply stays.
    std::vector<AuxWait> expected(8, AuxWait::REPLY);
    expected[0] = AuxWait::SELF_TEST;
    EXPECT_EQ(device.waits, expected);
    EXPECT_EQ(device.reply, Bytes{0xAA});
}

TEST(BlockingRunner, ALinkErrorKeepsItsWords) {
    struct Case {
        const char* name;
        int fail_write_at;
        exchange::Outcome outcome;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"a read", -1, exchange::Outcome::NOT_RESPONDING, "no answer on ttyS9 within 10 s"},
        {"a write", 5, exchange::Outcome::LINE_DOWN, "the line to the CP-290 hung up (ttyS9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        TickingClock clock;
        device.fail_write_at = c.fail_write_at;
        device.reply = Bytes{0xFF, 0xFF};
        BlockingRunner runner(device, clock);
        exchange::Exchange ex(exchange::Request::status());
        const exchange::Result result = runner.run(ex);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.what, c.what);
    }
    // Through the client, the command's name before it, as ever.
    ScriptedDevice device;
    TickingClock clock;
    Client client(device, clock);
    try {
        client.set_clock(TUE, 16, 34);
        ADD_FAILURE() << "no error";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), "set clock: no answer on ttyS9 within 10 s");
    }
}

TEST(BlockingRunner, ACommandRunsOnTheHostsClock) {
    // A second passes at each look at the clock: the set-clock exchange, its 21 bytes written one
    // by one, is past its overall deadline before its acknowledge.
    struct SecondEachLook : MonotonicClock {
        std::int64_t now = 0;
        std::int64_t now_ms() override { return now += 1000; }
    } clock;
    test::ToolOnSim t;
    t.host.clock = &clock;
    const test::Outcome run = t.run({"setclock", "Tue", "16:34"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "cp290: set clock: the interface's reply did not end within 21 s\n");
}

} // namespace
} // namespace halvo::tool
