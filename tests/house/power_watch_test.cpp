// Power cuts on the simulated CP-290 without its battery: noticed from a status of 0 at once or
// by the idle check within five minutes, then the base housecode, the clock and the table sent
// back and checked, only on the line the table was known on; `power_loss = warn` writes nothing.
#include "tool/house/power_watch.h"

#include "support/simulated_aux.h"
#include "tool/client/blocking_runner.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

using house::IDLE_CHECK_MS;
using house::PowerWatch;

// Wall time is derived from the simulation's own time, so letting time pass there also moves the
// clock the watch reads, and the two cannot drift apart.
struct AuxClock : serve::Clock {
    sim::SimulatedAux& aux;
    explicit AuxClock(sim::SimulatedAux& a) : aux(a) {}
    std::int64_t monotonic_ms() override { return aux.now(); }
    std::int64_t unix_seconds() override { return 1'798'909'200 + aux.now() / 1000; } // 17:00Z
    int utc_offset_minutes(std::int64_t) override { return 60; } // Saturday 18:00 local
};

struct AuxMonotonic : tool::MonotonicClock {
    sim::SimulatedAux& aux;
    explicit AuxMonotonic(sim::SimulatedAux& a) : aux(a) {}
    std::int64_t now_ms() override { return aux.now(); }
};

// The daemon's runner as the watch is wired to it: each exchange told to the kept interface, then
// its status to the watch.
struct TellingRunner : tool::ExchangeRunner {
    tool::BlockingRunner inner;
    serve::KeptInterface& kept;
    // A reference to a pointer: the watch is looked up at each exchange, not fixed when the runner
    // is built.
    PowerWatch*& watch;
    TellingRunner(sim::SimulatedAux& aux, tool::MonotonicClock& clock, serve::KeptInterface& k,
                  PowerWatch*& w)
        : inner(aux, clock), kept(k), watch(w) {}
    // The kept interface is told first, then the watch hears that the line was used, which
    // restarts its idle time, and last the status. The watch's own exchanges come through here
    // too, so it is called back while its run() is still going. An exchange that did not finish
    // passes on no status.
    exchange::Result run(exchange::Exchange& ex) override {
        const exchange::Result r = inner.run(ex);
        kept.exchange_done(ex.request(), r);
        watch->line_used();
        if (r.outcome == exchange::Outcome::DONE) watch->status_seen(r.status);
        return r;
    }
};

sim::Cp290Options unpaced() {
    sim::Cp290Options o;
    o.paced = false;
    return o;
}

sim::EventRecord record(int hour, int minute, int unit) {
    sim::EventRecord e;
    e.mode = 8;
    e.days = 0x7F;
    e.hour = static_cast<std::uint8_t>(hour);
    e.minute = static_cast<std::uint8_t>(minute);
    // Unit 1 is the top bit and unit 8 the lowest: unit 4 gives 1 << 4 = 0x10. The unit must lie
    // in 1 to 8, or the shift is out of range.
    e.units_1_8 = static_cast<std::uint8_t>(1u << (8 - unit));
    e.housecode = 0x70; // I, the base housecode below too
    e.level_function = FUNCTION_ON;
    return e;
}

class PowerCut : public testing::Test {
  protected:
    explicit PowerCut(tool::PowerLoss policy = tool::PowerLoss::RESTORE) : policy_(policy) {
        sim::DeviceMemory memory;
        memory.has_data = true;
        memory.base_housecode = 0x70;
        // Days count from Monday as 0, so Saturday is 5: 5 * 24 + 18 = 138 hours into the week, in
        // milliseconds. This agrees with the local time AuxClock gives at the start.
        memory.clock_ms = ((5 * 24 + 18) * 60) * 60'000LL; // Saturday 18:00
        memory.events[2] = record(7, 0, 1);
        memory.events[40] = record(22, 30, 4);
        aux_.device().load(memory);
        aux_.device().on_log([this](const std::string& l) { device_log_.push_back(l); });
    }
    // The daemon's open: a status read and the upload, each told to the kept interface.
    void open(const std::string& identity) {
        std::string error;
        ASSERT_TRUE(aux_.open("AUX", error)) << error;
        // The identity goes in before the first exchange, because the runner tells the watch about
        // each one from then on.
        watch_.line_opened(identity);
        client_.status();
        kept_.table_uploaded(client_.upload());
        watch_.status_seen(1); // the table is known now: noted with the line
        // Taken last, so the status read and the upload above are not counted against the watch.
        commands_at_open_ = commands();
    }
    void cut() {
        aux_.device().power_off();
        aux_.let_time_pass(2000);
        aux_.device().power_on(false);
    }
    // The daemon's turns for `ms`: the watch runs when it is due.
    void run_for(std::int64_t ms) {
        // The end is fixed once, at entry. Time moves in steps of one second, so a check can come
        // up to a second after it is due; tests allow for that with a margin around IDLE_CHECK_MS.
        for (const std::int64_t end = aux_.now() + ms; aux_.now() < end;) {
            if (const auto due = watch_.due_ms(); due && *due <= aux_.now()) watch_.run(client_);
            aux_.let_time_pass(1000);
        }
    }
    int commands() const {
        int n = 0;
        // rfind with position 0 is a prefix test, and its bool adds 0 or 1.
        for (const std::string& l : device_log_) n += l.rfind("command ", 0) == 0;
        return n;
    }

    // Members are built in this order, and later ones depend on earlier ones: the watch takes the
    // clock, the kept interface and policy_, the runner binds to watch_at_, and the client to the
    // runner. Moving one up would hand out something not yet built.
    tool::PowerLoss policy_;
    sim::SimulatedAux aux_{unpaced()};
    AuxClock clock_{aux_};
    AuxMonotonic monotonic_{aux_};
    std::vector<std::string> log_, device_log_;
    serve::KeptInterface kept_{clock_, [](const std::string&) {}};
    // Read through the callback when the watch restores, so a test can set it after opening. While
    // empty, the last uploaded table is what gets written back.
    std::optional<EventTable> scheduled_;
    PowerWatch watch_{clock_, kept_, [this](const std::string& l) { log_.push_back(l); }, policy_,
                      [this] { return scheduled_; }};
    PowerWatch* watch_at_ = &watch_;
    TellingRunner runner_{aux_, monotonic_, kept_, watch_at_};
    tool::Client client_{runner_};
    int commands_at_open_ = 0;
};

TEST_F(PowerCut, AnIdleLineIsCheckedEveryFiveMinutesAndACutIsRestoredAndChecked) {
    open("usb-X10_CP290-if00");
    const std::int64_t opened = aux_.now();
    EXPECT_EQ(watch_.due_ms(), opened + IDLE_CHECK_MS);
    run_for(IDLE_CHECK_MS - 1000);
    EXPECT_EQ(commands(), commands_at_open_) << "nothing before five idle minutes";
    // Crosses the five minutes. The status read itself counts as use of the line, so no second one
    // follows.
    run_for(2000);
    EXPECT_EQ(commands(), commands_at_open_ + 1) << "one status read";
    EXPECT_TRUE(log_.empty());

    cut();
    const std::int64_t cut_at = clock_.unix_seconds();
    run_for(IDLE_CHECK_MS);
    ASSERT_EQ(log_.size(), 2u) << "noticed within five minutes";
    EXPECT_EQ(log_[0], "power cut: the interface lost its memory (status 0); restoring it");
    EXPECT_EQ(log_[1].rfind("power cut recovered: base housecode I, clock set to SAT 18:", 0), 0u)
        << log_[1];
    EXPECT_NE(log_[1].find(", 2 events written; the upload shows them all"), std::string::npos)
        << log_[1];
    const sim::DeviceMemory& m = aux_.device().memory();
    EXPECT_TRUE(m.has_data);
    EXPECT_EQ(m.base_housecode, 0x70);
    EXPECT_EQ(m.events[2], record(7, 0, 1));
    EXPECT_EQ(m.events[40], record(22, 30, 4));
    const sim::ClockTime c = aux_.device().clock();
    // The 3600 s are the clock's offset of 60 minutes; local / 60 % 1440 below is then the minute
    // of the day.
    const std::int64_t local = clock_.unix_seconds() + 3600;
    EXPECT_EQ(c.day, 5);
    EXPECT_EQ(c.hour * 60 + c.minute, local / 60 % 1440);
    // The device's seconds start at 0 when its clock is set, so it lags by the seconds already
    // gone in that minute: set at 18:06:10, it stays 10 s behind. The lag must never be negative,
    // which would mean a clock running ahead.
    EXPECT_GE(local % 60 - c.second, 0);
    EXPECT_LT(local % 60 - c.second, 25) << "set early in its minute, to its start";
    ASSERT_TRUE(watch_.last_recovery());
    EXPECT_GE(*watch_.last_recovery(), cut_at);
    EXPECT_LE(*watch_.last_recovery(), clock_.unix_seconds());
    EXPECT_FALSE(watch_.cut_noticed());
}

TEST_F(PowerCut, AStatusOfZeroInAnyAnswerStartsTheRecoveryAtOnceWithTheScheduleOfToday) {
    open("usb-X10_CP290-if00");
    EventTable today = VACANT_TABLE();
    today[7] = {MODE_NORMAL, 0x7F, 6, 15, 0x80, 0, 0x70, FUNCTION_OFF};
    scheduled_ = today;
    cut();
    // With 2 s gone in the minute this waits 68 s, to second 70, which is 10 s into the next one.
    // That is early enough for the recovery to be due at once.
    aux_.let_time_pass((70 - clock_.unix_seconds() % 60) * 1000); // 10 s into a minute
    watch_.status_seen(0);                                        // an answer or a report showed it
    EXPECT_EQ(watch_.due_ms(), aux_.now());
    watch_.run(client_);
    EXPECT_EQ(log_.back().substr(log_.back().find(", 1 events")),
              ", 1 events written; the upload shows them all");
    EXPECT_EQ(aux_.device().memory().events[7].hour, 6);
    EXPECT_TRUE(aux_.device().memory().events[2].vacant()) << "the schedule's table, not the last";
}

TEST_F(PowerCut, TheRecoveryWaitsForTheStartOfAMinuteToSetTheClock) {
    open("usb-X10_CP290-if00");
    cut();
    // The same sum with 100 lands 40 s into a minute, too late to set the clock with a small lag,
    // so the recovery is put off for the remaining 20 s.
    aux_.let_time_pass((100 - clock_.unix_seconds() % 60) * 1000); // 40 s into a minute
    watch_.status_seen(0);
    const std::int64_t next_minute = aux_.now() + 20'000;
    EXPECT_EQ(watch_.due_ms(), next_minute);
    // Calling run() ahead of time does nothing: not even the notice of the cut is logged yet.
    watch_.run(client_);
    EXPECT_TRUE(log_.empty()) << "not before then";
    aux_.let_time_pass(20'000);
    watch_.run(client_);
    ASSERT_EQ(log_.size(), 2u);
    const sim::ClockTime c = aux_.device().clock();
    const std::int64_t local = clock_.unix_seconds() + 3600;
    EXPECT_EQ(c.hour * 60 + c.minute, local / 60 % 1440);
    EXPECT_GE(local % 60 - c.second, 0);
    EXPECT_LT(local % 60 - c.second, 3) << "behind by the base housecode's exchange alone";
}

TEST_F(PowerCut, NothingIsWrittenOnALineWhoseIdentityChanged) {
    open("usb-X10_CP290-if00");
    aux_.close();
    // The power goes while the line is closed, so the second open() meets a device without its
    // memory under another identity.
    cut();
    open("/dev/ttyS0 4:64 1798909000.5"); // another device on the line now
    // Counted after the second open(), whose own exchanges are not the watch's doing.
    const int before = commands();
    watch_.status_seen(0);
    run_for(3000);
    EXPECT_EQ(log_, std::vector<std::string>{
                        "<3>power cut: NOT restored: the event table was last known on "
                        "another line (usb-X10_CP290-if00), this is /dev/ttyS0 4:64 "
                        "1798909000.5; nothing written"});
    EXPECT_EQ(commands(), before) << "not even the clock";
    EXPECT_FALSE(aux_.device().memory().has_data);
    // Long enough for a further idle check; the same cut must not be reported again.
    run_for(IDLE_CHECK_MS + 1000);
    EXPECT_EQ(log_.size(), 1u) << "said once for the cut";
}

class PowerCutWarned : public PowerCut {
  protected:
    // The policy has to come in through the base constructor, because the watch receives it while
    // the base's members are built.
    PowerCutWarned() : PowerCut(tool::PowerLoss::WARN) {}
};

TEST_F(PowerCutWarned, WarnsOnceAndWritesNothing) {
    open("usb-X10_CP290-if00");
    cut();
    // Covers two idle checks, both with the memory still gone, yet one line is logged.
    run_for(2 * IDLE_CHECK_MS + 2000);
    EXPECT_EQ(log_, std::vector<std::string>{"<4>power cut: the interface lost its memory; "
                                             "power_loss = warn: nothing written"});
    EXPECT_FALSE(aux_.device().memory().has_data);
    EXPECT_FALSE(watch_.last_recovery());
}

} // namespace
} // namespace halvo::test
