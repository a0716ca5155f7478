// The exchange with the interface, driven from byte streams on virtual time: the exact bytes each
// command writes, the replies it takes, and how noise, damage, gaps, silence and a chattering
// line end it.
#include "support/frame_bytes.h"
#include "tool/exchange/exchange.h"
#include "tool/exchange/report_lexer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace halvo::exchange {
namespace {

using ::halvo::test::Bytes;
using ::halvo::test::unit;
using ::halvo::test::operator+;
// The size is cast and the braces avoided on purpose: Bytes{n, byte} would be a list of two bytes.
Bytes times(int n, std::uint8_t byte) {
    return Bytes(static_cast<std::size_t>(n), byte);
}
const Bytes SYNC = times(16, 0xFF);
Bytes ack(std::uint8_t status) {
    return times(6, 0xFF) + Bytes{status};
}
// Tuesday 16:34, base housecode A (0x60).
const Bytes STATUS_REPLY = {34, 16, 0x02, 0x60, static_cast<std::uint8_t>(34 + 16 + 0x02 + 0x60)};
// A1 on, as the interface reports it: housecode A with function 2, unit 1, base A.
const Bytes A1_ON_REPORT = times(6, 0xFF) + Bytes{0x01, 0x62, 0x00, 0x80, 0x60, 0x42};

// An exchange begun at 0 and written at once, at `written_ms`; returns what it wrote.
Bytes begin_and_write(Exchange& ex, std::int64_t written_ms = 0) {
    // The bytes are copied before wrote() is told of them, because to_write() has nothing left to
    // give once all are written. begin() runs at 0 whatever `written_ms` is, so a test can set the
    // moment of writing apart from the start.
    ex.begin(0);
    const auto out = ex.to_write();
    Bytes written(out.begin(), out.end());
    ex.wrote(written.size(), written_ms);
    return written;
}

// Feeds the bytes one a time, `every_ms` apart from `from_ms`; returns how many it took.
std::size_t feed(Exchange& ex, const Bytes& bytes, std::int64_t from_ms = 0,
                 std::int64_t every_ms = 0) {
    // An exchange that is over takes nothing, so a total below bytes.size() shows that it ended on
    // the way. With `every_ms` left at 0 all bytes arrive at the same moment and no wait can run
    // out between them.
    std::size_t taken = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        taken += ex.feed(std::span<const std::uint8_t>(&bytes[i], 1),
                         from_ms + static_cast<std::int64_t>(i) * every_ms);
    return taken;
}

const TIMER_EVENT PORCH{MODE_NORMAL, 0x7F, 18, 30, 0x80, 0x00, 0x60, 0x02}; // A1 on at 18:30

// Each kind of request runs once from start to end without a fault. The last byte of the reply is
// held back, which shows that the exchange ends on exactly that byte and not before.
TEST(Exchange, EachCommandWritesItsFrameAndTakesItsReply) {
    struct Case {
        const char* name;
        Request request;
        Bytes frame; // after the sixteen sync bytes
        Bytes reply;
    };
    // The sum covers the eight event bytes but not the command or the two address bytes: 8 + 127 +
    // 18 + 30 + 128 + 96 + 2 = 409, and 409 & 0xFF = 0x99. The zero byte of the event is left out
    // as it adds nothing.
    const auto porch_sum =
        static_cast<std::uint8_t>((8 + 0x7F + 18 + 30 + 0x80 + 0x60 + 0x02) & 0xFF);
    // The other checksums leave out the command byte as well: 0x02 + 0x60 + 0x80 = 0xE2 for
    // direct, and 0x95 + 0x60 + 0x80 = 0x175, cut to 0x75, for dim, whose level 9 is the high half
    // of 0x95. An event's address is its slot times eight, low byte first: 37 * 8 = 0x0128 is sent
    // as 0x28, 0x01, and 33 * 8 = 0x0108 as 0x08, 0x01. The empty table's upload is one 0xFF for
    // each of 128 places and a checksum of 0.
    const std::vector<Case> cases = {
        {"status", Request::status(), {0x04}, ack(0x01) + STATUS_REPLY},
        {"direct",
         Request::direct(A, unit(1), FUNCTION_ON),
         {0x01, 0x02, 0x60, 0x00, 0x80, 0xE2},
         ack(0x01) + A1_ON_REPORT},
        {"dim",
         Request::direct(A, unit(1), FUNCTION_DIM, 9),
         {0x01, 0x95, 0x60, 0x00, 0x80, 0x75},
         ack(0x01) + A1_ON_REPORT},
        {"set clock", Request::set_clock(TUE, 16, 34), {0x02, 34, 16, 0x02, 0x34}, ack(0x01)},
        {"set base housecode", Request::set_base_housecode(B), {0x00, 0xE0}, ack(0x00)},
        {"download",
         Request::download(37, PORCH),
         {0x03, 0x28, 0x01, 8, 0x7F, 18, 30, 0x80, 0x00, 0x60, 0x02, porch_sum},
         ack(0x01)},
        {"clear", Request::clear(33), {0x03, 0x08, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ack(0x01)},
        {"upload", Request::upload(), {0x05}, ack(0x01) + times(128, 0xFF) + Bytes{0x00}},
        {"self-test", Request::self_test(), {0x07}, Bytes{0x00} + ack(0x00)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange ex(c.request);
        EXPECT_EQ(begin_and_write(ex), SYNC + c.frame);
        EXPECT_TRUE(ex.result().sent);
        EXPECT_TRUE(ex.to_write().empty());
        // Everything but the reply's last byte leaves it running.
        const Bytes all_but_last(c.reply.begin(), c.reply.end() - 1);
        // Starting at 5 ms, the longest reply, the upload's 136 bytes, has its last but one at 5 +
        // 134 * 5 = 675 ms, so the final byte at 1000 ms still comes after everything else and
        // well within its wait.
        EXPECT_EQ(feed(ex, all_but_last, 5, 5), all_but_last.size());
        EXPECT_FALSE(ex.done());
        EXPECT_EQ(feed(ex, {c.reply.back()}, 1000), 1u);
        ASSERT_EQ(ex.result().outcome, Outcome::DONE) << ex.result().what;
        EXPECT_TRUE(ex.result().acknowledged);
        EXPECT_EQ(ex.result().noise, 0u);
        // A finished exchange waits for nothing, so a loop that sleeps until the deadline must not
        // be given an old one.
        EXPECT_EQ(ex.deadline_ms(), NO_DEADLINE);
    }
}

TEST(Exchange, TheRepliesCarryWhatTheInterfaceSaid) {
    Exchange status(Request::status());
    begin_and_write(status);
    // A status byte of 0 is not a failure of the exchange: it is kept in the result and the status
    // reply is read as usual.
    feed(status, ack(0x00) + STATUS_REPLY);
    ASSERT_TRUE(status.result().status_reply);
    EXPECT_EQ(status.result().status, 0x00);
    EXPECT_EQ(status.result().status_reply->minute, 34);
    EXPECT_EQ(status.result().status_reply->hour, 16);
    EXPECT_EQ(status.result().status_reply->day_bits, 0x02);
    EXPECT_EQ(status.result().status_reply->base_housecode_code, 0x60);

    Exchange direct(Request::direct(A, unit(1), FUNCTION_ON));
    begin_and_write(direct);
    feed(direct, ack(0x01) + A1_ON_REPORT);
    ASSERT_TRUE(direct.result().report);
    // The function is the low half of the report's 0x62, the high half being the housecode. The
    // report's own sum is 0x62 + 0x80 + 0x60 = 0x142, cut to 0x42.
    EXPECT_EQ(direct.result().report->function, 2);
    EXPECT_EQ(direct.result().report->units, unit(1));

    // The verdict is the status byte of the acknowledge, 0 for passed; a failed self-test is still
    // an exchange that is DONE.
    for (const auto& [result, passed] : {std::pair{0x00, true}, {0x01, false}}) {
        Exchange self_test(Request::self_test());
        begin_and_write(self_test);
        // The byte before the acknowledge is 0xFF here, the hard case: it must be taken as that
        // one byte, or the acknowledge would seem to have seven 0xFF.
        feed(self_test, Bytes{0xFF} + ack(static_cast<std::uint8_t>(result)));
        EXPECT_EQ(self_test.result().outcome, Outcome::DONE);
        EXPECT_EQ(self_test.result().self_test_passed, passed) << result;
    }
}

TEST(Exchange, AnUploadFillsTheTableAndTellsItsProgress) {
    // Slot 2 holds the porch light; every other place is vacant.
    const auto porch = PORCH.bytes();
    // A vacant place is a single 0xFF and an occupied one its eight bytes, so 2 + 1 + 125 places
    // make the 128 of the table, in 2 + 8 + 125 bytes and one checksum byte, 136 in all.
    const Bytes body = times(2, 0xFF) + Bytes(porch.begin(), porch.end()) + times(125, 0xFF) +
                       Bytes{EVENT_CHECKSUM(PORCH)};
    Request request = Request::upload();
    std::vector<std::pair<int, int>> progress;
    // The callback holds a reference to `progress`, which lives outside the exchange, so it goes
    // on filling the same list after the move below.
    request.progress = [&](int done, int total) { progress.emplace_back(done, total); };
    Exchange ex(std::move(request));
    begin_and_write(ex);
    feed(ex, ack(0x01));
    // Half way through the porch light's bytes, the exchange moves (its table goes with it).
    feed(ex, Bytes(body.begin(), body.begin() + 6));
    // From here on only `moved` is fed. The place that was half read must go along too, or the
    // remaining four bytes of the event would be taken for the start of the next one.
    Exchange moved(std::move(ex));
    feed(moved, Bytes(body.begin() + 6, body.end()));
    ASSERT_EQ(moved.result().outcome, Outcome::DONE) << moved.result().what;
    ASSERT_TRUE(moved.result().table);
    const EventTable& table = *moved.result().table;
    EXPECT_EQ(table[2], PORCH);
    EXPECT_EQ(COUNT_DEFINED(table), 1);

    // Progress after each byte: at most every place occupied, then each vacant place is seven
    // bytes fewer, and the last call says it is all in.
    ASSERT_EQ(progress.size(), body.size());
    // The first byte shows place 0 vacant, one byte in place of eight, so the total falls by 7.
    // The second does the same for place 1, and the third begins an event, which leaves the total
    // at 14 less.
    EXPECT_EQ(progress[0], (std::pair{1, UPLOAD_MAX_BYTES - 7}));
    EXPECT_EQ(progress[2], (std::pair{3, UPLOAD_MAX_BYTES - 14}));
    EXPECT_EQ(progress.back(), (std::pair{UPLOAD_BYTES(1), UPLOAD_BYTES(1)}));
    // Together these keep a progress display sane: the count goes up by one each time and the
    // total never grows.
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].first, progress[i - 1].first + 1);
        EXPECT_LE(progress[i].second, progress[i - 1].second);
    }
}

// Each reply is wrong in one way, and the outcome, the exact words and the noise count are all
// compared. The words are compared whole, so a change of wording in the exchange has to be made
// here too.
TEST(Exchange, NoiseDamageAndBadChecksumsEndItWithTheirWords) {
    struct Case {
        const char* name;
        Request request;
        Bytes reply;
        Outcome outcome;
        std::string what;
        std::size_t noise;
    };
    // Index 9 is the low byte of the units and 11 the checksum, both changed so that the report
    // stays valid in itself: 0x62 + 0x40 + 0x60 = 0x102, cut to 0x02. Only the comparison with the
    // command sent can then refuse it. The other housecode works alike: 0xE2 + 0x80 + 0x60 =
    // 0x1C2, cut to 0xC2.
    Bytes other_units = A1_ON_REPORT;
    other_units[9] = 0x40;  // unit 2
    other_units[11] = 0x02; // its checksum
    Bytes other_housecode = A1_ON_REPORT;
    other_housecode[7] = 0xE2; // B, on
    other_housecode[11] = 0xC2;
    Bytes bad_report_sum = A1_ON_REPORT;
    bad_report_sum[11] ^= 0x01;
    // Index 3 lies within the six 0xFF that open the report, so this is damage to its frame and
    // not to its sum.
    Bytes no_report_ff = A1_ON_REPORT;
    no_report_ff[3] = 0x7F;
    // The hour is changed and the sum left at 34 + 16 + 2 + 96 = 148, while the bytes now add up
    // to 251.
    Bytes bad_status_sum = STATUS_REPLY;
    bad_status_sum[1] = 0x77;
    const auto direct = [] { return Request::direct(A, unit(1), FUNCTION_ON); };
    // Where the acknowledge is one 0xFF short, the status byte 1 lands in the sixth place and is
    // named as the wrong byte. In the noise cap's case the 65th zero ends the exchange, so the
    // good reply after it is not taken and the count stays at 65.
    const std::vector<Case> cases = {
        // Bytes before the acknowledge's first 0xFF are noise; the reply after them stands.
        {"noise before the acknowledge", Request::status(),
         Bytes{0x13, 0x00, 0x42} + ack(0x01) + STATUS_REPLY, Outcome::DONE, "", 3},
        // Once it has begun, a byte out of place is damage.
        {"noise inside the acknowledge", Request::status(),
         Bytes{0xFF, 0xFF, 0x13} + ack(0x01) + STATUS_REPLY, Outcome::DAMAGED,
         "the acknowledge held 19 in place of 255", 0},
        {"an acknowledge one 0xFF short", Request::set_clock(TUE, 16, 34),
         times(5, 0xFF) + Bytes{0x01, 0x01}, Outcome::DAMAGED,
         "the acknowledge held 1 in place of 255", 0},
        {"the self-test's acknowledge damaged", Request::self_test(), Bytes{0x00, 0xFF, 0x00},
         Outcome::DAMAGED, "the acknowledge held 0 in place of 255", 0},
        {"a status reply that does not add up", Request::status(), ack(0x01) + bad_status_sum,
         Outcome::BAD_CHECKSUM, "the status reply's checksum is wrong", 0},
        {"a report without its 0xFF", direct(), ack(0x01) + no_report_ff, Outcome::DAMAGED,
         "the report of the transmission is damaged", 0},
        {"a report that does not add up", direct(), ack(0x01) + bad_report_sum, Outcome::DAMAGED,
         "the report of the transmission is damaged", 0},
        {"a report of other units", direct(), ack(0x01) + other_units, Outcome::DAMAGED,
         "the interface reported another transmission", 0},
        {"a report of another housecode", direct(), ack(0x01) + other_housecode, Outcome::DAMAGED,
         "the interface reported another transmission", 0},
        {"an upload that does not add up", Request::upload(),
         ack(0x01) + times(128, 0xFF) + Bytes{0x55}, Outcome::BAD_CHECKSUM,
         "the upload's checksum is wrong", 0},
        {"the noise cap", Request::status(), times(65, 0x00) + ack(0x01) + STATUS_REPLY,
         Outcome::DAMAGED, "the line held more than 64 bytes of noise", 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange ex(c.request);
        begin_and_write(ex);
        // At 10 ms a byte even the longest reply is in within 1.4 s, so no deadline can end a case
        // before its contents do.
        feed(ex, c.reply, 0, 10);
        EXPECT_EQ(ex.result().outcome, c.outcome);
        EXPECT_EQ(ex.result().what, c.what);
        EXPECT_EQ(ex.result().noise, c.noise);
    }
}

TEST(Exchange, BytesBeforeTheCommandIsWrittenAreNoise) {
    Exchange ex(Request::status());
    ex.begin(0);
    // Ten of the seventeen bytes, all of them sync: the command byte has not gone out, so nothing
    // that arrives now can be its reply.
    ex.wrote(10, 5);
    // The tail of a report that was on its way as the command went out.
    EXPECT_EQ(feed(ex, Bytes{0xFF, 0xFF, 0x01, 0x62}, 6), 4u);
    EXPECT_FALSE(ex.result().sent);
    // The remaining 7 bring the count to 17 and the command byte is out. The two 0xFF from before
    // must not count towards the acknowledge, or the full one fed next would be damaged.
    ex.wrote(7, 20);
    EXPECT_TRUE(ex.result().sent);
    feed(ex, ack(0x01) + STATUS_REPLY, 30);
    EXPECT_EQ(ex.result().outcome, Outcome::DONE) << ex.result().what;
    EXPECT_EQ(ex.result().noise, 4u);
}

// The limits are tested to the millisecond: a byte at the deadline is taken, one a millisecond
// later is not. The self-test has 30 s for its first byte and, once that is in, the usual 10 s for
// the next.
TEST(Exchange, EachByteHasItsWaitAndTheLateOneIsNotTaken) {
    struct Case {
        const char* name;
        Request request;
        Bytes before; // fed at the moment the command is written (1000)
        std::int64_t wait;
        bool in_time;
        std::string what;
    };
    const std::string reply_late = "the interface did not answer within 10 s";
    const std::vector<Case> cases = {
        {"the first byte, just in time", Request::status(), {}, 10'000, true, ""},
        {"the first byte, late", Request::status(), {}, 10'001, false, reply_late},
        {"inside the acknowledge, just in time", Request::status(), {0xFF, 0xFF}, 10'000, true, ""},
        {"inside the acknowledge, late",
         Request::status(),
         {0xFF, 0xFF},
         10'001,
         false,
         reply_late},
        {"after noise, late", Request::status(), {0x13}, 10'001, false, reply_late},
        {"the self-test's first, just in time", Request::self_test(), {}, 30'000, true, ""},
        {"the self-test's first, late",
         Request::self_test(),
         {},
         30'001,
         false,
         "the self-test did not end within 30 s"},
        {"the self-test's acknowledge, late",
         Request::self_test(),
         {0x00},
         10'001,
         false,
         reply_late},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange ex(c.request);
        begin_and_write(ex, 1000);
        feed(ex, c.before, 1000);
        // A late case waits one millisecond more than allowed, so its deadline is one less than
        // its wait: 1000 + 10'001 - 1 = 11'000.
        EXPECT_EQ(ex.deadline_ms(), 1000 + (c.in_time ? c.wait : c.wait - 1));
        const std::uint8_t byte = 0xFF;
        // No expire() is called here: feed() itself must notice that the time has passed, refuse
        // the byte and end the exchange.
        EXPECT_EQ(ex.feed(std::span<const std::uint8_t>(&byte, 1), 1000 + c.wait),
                  c.in_time ? 1u : 0u);
        EXPECT_EQ(ex.done(), !c.in_time);
        if (!c.in_time) {
            EXPECT_EQ(ex.result().outcome, Outcome::NOT_RESPONDING);
            EXPECT_EQ(ex.result().what, c.what);
        }
    }
}

TEST(Exchange, ASilentLineEndsItAtTheDeadline) {
    // Half an acknowledge, then nothing: not responding once the byte's wait has passed.
    Exchange ex(Request::set_clock(TUE, 16, 34));
    begin_and_write(ex, 100);
    EXPECT_EQ(ex.deadline_ms(), 10'100);
    // The bytes arrive at 200, 210 and 220 ms, and each starts the wait anew, so the deadline
    // becomes 220 + 10'000.
    feed(ex, Bytes{0xFF, 0xFF, 0xFF}, 200, 10);
    EXPECT_EQ(ex.deadline_ms(), 10'220);
    ex.expire(10'219);
    EXPECT_FALSE(ex.done());
    // expire() ends the exchange at the deadline itself, though feed() would still take a byte in
    // that same millisecond. A caller that does both at one moment gets a different end depending
    // on which it calls first.
    ex.expire(10'220);
    EXPECT_EQ(ex.result().outcome, Outcome::NOT_RESPONDING);
    EXPECT_EQ(ex.result().what, "the interface did not answer within 10 s");
    EXPECT_FALSE(ex.result().acknowledged);
    EXPECT_TRUE(ex.result().sent);
    // Over: nothing more is taken.
    EXPECT_EQ(feed(ex, ack(0x01), 10'300), 0u);
    EXPECT_EQ(ex.result().outcome, Outcome::NOT_RESPONDING);
}

TEST(Exchange, AByteEveryTwentyMillisecondsEndsAtTheNoiseCapOrTheOverallDeadline) {
    // The overall deadline of a status request: its first wait, one wait more, and twice the
    // 29 bytes' time at 600 baud (967 ms).
    EXPECT_EQ(OVERALL_MS(Request::status(), {}), 20'967);
    struct Case {
        const char* name;
        Limits limits;
        std::uint8_t byte;
        Outcome outcome;
        std::string what;
        std::int64_t ended_at; // the tick of 20 ms it ended on
    };
    // Junk starts the wait for a byte anew, so without the noise cap only the overall deadline of
    // 20'967 ms is left to stop it, noticed at the next tick, 20'980. The 0xFF case ends with the
    // 12th byte: seven pass as the acknowledge and five as the status reply, where four times 0xFF
    // adds up to 0xFC and not 0xFF.
    const std::vector<Case> cases = {
        {"junk, with the noise cap",
         {},
         0x13,
         Outcome::DAMAGED,
         "the line held more than 64 bytes of noise",
         65 * 20},
        {"junk, without a cap to speak of",
         {10'000, 30'000, 1'000'000},
         0x13,
         Outcome::NOT_RESPONDING,
         "the interface's reply did not end within 21 s",
         20'980},
        // 0xFF is a reply's byte: the reply comes whole, its checksum wrong.
        {"0xFF", {}, 0xFF, Outcome::BAD_CHECKSUM, "the status reply's checksum is wrong", 12 * 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange ex(Request::status(), c.limits);
        begin_and_write(ex);
        std::int64_t now = 0;
        // The bound on `now` makes an exchange that never ends fail the checks below instead of
        // hanging the test.
        while (!ex.done() && now < 10'000'000) {
            now += 20;
            // The deadline is looked at before the byte is fed, and `now` does not move after the
            // end, so it holds the tick the exchange ended on.
            if (now >= ex.deadline_ms()) ex.expire(now);
            if (!ex.done()) ex.feed(std::span<const std::uint8_t>(&c.byte, 1), now);
        }
        EXPECT_EQ(ex.result().outcome, c.outcome);
        EXPECT_EQ(ex.result().what, c.what);
        EXPECT_EQ(now, c.ended_at);
    }
}

TEST(Exchange, WhatFollowsTheReplyIsLeftForTheLinesReader) {
    Exchange ex(Request::status());
    begin_and_write(ex);
    const Bytes line = ack(0x01) + STATUS_REPLY + A1_ON_REPORT;
    // The whole line is offered in one call, and the return value tells where the reply stopped: 7
    // bytes of acknowledge and 5 of status reply. The caller has to pass on the rest itself.
    EXPECT_EQ(ex.feed(line, 50), 12u);
    EXPECT_EQ(ex.result().outcome, Outcome::DONE);
    ReportLexer lexer;
    Lexed last = Lexed::MORE;
    // `last` keeps only the answer to the final byte, so REPORT must come exactly when the
    // report's twelfth byte is in.
    for (std::size_t i = 12; i < line.size(); ++i) last = lexer.feed(line[i], 50);
    EXPECT_EQ(last, Lexed::REPORT);
    EXPECT_EQ(lexer.report().units, unit(1));
}

// `written` decides `sent`: 16 bytes are the sync run alone, and the 17th is the command byte.
// After that the interface may have acted on the command even though the exchange was broken off.
TEST(Exchange, EndedFromOutsideItKeepsTheWordsItWasGiven) {
    struct Case {
        const char* name;
        std::size_t written;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*end)(Exchange&);
        Outcome outcome;
        std::string what;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"stopped before the command byte", 16, [](Exchange& e) { e.stop(); }, Outcome::STOPPED,
         "stopped", false},
        {"stopped after it", 17, [](Exchange& e) { e.stop(); }, Outcome::STOPPED, "stopped", true},
        {"the line down", 3, [](Exchange& e) { e.line_down("the line hung up"); },
         Outcome::LINE_DOWN, "the line hung up", false},
        {"the driver's wait out", 17, [](Exchange& e) { e.no_answer("no answer on ttyS0"); },
         Outcome::NOT_RESPONDING, "no answer on ttyS0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange ex(Request::status());
        ex.begin(0);
        ex.wrote(c.written, 0);
        c.end(ex);
        EXPECT_EQ(ex.result().outcome, c.outcome);
        EXPECT_EQ(ex.result().what, c.what);
        EXPECT_EQ(ex.result().sent, c.sent);
        // With 3 or 16 bytes written there was more to send; ending the exchange drops the rest,
        // so a writer that asks again cannot send half a command late.
        EXPECT_TRUE(ex.to_write().empty());
        EXPECT_EQ(ex.deadline_ms(), NO_DEADLINE);
        // The first end stands.
        ex.line_down("later");
        EXPECT_EQ(ex.result().outcome, c.outcome);
    }
}

} // namespace
} // namespace halvo::exchange
