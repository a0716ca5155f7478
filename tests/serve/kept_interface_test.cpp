// The kept interface: what each finished exchange does to the kept table, and the interface's
// own rule at its midnight (today and tomorrow events vacated once their day ends), held
// against the simulated CP-290 itself.
#include "serve/keeper_fixture.h"
#include "tool/serve/keeper/kept_interface.h"

namespace halvo::test {
namespace {

using serve::KeptInterface;
namespace ex = exchange;

constexpr std::uint8_t A = 0x60;

struct ManualClock : serve::Clock {
    std::int64_t ms = 1'000'000;
    std::int64_t monotonic_ms() override { return ms; }
    std::int64_t unix_seconds() override { return 1'767'000'000 + ms / 1000; }
};

TIMER_EVENT event_of(std::uint16_t mode, std::uint16_t days, int hour, int minute) {
    return {mode,
            days,
            static_cast<std::uint16_t>(hour),
            static_cast<std::uint16_t>(minute),
            0x80,
            0,
            A,
            FUNCTION_ON};
}

ex::Result done(std::uint8_t status = 1) {
    ex::Result r;
    r.outcome = ex::Outcome::DONE;
    r.acknowledged = true;
    r.sent = true;
    r.status = status;
    return r;
}

TEST(KeptInterfaceExchanges, EachEndedExchangeLeavesTheTableAsTheInterfaceHasIt) {
    ManualClock clock;
    std::vector<std::string> log;
    KeptInterface kept(clock, [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(kept.table(), nullptr) << "nothing known before an upload";

    EventTable start = VACANT_TABLE();
    start[2] = event_of(MODE_NORMAL, 0x7F, 7, 0);
    start[9] = event_of(MODE_NORMAL, 0x01, 8, 0);
    ex::Request upload;
    upload.op = ex::Op::UPLOAD;
    ex::Result uploaded = done();
    uploaded.table = start;
    kept.exchange_done(upload, uploaded);
    ASSERT_NE(kept.table(), nullptr);
    EXPECT_EQ(*kept.table(), start);

    ex::Request download;
    download.op = ex::Op::DOWNLOAD;
    download.slot = 40;
    download.event = event_of(MODE_SECURITY, 0x60, 21, 0);
    kept.exchange_done(download, done());
    ex::Request clear;
    clear.op = ex::Op::CLEAR;
    clear.slot = 2;
    kept.exchange_done(clear, done());
    EventTable want = start;
    want[40] = download.event;
    want[2] = VACANT_TABLE()[2];
    ASSERT_NE(kept.table(), nullptr);
    EXPECT_EQ(*kept.table(), want);

    ex::Request base;
    base.op = ex::Op::SET_BASE_HOUSECODE;
    base.housecode = HOUSECODE::C;
    kept.exchange_done(base, done());
    ASSERT_NE(kept.table(), nullptr) << "an erase leaves it known: all vacant";
    EXPECT_EQ(*kept.table(), VACANT_TABLE());
    EXPECT_EQ(kept.base_housecode(), HOUSECODE::C);

    ex::Request set_clock;
    set_clock.op = ex::Op::SET_CLOCK;
    set_clock.day = 2, set_clock.hour = 16, set_clock.minute = 35;
    kept.exchange_done(set_clock, done());
    EXPECT_EQ(kept.clock().minute_of_week, (2 * 24 + 16) * 60 + 35);
    EXPECT_EQ(kept.clock().at_ms, clock.ms);
    EXPECT_TRUE(log.empty());

    // The ways it is lost, each with its words; one already lost is told no more.
    struct Loss {
        ex::Op op;
        ex::Result result;
        std::string words;
    };
    ex::Result zero = done(0);
    ex::Result damaged;
    damaged.outcome = ex::Outcome::DAMAGED;
    damaged.sent = true;
    ex::Result unanswered;
    unanswered.outcome = ex::Outcome::NOT_RESPONDING;
    unanswered.sent = true;
    unanswered.what = "no acknowledge";
    ex::Result unsent;
    unsent.outcome = ex::Outcome::LINE_DOWN;
    const std::vector<Loss> losses = {
        {ex::Op::STATUS, zero, "the interface reported a status of 0, its memory lost"},
        {ex::Op::DOWNLOAD, damaged, "an acknowledge came damaged"},
        {ex::Op::CLEAR, unanswered, "an exchange was not finished: clear, no acknowledge"},
    };
    for (const Loss& loss : losses) {
        kept.table_uploaded(VACANT_TABLE());
        log.clear();
        ex::Request request;
        request.op = loss.op;
        request.slot = 1;
        kept.exchange_done(request, loss.result);
        EXPECT_EQ(kept.table(), nullptr) << loss.words;
        ASSERT_EQ(log.size(), 1u) << loss.words;
        EXPECT_EQ(log[0], "event table no longer known (" + loss.words +
                              "); the next command that reads it uploads");
        kept.exchange_done(request, loss.result);
        EXPECT_EQ(log.size(), 1u);
    }
    // An exchange that never went out changed nothing.
    kept.table_uploaded(VACANT_TABLE());
    kept.exchange_done(download, unsent);
    EXPECT_NE(kept.table(), nullptr);
}

// The interface's table and the kept one, from a device clock at Monday 20:00:17, through the
// device's midnights; the kept table follows by the clock it reckons from a status read.
class KeptMidnight : public KeeperTest {
  protected:
    void SetUp() override {
        sim::DeviceMemory memory;
        memory.events[0] = record(0x7F, 12, 0, A, 1, sim::FUNCTION_ON);
        memory.events[3] = record(0x01, 8, 0, A, 2, sim::FUNCTION_ON); // today, Monday
        memory.events[3].mode = sim::MODE_TODAY;
        memory.events[4] = record(0x02, 7, 0, A, 3, sim::FUNCTION_OFF); // tomorrow, Tuesday
        memory.events[4].mode = sim::MODE_TOMORROW;
        memory.events[5] = record(0x01, 23, 59, A, 4, sim::FUNCTION_ON); // today, late Monday
        memory.events[5].mode = sim::MODE_TODAY;
        memory.events[6] = record(0x04, 9, 0, A, 5, sim::FUNCTION_ON); // today, Wednesday
        memory.events[6].mode = sim::MODE_TODAY;
        memory.clock_ms = (20 * 3600 + 17) * 1000;
        load(memory);
        std::string error;
        ASSERT_TRUE(aux_.open("AUX", error)) << error;
        const tool::Status status = client_.status();
        kept_.clock_read(*status.day, status.hour, status.minute);
        kept_.table_uploaded(client_.upload());
    }
    // Time passes on both sides; the reports of the timers that ran are taken as the daemon
    // takes them.
    void pass(sim::Millis ms) {
        for (sim::Millis step = 0; step < ms; step += 1000) {
            aux_.let_time_pass(1000);
            while (const auto report = client_.wait_report(0)) {
                const serve::Origin origin = kept_.classify(*report);
                kept_.report_seen(*report, origin);
            }
        }
    }
    // The interface's table, read afresh, against the kept one.
    void expect_same(const char* when) {
        const EventTable device = client_.upload();
        const EventTable* kept = kept_.table();
        ASSERT_NE(kept, nullptr) << when;
        for (int slot = 0; slot < EVENT_SLOTS; ++slot)
            EXPECT_TRUE(SAME_EVENT((*kept)[static_cast<std::size_t>(slot)],
                                   device[static_cast<std::size_t>(slot)]))
                << when << ": slot " << slot;
    }
    tool::Client client_{aux_};
    KeptInterface kept_{clock_, [this](const std::string& l) { log_.push_back(l); }};
};

TEST_F(KeptMidnight, TheKeptTableAfterEachMidnightIsTheInterfaces) {
    pass(3 * sim::HOUR_MS + 59 * sim::MINUTE_MS); // Monday 23:59:17, slot 5 ran
    expect_same("Monday 23:59");
    EXPECT_FALSE(IS_VACANT((*kept_.table())[3]));
    pass(2 * sim::MINUTE_MS); // Tuesday 00:01
    expect_same("Tuesday 00:01");
    EXPECT_TRUE(IS_VACANT((*kept_.table())[3]));
    EXPECT_TRUE(IS_VACANT((*kept_.table())[5]));
    EXPECT_FALSE(IS_VACANT((*kept_.table())[4]));
    EXPECT_TRUE(
        logged("timer event 3 (today) done at the interface's midnight: its slot is vacant"));
    pass(24 * sim::HOUR_MS); // Wednesday 00:01: the timers of Tuesday ran
    expect_same("Wednesday 00:01");
    EXPECT_TRUE(IS_VACANT((*kept_.table())[4]));
    EXPECT_FALSE(IS_VACANT((*kept_.table())[6]));
    EXPECT_FALSE(IS_VACANT((*kept_.table())[0]));
}

TEST_F(KeptMidnight, TheDevicesMidnightNotTheHostsCounts) {
    // The device's clock set to Tuesday 00:00:00 at Monday 20:00 by the host's: its midnight has
    // passed, and nothing is vacated by a set.
    client_.set_clock(TUE, 0, 0);
    kept_.clock_set(TUE, 0, 0);
    pass(5 * sim::MINUTE_MS);
    expect_same("set to Tuesday");
    EXPECT_FALSE(IS_VACANT((*kept_.table())[3]));
    // Its next midnight, 24 hours on: Monday's events are not of the day that ends (Tuesday).
    pass(24 * sim::HOUR_MS);
    expect_same("Wednesday 00:05");
    EXPECT_FALSE(IS_VACANT((*kept_.table())[3]));
    EXPECT_TRUE(IS_VACANT((*kept_.table())[4]));
}

} // namespace
} // namespace halvo::test
