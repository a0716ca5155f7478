// Catch-up through the daemon on the simulated CP-290: at its start and when the line is back
// after it was down, each unit the kept table drives gets the state of its last event of today
// before now, once; security events, other days' and later ones are left out, and a unit whose
// event was seen to run meanwhile is left alone.
#include "serve/keeper_fixture.h"

#include "tool/house/catch_up_keeper.h"
#include "tool/house/power_keeper.h"

namespace halvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A direct command as a host sends it: sixteen 0xFF, command 1, its payload and sum.
Bytes direct(std::uint8_t level_function, std::uint8_t units_1_8) {
    Bytes bytes(16, 0xFF);
    const Bytes payload{level_function, 0x60, 0x00, units_1_8};
    bytes.push_back(0x01);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    unsigned sum = 0;
    for (std::uint8_t b : payload) sum += b;
    bytes.push_back(static_cast<std::uint8_t>(sum));
    return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Monday 2026-06-15 10:00 UTC, the host's zone UTC.
class CatchUpKept : public KeeperTest {
  protected:
    void SetUp() override {
        sim::DeviceMemory memory;
        memory.base_housecode = 0x60;
        memory.clock_ms = 10 * 3'600'000LL;
        memory.events[2] = record(0x7F, 7, 0, 0x60, 1, 0x02);    // A1 on, daily 07:00
        memory.events[3] = record(0x7F, 6, 0, 0x60, 1, 0x03);    // A1 off, earlier: overruled
        memory.events[9] = record(0x7F, 9, 30, 0x60, 3, 0x55);   // A3 dim 5, daily 09:30
        memory.events[13] = record(0x7F, 10, 3, 0x60, 2, 0x02);  // A2 on at 10:03: later
        memory.events[14] = record(0x7F, 10, 6, 0x60, 7, 0x02);  // A7 on at 10:06: later
        memory.events[40] = record(0x1F, 22, 30, 0x60, 4, 0x03); // A4 off, weekdays 22:30: later
        memory.events[11] = record(0x7F, 8, 0, 0x60, 5, 0x02);   // A5 on 08:00, security below
        memory.events[11].mode = sim::MODE_SECURITY;
        memory.events[12] = record(0x02, 6, 0, 0x60, 6, 0x02); // A6 on, Tuesdays only
        load(memory);
        before_start_ = [this](serve::Daemon& d) {
            if (power_)
                d.add_task(std::make_unique<house::PowerKeeper>(
                    d.clock(), d.kept(), [this](const std::string& l) { log_.push_back(l); },
                    tool::PowerLoss::RESTORE));
            auto task = std::make_unique<house::CatchUpKeeper>(
                d.clock(), d.kept(), [this](const std::string& l) { log_.push_back(l); });
            catch_up_ = task.get();
            d.add_task(std::move(task));
        };
        opened_ = aux_.written().size(); // nothing before the start
        start();
    }
    void turns_for(std::int64_t ms) {
        for (const std::int64_t end = aux_.now() + ms; aux_.now() < end;) {
            const std::int64_t before = aux_.now();
            daemon_->turn(1000);
            if (aux_.now() == before) aux_.let_time_pass(100);
        }
    }
    Bytes since(std::size_t from) const {
        return Bytes(aux_.written().begin() + static_cast<std::ptrdiff_t>(from),
                     aux_.written().end());
    }
    int caught_up_logs() const {
        int n = 0;
        for (const std::string& l : log_) n += l.rfind("catch-up: ", 0) == 0;
        return n;
    }

    bool power_ = false; // the power watch too, before the catch-up
    house::CatchUpKeeper* catch_up_ = nullptr;
    std::size_t opened_ = 0;
};

TEST_F(CatchUpKept, AtTheStartEachUnitGetsItsLastStateOfTodayOnce) {
    const std::size_t after_open = aux_.written().size();
    turns_for(2'000);
    EXPECT_EQ(since(after_open), joined({direct(0x02, 0x80), direct(0x55, 0x20)}));
    EXPECT_TRUE(logged("catch-up: A1 on (slot 2, 07:00), A3 dim 5 (slot 9, 09:30)"));
    const std::size_t caught = aux_.written().size();
    turns_for(60'000);
    EXPECT_EQ(aux_.written().size(), caught) << "once";
    EXPECT_EQ(caught_up_logs(), 1);
    ASSERT_TRUE(daemon_->states().get(A, 1));
    EXPECT_EQ(daemon_->states().get(A, 1)->level, serve::Level::ON);
    ASSERT_TRUE(daemon_->states().get(A, 3));
    EXPECT_EQ(daemon_->states().get(A, 3)->level, serve::Level::DIM);
}

TEST_F(CatchUpKept, WhenTheLineIsBackOnlyWhatRanUnseenIsSentAgain) {
    turns_for(4 * 60'000); // caught up at the start; A2's event runs at 10:03, its report seen
    aux_.device().faults().hung_up = true; // 10:04: the line goes while A7's runs at 10:06
    turns_for(3 * 60'000);
    ASSERT_FALSE(daemon_->available());
    aux_.device().faults().hung_up = false;
    const std::size_t from = aux_.written().size();
    turns_for(10'000);
    ASSERT_TRUE(daemon_->available());
    // The open's status and upload, then A7 alone: A1 and A3 were caught up, A2 was seen.
    const Bytes sent = since(from);
    const Bytes again = direct(0x02, 0x02);
    ASSERT_EQ(sent.size(), 17 + 17 + again.size());
    EXPECT_EQ(Bytes(sent.end() - static_cast<std::ptrdiff_t>(again.size()), sent.end()), again);
    EXPECT_TRUE(logged("catch-up: A7 on (slot 14, 10:06)"));
    EXPECT_EQ(caught_up_logs(), 2);
    EXPECT_EQ(catch_up_->sent(), 3);

    // The line lent to the menu program and given back: its user's doing, nothing caught up.
    std::string error;
    ASSERT_TRUE(daemon_->lend(error)) << error;
    turns_for(2 * 60'000);
    daemon_->take_back();
    turns_for(10'000);
    ASSERT_TRUE(daemon_->available());
    EXPECT_EQ(caught_up_logs(), 2);
}

class CatchUpAfterACut : public CatchUpKept {
  protected:
    CatchUpAfterACut() { power_ = true; }
};

TEST_F(CatchUpAfterACut, TheRecoveryComesFirstThenEveryUnitAgain) {
    turns_for(2'000);
    ASSERT_EQ(caught_up_logs(), 1);
    aux_.device().power_off();
    aux_.let_time_pass(3'000);
    aux_.device().power_on(false); // the modules may have lost their states with the mains
    const std::size_t from = device_log_.size();
    turns_for(6 * 60'000);
    std::vector<std::string> commands;
    for (std::size_t i = from; i < device_log_.size(); ++i)
        if (device_log_[i].rfind("command ", 0) == 0)
            commands.push_back(device_log_[i].substr(0, 9));
    // The idle check's status, the recovery (base, clock, 8 events, upload), then A1, A2 and A3.
    std::vector<std::string> expected{"command 4", "command 0", "command 2"};
    expected.insert(expected.end(), 8, "command 3");
    expected.insert(expected.end(), {"command 5", "command 1", "command 1", "command 1"});
    EXPECT_EQ(commands, expected);
    EXPECT_TRUE(logged("catch-up: A1 on (slot 2, 07:00), A2 on (slot 13, 10:03), A3 dim 5 (slot 9, "
                       "09:30)"));
}

} // namespace
} // namespace halvo::test
