// The keeper's own tasks, each alone on the simulated CP-290 and the test clock: the clock held to
// local time through summer time, the daily check, and the kept schedule (refusals kept for the
// status, the slots it owns, events outside it left alone through midnights).
#include "serve/keeper_fixture.h"
#include "tool/serve/keeper/clock_keeper.h"
#include "tool/serve/keeper/daily_check.h"
#include "tool/serve/keeper/schedule_keeper.h"

#include <fstream>

namespace halvo::test {
namespace {

constexpr std::uint8_t A = 0x60;

// The parts as the daemon holds them, on the line opened as at the daemon's start.
class Tasks : public KeeperTest {
  protected:
    explicit Tasks(std::int64_t start = unix_of(2026, 6, 15, 10, 0)) : KeeperTest(start) {}
    void open() {
        std::string error;
        ASSERT_TRUE(aux_.open("AUX", error)) << error;
        status_ = client_.status();
        kept_.clock_read(status_.day.value_or(MON), status_.hour, status_.minute);
        kept_.table_uploaded(client_.upload());
        from_ = device_log_.size();
    }
    // One second of the daemon's life: a task that is due runs; reports are taken.
    template <typename Task> void second(Task& task) {
        const auto due = task.due_ms();
        if (due && *due <= clock_.monotonic_ms()) {
            ++runs_;
            task.run(client_);
        }
        aux_.let_time_pass(1000);
        while (const auto report = client_.wait_report(0))
            kept_.report_seen(*report, kept_.classify(*report));
    }
    std::string log_text() const {
        std::string text;
        for (const std::string& line : log_) text += line + "\n";
        return text;
    }
    tool::Client client_{aux_};
    serve::KeptInterface kept_{clock_, [this](const std::string& l) { log_.push_back(l); }};
    tool::Status status_;
    std::size_t from_ = 0;
    int runs_ = 0; // the tasks' runs, each when it was due
};

struct Change {
    const char* zone;
    int (*offset)(std::int64_t);
    std::int64_t at; // the change, UTC
    const char* words;
};

class ClockKept : public Tasks, public testing::WithParamInterface<Change> {
  protected:
    ClockKept() : Tasks(GetParam().at - 86'400 + 4321) { clock_.offset = GetParam().offset; }
};

TEST_P(ClockKept, NeverAMinuteOffForLongerThanTwoMinutesWithOnlyTheNeededSets) {
    sim::DeviceMemory memory;
    memory.events[0] = record(0x7F, 2, 30, A, 1, sim::FUNCTION_ON);
    memory.clock_ms = (week_second(clock_.local_seconds()) - 7 * 60) * 1000; // 7 minutes slow
    load(memory);
    open();
    serve::ClockKeeper keeper(clock_, kept_, [this](const std::string& l) { log_.push_back(l); });
    keeper.opened(status_);

    std::int64_t off_since = -1, longest = 0;
    bool drifted = false;
    while (clock_.unix_seconds() < GetParam().at + 86'400) {
        if (!drifted && clock_.unix_seconds() >= GetParam().at + 12 * 3600 + 17 * 60) {
            EXPECT_EQ(count("command 2", from_), 2) << "the open's and the change's";
            drifted = true; // 3 minutes fast, behind the keeper's back
            sim::DeviceMemory m = aux_.device().memory();
            m.clock_ms = (week_second(clock_.local_seconds()) + 180) % WEEK * 1000;
            aux_.device().load(m);
        }
        second(keeper);
        if (std::abs(behind()) > 60) {
            if (off_since < 0) off_since = clock_.unix_seconds();
            if (!drifted) longest = std::max(longest, clock_.unix_seconds() - off_since);
        } else {
            off_since = -1;
        }
    }
    EXPECT_LE(longest, 120);
    EXPECT_LT(std::abs(behind()), 60) << "the drift mended at the next hourly check";
    EXPECT_EQ(count("command 2", from_), 3);
    EXPECT_EQ(keeper.sets(), 3);
    // Each status the hourly check reads is one command 4, and each set but the open's reads one
    // first (a lost memory is seen before the set clears its sign); nothing more went out.
    EXPECT_EQ(commands(from_), 3 + count("command 4", from_));
    EXPECT_GE(count("command 4", from_), 40);
    EXPECT_EQ(runs_ + keeper.sets() - 1, commands(from_))
        << "due only when there is something to send";
    EXPECT_TRUE(logged(std::string("the host's offset from UTC went from ") + GetParam().words))
        << log_text();
    EXPECT_TRUE(logged("(at the open): it was 7 minutes behind")) << log_text();
    EXPECT_TRUE(logged("(the hourly check): it was 3 minutes ahead")) << log_text();
}

INSTANTIATE_TEST_SUITE_P(
    SummerTime, ClockKept,
    testing::Values(
        Change{"Berlin_spring", berlin_offset, unix_of(2026, 3, 29, 1), "+01:00 to +02:00"},
        Change{"Berlin_autumn", berlin_offset, unix_of(2026, 10, 25, 1), "+02:00 to +01:00"},
        Change{"NewYork_spring", new_york_offset, unix_of(2026, 3, 8, 7), "-05:00 to -04:00"},
        Change{"NewYork_autumn", new_york_offset, unix_of(2026, 11, 1, 6), "-04:00 to -05:00"}),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.zone); });

// Found by the soak: the set for a new offset clears the status of 0 a power cut left, so the
// table the cut emptied went on being taken as kept.
TEST_F(Tasks, AClockSetAfterAPowerCutFindsTheLostMemoryFirst) {
    sim::DeviceMemory memory;
    memory.events[0] = record(0x7F, 18, 0, A, 1, sim::FUNCTION_ON);
    memory.clock_ms = week_second(clock_.local_seconds()) * 1000;
    load(memory);
    open();
    serve::ClockKeeper keeper(clock_, kept_, [this](const std::string& l) { log_.push_back(l); });
    keeper.opened(status_);
    ASSERT_TRUE(kept_.known());
    aux_.let_time_pass(10 * 60 * 1000);
    aux_.device().power_off();
    aux_.let_time_pass(60 * 1000);
    aux_.device().power_on(false);
    clock_.offset = [](std::int64_t) { return 60; }; // the host's offset changes
    for (int i = 0; i < 120 && keeper.sets() == 0; ++i) second(keeper);
    ASSERT_EQ(keeper.sets(), 1) << log_text();
    EXPECT_FALSE(kept_.known()) << log_text();
    EXPECT_NE(log_text().find("status of 0"), std::string::npos) << log_text();
}

TEST_F(Tasks, TheDailyCheckKeepsTheInterfacesTableWhenItDiffers) {
    sim::DeviceMemory memory;
    memory.events[0] = record(0x7F, 7, 0, A, 1, sim::FUNCTION_ON);
    load(memory);
    open();
    serve::DailyCheck check(
        clock_, kept_, [this](const std::string& l) { log_.push_back(l); }, 4 * 60 + 10);
    check.opened();
    // Today's check was the open's: the next is tomorrow at 04:10 (the test starts at 10:00 UTC).
    EXPECT_EQ(check.due_ms(), clock_.monotonic_ms() + (18 * 3600 + 10 * 60) * 1000);

    // Behind the keeper's back, slots 7 and 9 change on the interface.
    sim::DeviceMemory changed = aux_.device().memory();
    changed.events[7] = record(0x01, 9, 0, A, 2, sim::FUNCTION_OFF);
    changed.events[9] = record(0x01, 9, 5, A, 3, sim::FUNCTION_OFF);
    aux_.device().load(changed);
    EXPECT_FALSE(check.run(client_)) << "not due: nothing read";
    EXPECT_EQ(commands(from_), 0);
    aux_.let_time_pass((18 * 3600 + 10 * 60) * 1000);
    EXPECT_TRUE(check.run(client_));
    EXPECT_EQ(count("command 5", from_), 1);
    EXPECT_TRUE(logged("daily check: the interface's event table differs from the kept one in "
                       "slots 7, 9; the interface's is kept"))
        << log_text();
    ASSERT_NE(kept_.table(), nullptr);
    EXPECT_FALSE(IS_VACANT((*kept_.table())[9]));
    // Once a day only; the next finds them the same.
    EXPECT_FALSE(check.run(client_));
    aux_.let_time_pass(24 * 3600 * 1000);
    EXPECT_FALSE(check.run(client_));
    EXPECT_TRUE(logged("daily check: the kept event table is the interface's"));
    EXPECT_EQ(count("command 5", from_), 2);
}

class ScheduleKept : public Tasks {
  protected:
    void SetUp() override {
        sim::DeviceMemory memory;
        memory.events[100] = record(0x7F, 6, 0, A, 9, sim::FUNCTION_ON); // the interface's own
        load(memory);
        open();
        path_ = file("house.schedule", "");
        keeper_ = std::make_unique<serve::ScheduleKeeper>(
            clock_, kept_, [this](const std::string& l) { log_.push_back(l); },
            serve::SCHEDULE_SOURCE(path_, tool::Config{},
                                   [this](std::string& text, std::string& error) {
                                       std::ifstream in(path_);
                                       if (!in) return error = "No such file", false;
                                       text.assign(std::istreambuf_iterator<char>(in), {});
                                       return true;
                                   }),
            [this] { return stop_after_one_ && count("command 3", from_) > 0; });
    }
    void write(const std::string& text) {
        file("house.schedule", text);
        keeper_->file_changed();
    }
    void run_for(int seconds) {
        for (int i = 0; i < seconds; ++i) second(*keeper_);
    }
    std::string path_;
    std::unique_ptr<serve::ScheduleKeeper> keeper_;
    bool stop_after_one_ = false; // the daemon stops once a slot was sent
};

TEST_F(ScheduleKept, ARefusedFileIsKeptForTheStatusAndTheOneInForceStays) {
    write("3 normal Mon-Sun 07:00 A1 on\n"
          "today 08:00 A2 of\n");
    run_for(2);
    EXPECT_EQ(commands(from_), 0) << "nothing sent";
    ASSERT_TRUE(keeper_->last_refusal());
    EXPECT_EQ(keeper_->last_refusal()->where, path_ + ":2:16");
    EXPECT_EQ(keeper_->last_refusal()->errors, 1);
    EXPECT_EQ(keeper_->last_refusal()->at, clock_.unix_seconds() - 2);
    EXPECT_TRUE(
        logged("schedule " + path_ + " refused: 1 error, nothing sent; no schedule in force"))
        << log_text();
    EXPECT_FALSE(keeper_->facts().next_resolve);
    EXPECT_FALSE(keeper_->due_ms()) << "nothing in force: nothing to do until the file changes";

    write("3 normal Mon-Sun 07:00 A1 on\n"
          "today 08:00 A2 off\n");
    run_for(2);
    EXPECT_FALSE(keeper_->last_refusal());
    EXPECT_EQ(count("command 3", from_), 2);
    EXPECT_TRUE(logged("schedule " + path_ +
                       " applied for 2026-06-15 (the file read): 2 to "
                       "download (0, 3)"))
        << log_text();
    EXPECT_EQ(keeper_->facts().slots, (std::map<int, int>{{0, 2}, {3, 1}}));
    EXPECT_EQ(keeper_->facts().next_resolve, "2026-06-16T00:00:00+00:00");

    // A broken edit is refused; the schedule in force stays, and is applied at midnight.
    write("3 normal Mon-Sun 7:61 A1 on\n");
    run_for(2);
    ASSERT_TRUE(keeper_->last_refusal());
    EXPECT_EQ(keeper_->last_refusal()->where.rfind(path_ + ":1:", 0), 0u);
    EXPECT_TRUE(logged("refused: 1 error, nothing sent; the schedule in force is kept"));
    EXPECT_EQ(keeper_->facts().slots, (std::map<int, int>{{0, 2}, {3, 1}}));
}

TEST_F(ScheduleKept, EventsOutsideTheScheduleStayThroughMidnightsAndADroppedLineIsCleared) {
    write("3 normal Mon-Sun 07:00 A1 on\n"
          "5 today 08:00 A2 off\n"
          "6 normal Mon-Sun 21:00 A1 off\n");
    run_for(2);
    const std::size_t applied = device_log_.size();
    // A client's event in a slot the schedule does not take, as the daemon stores it.
    const TIMER_EVENT own{MODE_NORMAL, 0x7F, 5, 30, 0x40, 0, A, FUNCTION_ON};
    client_.download(50, own);
    exchange::Request stored;
    stored.op = exchange::Op::DOWNLOAD;
    stored.slot = 50;
    stored.event = own;
    exchange::Result result;
    result.outcome = exchange::Outcome::DONE;
    kept_.exchange_done(stored, result);

    // Through two midnights: the today line is resolved anew each day (the interface vacated
    // it at its midnight), and nothing else is sent.
    for (int day = 0; day < 2; ++day) {
        aux_.let_time_pass((86'400 - clock_.local_seconds() % 86'400 + 5) * 1000);
        run_for(2);
    }
    EXPECT_EQ(count("command 3", applied), 1 + 2) << "the client's, and slot 5 twice";
    EXPECT_EQ(count("command 3: event 5 stored", applied), 2);
    EXPECT_TRUE(logged("(a new day): 1 to download (5), 0 to clear, 127 left alone")) << log_text();
    EXPECT_EQ(aux_.device().event(50).hour, 5);
    EXPECT_EQ(aux_.device().event(100).hour, 6);

    // A line dropped from the file: its slot is cleared once; the interface's own stay.
    const std::size_t edited = device_log_.size();
    write("3 normal Mon-Sun 07:00 A1 on\n"
          "5 today 08:00 A2 off\n");
    run_for(2);
    EXPECT_EQ(commands(edited), 1);
    EXPECT_TRUE(aux_.device().event(6).vacant());
    EXPECT_FALSE(aux_.device().event(50).vacant());
    EXPECT_FALSE(aux_.device().event(100).vacant());
    EXPECT_EQ(keeper_->facts().slots, (std::map<int, int>{{3, 1}, {5, 2}}));
}

TEST_F(ScheduleKept, AStopEndsTheApplyBeforeItsNextSlotAndTheNextRunAppliesItWhole) {
    stop_after_one_ = true;
    write("3 normal Mon-Sun 07:00 A1 on\n"
          "4 normal Mon-Sun 08:00 A2 on\n"
          "5 normal Mon-Sun 09:00 A3 on\n");
    run_for(1);
    EXPECT_EQ(commands(from_), 1);
    EXPECT_TRUE(logged("schedule " + path_ + " not wholly applied: the daemon is stopping"));
    EXPECT_EQ(keeper_->applies(), 0);
    EXPECT_EQ(keeper_->due_ms(), clock_.monotonic_ms()) << "to be applied again";
    stop_after_one_ = false;
    run_for(1);
    EXPECT_EQ(commands(from_), 3) << "only the two slots still to send";
    EXPECT_TRUE(logged("(the line open): 2 to download (4, 5)")) << log_text();
    EXPECT_EQ(keeper_->applies(), 1);
}

} // namespace
} // namespace halvo::test
