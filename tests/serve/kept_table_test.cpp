// The daemon's kept table: the readers of the table (events, save, schedule diff, apply and
// export) take it and send nothing, every change made through the daemon shows in it, and it is
// dropped whenever the daemon cannot know the device's table; once a day it is checked.
#include "serve/keeper_fixture.h"

namespace halvo::test {
namespace {

constexpr std::uint8_t A = 0x60, B = 0xE0;

class KeptTable : public KeeperTest {
  protected:
    void SetUp() override {
        sim::DeviceMemory memory;
        memory.events[0] = record(0x1F, 7, 0, A, 1, 0x02);
        memory.events[1] = record(0x1F, 22, 30, A, 1, 0x03);
        memory.events[5] = record(0x60, 9, 15, B, 3, 0x95);
        load(memory);
        start();
        from_ = device_log_.size();
    }
    // What the device holds, through a fresh upload.
    std::string fresh(const std::vector<std::string>& argv) {
        std::vector<std::string> a = argv;
        a.insert(a.begin(), "--fresh");
        const serve::Outcome o = run(a);
        EXPECT_EQ(o.exit, 0) << o.err;
        return o.out;
    }
    std::size_t from_ = 0;
};

TEST_F(KeptTable, ReadersTakeItAndEveryChangeThroughTheDaemonShowsInIt) {
    const std::string kept = run({"events"}).out;
    EXPECT_EQ(commands(from_), 0);
    EXPECT_NE(kept.find("3 Events Used"), std::string::npos) << kept;

    // Changes of every kind: a download, a clear, a restore, a schedule applied.
    ASSERT_EQ(run({"event", "set", "9", "normal", "Mon-Fri", "06:45", "A4", "dim", "5"}).exit, 0);
    ASSERT_EQ(run({"event", "clear", "1"}).exit, 0);
    EXPECT_EQ(commands(from_), 2);
    const std::string after = run({"--json", "events"}).out;
    EXPECT_EQ(commands(from_), 2);
    EXPECT_EQ(after, fresh({"--json", "events"}));
    EXPECT_EQ(count("command 5", from_), 1);

    // save writes the kept table, byte for byte the device's.
    std::size_t mark = device_log_.size();
    ASSERT_EQ(run({"save", "week.X10"}).exit, 0);
    EXPECT_EQ(commands(mark), 0);
    ASSERT_EQ(run({"--fresh", "save", "device.X10"}).exit, 0);
    EXPECT_EQ(host_.memory_files.files["week.X10"], host_.memory_files.files["device.X10"]);
    EXPECT_FALSE(host_.memory_files.files["week.X10"].empty());

    // A schedule: diff and export send nothing; apply sends exactly the one slot that differs.
    const std::string schedule = file("week.schedule", "0 normal Mon-Fri 07:00 A1 on\n"
                                                       "5 normal Sat,Sun 09:15 B3 dim 9\n"
                                                       "9 normal Mon-Fri 06:50 A4 dim 5\n");
    mark = device_log_.size();
    const serve::Outcome diff = run({"schedule", "diff", schedule, "--date", "2026-06-15"});
    EXPECT_EQ(diff.exit, tool::EXIT_DIFFERS) << diff.err;
    EXPECT_EQ(diff.out.find("download"), 0u) << diff.out;
    EXPECT_NE(diff.out.find("06:50"), std::string::npos) << diff.out;
    EXPECT_EQ(commands(mark), 0);
    const serve::Outcome apply = run({"schedule", "apply", schedule, "--date", "2026-06-15"});
    ASSERT_EQ(apply.exit, 0) << apply.err;
    EXPECT_EQ(commands(mark), 1);
    EXPECT_EQ(count("command 3: event 9 stored", mark), 1);
    EXPECT_EQ(run({"schedule", "export"}).out, fresh({"schedule", "export"}));
    EXPECT_EQ(run({"schedule", "diff", schedule, "--date", "2026-06-15"}).exit, 0);

    // A new base housecode erases every event: the kept table is empty too, still known.
    ASSERT_EQ(run({"base", "C", "--yes"}).exit, 0);
    mark = device_log_.size();
    EXPECT_NE(run({"events"}).out.find("0 Events Used"), std::string::npos);
    EXPECT_EQ(commands(mark), 0);
}

// Each way the daemon loses the table: the next reader uploads once, sees the device's table,
// and the one after it uploads no more.
TEST_F(KeptTable, IsDroppedWhenTheDaemonCannotKnowTheTable) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        int reader_uploads; // the lent line's table is read when it is given back
    };
    const auto behind_its_back = [this] {
        sim::DeviceMemory memory = aux_.device().memory();
        memory.events[40] = record(0x7F, 12, 0, B, 7, 0x02);
        aux_.device().load(memory);
    };
    const Case cases[] = {
        {"a status of 0",
         [&] {
             behind_its_back();
             aux_.faults().status_zero = true;
             EXPECT_EQ(run({"info"}).exit, 0);
             aux_.faults().status_zero = false;
         },
         1},
        {"a damaged acknowledge",
         [&] {
             aux_.faults().bad_ack_byte = 3;
             aux_.faults().only_command = 3;
             aux_.faults().replies = 1;
             EXPECT_EQ(run({"event", "set", "40", "normal", "Sun", "12:00", "B7", "on"}).exit, 1);
             aux_.faults() = {};
         },
         1},
        {"an exchange abandoned",
         [&] {
             aux_.faults().short_reply = 3;
             aux_.faults().only_command = 3;
             aux_.faults().replies = 1;
             EXPECT_EQ(run({"event", "clear", "40"}).exit, 1);
             aux_.faults() = {};
             behind_its_back();
         },
         1},
        {"the line lent and given back",
         [&] {
             std::string error;
             ASSERT_TRUE(daemon_->lend(error));
             behind_its_back(); // the menu program changed it
             daemon_->take_back();
             while (!daemon_->available()) daemon_->turn(0); // opened at the keeper's step
         },
         0},
        {"the line down and back",
         [&] {
             aux_.faults().hung_up = true;
             EXPECT_EQ(run({"on", "A1"}).exit, 1);
             behind_its_back();
             aux_.faults().hung_up = false;
             while (!daemon_->available()) daemon_->turn(1000);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.fault();
        const std::string device = fresh({"--json", "events"});
        const std::size_t mark = device_log_.size();
        const serve::Outcome first = run({"--json", "events"});
        EXPECT_EQ(first.out, device);
        EXPECT_EQ(commands(mark), 0) << "the fresh upload is kept";
        // Without the fresh upload the reader uploads itself.
        c.fault();
        const std::size_t before = device_log_.size();
        const std::string read = run({"--json", "events"}).out;
        EXPECT_EQ(count("command 5", before), c.reader_uploads);
        EXPECT_EQ(read, fresh({"--json", "events"}));
        const std::size_t then = device_log_.size();
        run({"--json", "events"});
        EXPECT_EQ(commands(then), 0);
        // Leave slot 40 vacant for the next case.
        ASSERT_EQ(run({"event", "clear", "40"}).exit, 0);
    }
}

TEST_F(KeptTable, TheDailyCheckFindsAChangeBehindItsBackAndTheDeviceWins) {
    // The daemon of this fixture checks at 04:10; the test starts Monday 10:00 UTC.
    daemon_.reset();
    start({.verify_at = 4 * 60 + 10});
    sim::DeviceMemory memory = aux_.device().memory();
    memory.events[7] = record(0x01, 5, 0, A, 2, 0x02);
    memory.events[5] = {};
    aux_.device().load(memory);
    const std::size_t mark = device_log_.size();
    // Until 04:10 the next morning nothing is read.
    while (clock_.local_seconds() < unix_of(2026, 6, 16, 4, 9)) daemon_->turn(60'000);
    EXPECT_EQ(count("command 5", mark), 0);
    while (clock_.local_seconds() < unix_of(2026, 6, 16, 4, 12)) daemon_->turn(60'000);
    EXPECT_EQ(count("command 5", mark), 1);
    EXPECT_TRUE(logged("differs from the kept one in slots 5, 7; the interface's is kept"));
    const std::size_t then = device_log_.size();
    const std::string kept = run({"--json", "events"}).out;
    EXPECT_EQ(commands(then), 0);
    EXPECT_EQ(kept, fresh({"--json", "events"}));
    // Once a day only.
    while (clock_.local_seconds() < unix_of(2026, 6, 17, 4, 0)) daemon_->turn(60'000);
    EXPECT_EQ(count("command 5", mark), 2);
}

} // namespace
} // namespace halvo::test
