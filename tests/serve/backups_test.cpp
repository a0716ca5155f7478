// The daemon's backups of its kept table, through its commands on the simulated CP-290: one
// before a client's change that changes the table and before its own apply of the schedule, one
// a day when the table changed since the newest; `backups --json` lists them newest first, and
// `restore --backup NAME` shows the slots that differ and sends only those.
#include "serve/keeper_fixture.h"

#include "platform/posix/files/store_folder.h"
#include "protocol/event_file_bytes.h"
#include "tool/house/backups_kept.h"

#include <fstream>
#include <iterator>

namespace halvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Monday 2026-06-15 10:00 UTC; the interface holds A1 on at 07:00 (slot 2) and A4 off at 22:30
// on weekdays (slot 40).
class Backups : public KeeperTest {
  protected:
    void SetUp() override {
        sim::DeviceMemory memory;
        memory.base_housecode = 0x60;
        memory.clock_ms = 10 * 3'600'000LL;
        memory.events[2] = record(0x7F, 7, 0, 0x60, 1, 0x02);
        memory.events[40] = record(0x1F, 22, 30, 0x60, 4, 0x03);
        load(memory);
        before_start_ = [this](serve::Daemon& d) {
            auto backups = std::make_unique<house::BackupKeeper>(
                d.clock(), d.kept(), folder_, "",
                [this](const std::string& l) { log_.push_back(l); });
            d.on_table_changing(
                [&b = *backups](const EventTable& t, const std::string& why) { b.take(t, why); });
            d.add_task(std::move(backups));
            d.backups_in(folder_path_);
        };
        start();
        turns();
    }
    void turns() {
        for (int i = 0; i < 3; ++i) daemon_->turn(0);
    }
    // The names in the folder, sorted.
    std::vector<std::string> names() {
        auto n = folder_.names();
        std::sort(n.begin(), n.end());
        return n;
    }
    Bytes written_since(std::size_t from) const {
        return Bytes(aux_.written().begin() + static_cast<std::ptrdiff_t>(from),
                     aux_.written().end());
    }

    const std::string folder_path_ = (dir_ / "state").string();
    posix::FolderStore folder_{folder_path_};
};

TEST_F(Backups, TakenBeforeAChangeAndOnceADayWhenTheTableChangedAndListedNewestFirst) {
    EXPECT_EQ(names(), std::vector<std::string>{"cp290-20260615T100000Z-daily.X10"})
        << "the first at the open";
    aux_.let_time_pass(60'000);
    EXPECT_EQ(run({"event", "clear", "2"}).exit, 0);
    aux_.let_time_pass(60'000);
    EXPECT_EQ(run({"event", "clear", "2"}).exit, 0); // vacant already: no change, no backup
    EXPECT_EQ(run({"event", "clear", "7"}).exit, 0);
    const serve::Outcome listed = run({"--json", "backups"});
    EXPECT_EQ(listed.exit, 0);
    EXPECT_EQ(listed.out,
              R"([{"name":"cp290-20260615T100100Z-clear.X10","time":"2026-06-15T10:01:00Z",)"
              R"("events":2,"reason":"clear"},)"
              R"({"name":"cp290-20260615T100000Z-daily.X10","time":"2026-06-15T10:00:00Z",)"
              R"("events":2,"reason":"daily"}])"
              "\n");
    EXPECT_EQ(run({"backups"}).out,
              "cp290-20260615T100100Z-clear.X10  2026-06-15T10:01:00Z  2 events  clear\n"
              "cp290-20260615T100000Z-daily.X10  2026-06-15T10:00:00Z  2 events  daily\n");

    // A day on the table differs from the newest backup's (taken before the clear): a daily one.
    aux_.let_time_pass(house::BACKUP_DAILY_MS);
    turns();
    ASSERT_EQ(names().size(), 3u);
    EXPECT_EQ(names()[2], "cp290-20260616T100200Z-daily.X10");
    // Another day, nothing changed: none.
    aux_.let_time_pass(house::BACKUP_DAILY_MS);
    turns();
    EXPECT_EQ(names().size(), 3u);
}

TEST_F(Backups, TheDaemonsOwnApplyOfItsScheduleIsBackedUpFirst) {
    const std::string path = file("week.schedule", "2 normal Mon-Sun 07:00 A1 on\n"
                                                   "40 normal Mon-Fri 22:30 A4 off\n"
                                                   "5 normal Sat,Sun 09:00 A2 on\n");
    tool::Config config;
    daemon_->keep_schedule(
        serve::SCHEDULE_SOURCE(path, config, [path](std::string& text, std::string&) {
            std::ifstream in(path);
            text.assign(std::istreambuf_iterator<char>(in), {});
            return true;
        }));
    aux_.let_time_pass(1000);
    turns();
    ASSERT_EQ(daemon_->schedule_applies(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"cp290-20260615T100000Z-daily.X10",
                                                 "cp290-20260615T100001Z-apply.X10"}));
    EventTable before = VACANT_TABLE();
    std::string error;
    house::BackupStore store(folder_, "", {});
    ASSERT_TRUE(store.read("cp290-20260615T100001Z-apply.X10", before, error)) << error;
    EXPECT_EQ(COUNT_DEFINED(before), 2) << "the table before slot 5 was sent";
    // Applied again with nothing to send: no backup.
    daemon_->schedule_changed();
    aux_.let_time_pass(1000);
    turns();
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(Backups, RestoreShowsTheSlotsThatDifferAndSendsOnlyThose) {
    const std::string name = "cp290-20260615T100000Z-daily.X10";
    aux_.let_time_pass(60'000);
    ASSERT_EQ(run({"event", "clear", "2"}).exit, 0);
    const serve::Outcome set = run({"event", "set", "9", "normal", "daily", "12:00", "A3", "on"});
    ASSERT_EQ(set.exit, 0) << set.err;

    const serve::Outcome dry = run({"restore", "--backup", name, "--dry-run"});
    EXPECT_EQ(dry.exit, 3) << dry.err;
    EXPECT_EQ(dry.out, "download      2 normal    daily           07:00         A1           on\n"
                       "clear         9 normal    daily           12:00         A3           on\n"
                       "1 to download (2), 1 to clear (9), 126 left alone\n"
                       "would restore: 1 to download (2), 1 to clear (9), 126 left alone\n");

    const std::size_t from = aux_.written().size();
    const std::size_t log_from = device_log_.size();
    const serve::Outcome restored = run({"restore", "--backup", name});
    EXPECT_EQ(restored.exit, 0) << restored.err;
    // Slot 2 downloaded, then slot 9 cleared; slot 40, the same, never touched; nothing else.
    std::vector<std::string> commands;
    for (std::size_t i = log_from; i < device_log_.size(); ++i)
        if (device_log_[i].rfind("command ", 0) == 0) commands.push_back(device_log_[i]);
    EXPECT_EQ(commands,
              (std::vector<std::string>{
                  "command 3: event 2 stored: NORMAL, Mon Tue Wed Thu Fri Sat Sun, 07:00, A1 ON",
                  "command 3: event 9 cleared"}));
    const sim::EventRecord slot2 = record(0x7F, 7, 0, 0x60, 1, 0x02);
    Bytes expected(16, 0xFF);
    expected.insert(expected.end(), {0x03, 0x10, 0x00});
    const auto b = slot2.bytes();
    expected.insert(expected.end(), b.begin(), b.end());
    unsigned total = 0;
    for (std::uint8_t x : b) total += x;
    expected.push_back(static_cast<std::uint8_t>(total));
    expected.insert(expected.end(), 16, 0xFF);
    expected.insert(expected.end(), {0x03, 0x48, 0x00});
    const Bytes bytes = written_since(from);
    ASSERT_EQ(bytes.size(), 2 * (16 + 1 + 2 + 8 + 1u));
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    EXPECT_EQ(aux_.device().memory().events[2], record(0x7F, 7, 0, 0x60, 1, 0x02));
    EXPECT_TRUE(aux_.device().memory().events[9].vacant());
    // The table before the restore was backed up; the backup now matches: a dry run says 0.
    // (In the clear's second: the second backup of that second.)
    EXPECT_EQ(names(), (std::vector<std::string>{"cp290-20260615T100000Z-daily.X10",
                                                 "cp290-20260615T100100Z-clear.X10",
                                                 "cp290-20260615T100100Z-restore-2.X10"}));
    EXPECT_EQ(run({"restore", "--backup", name, "--dry-run"}).exit, 0);
}

TEST_F(Backups, ANameThatIsNoBackupIsRefusedAndNothingIsSent) {
    const std::size_t from = aux_.written().size();
    for (const char* name : {"../cp290.units", "cp290-20260615T100000Z-daily", "other.X10"}) {
        const serve::Outcome o = run({"restore", "--backup", name, "--dry-run"});
        EXPECT_EQ(o.exit, 2) << name;
        EXPECT_NE(o.err.find(name), std::string::npos) << o.err;
    }
    EXPECT_EQ(run({"restore", "--backup", "x.X10", "file.X10"}).exit, 2);
    EXPECT_EQ(aux_.written().size(), from);
}

// Each command that changes the table has the table before it backed up, with its reason.
TEST_F(Backups, EveryKindOfChangeIsBackedUpWithItsReason) {
    EventTable other = VACANT_TABLE();
    other[7] = TIMER_EVENT{MODE_NORMAL, EVERY_DAY, 6, 0, 0x80, 0, 0x60, FUNCTION_ON};
    const auto bytes = ENCODE_EVENT_FILE(other);
    const std::string x10 = (dir_ / "other.X10").string();
    std::FILE* f = std::fopen(x10.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const std::string week = file("week.schedule", "2 normal Mon-Sun 07:00 A1 on\n"
                                                   "6 normal Mon-Sun 08:00 A2 on\n");
    struct Case {
        std::vector<std::string> argv;
        const char* reason;
    };
    const Case cases[] = {
        {{"schedule", "apply", week}, "apply"},
        {{"restore", x10}, "restore"},
        {{"event", "clear", "--all", "--yes"}, "erase"},
    };
    int minute = 1;
    for (const Case& c : cases) {
        // Two events again before each.
        ASSERT_EQ(run({"event", "set", "40", "normal", "weekdays", "22:30", "A4", "off"}).exit, 0);
        ASSERT_EQ(run({"event", "set", "3", "normal", "daily", "05:00", "A3", "on"}).exit, 0);
        aux_.let_time_pass(60'000);
        const serve::Outcome o = run(c.argv);
        ASSERT_EQ(o.exit, 0) << c.argv[0] << ": " << o.err;
        const std::string name = "cp290-20260615T10" + std::string(minute < 10 ? "0" : "") +
                                 std::to_string(minute) + "00Z-" + c.reason + ".X10";
        EventTable kept = VACANT_TABLE();
        std::string error;
        house::BackupStore store(folder_, "", [](const std::string&) {});
        ASSERT_TRUE(store.read(name, kept, error)) << c.reason << ": " << error;
        EXPECT_FALSE(IS_VACANT(kept[3])) << c.reason << ": the table before the change";
        ++minute;
    }
    // On the empty table an erase changes nothing: no backup; with an event, `base` has one.
    const std::size_t before = names().size();
    aux_.let_time_pass(60'000);
    ASSERT_EQ(run({"event", "clear", "--all", "--yes"}).exit, 0);
    ASSERT_EQ(run({"base", "B", "--yes"}).exit, 0);
    EXPECT_EQ(names().size(), before);
    ASSERT_EQ(run({"event", "set", "3", "normal", "daily", "05:00", "A3", "on"}).exit, 0);
    ASSERT_EQ(run({"base", "A", "--yes"}).exit, 0);
    ASSERT_EQ(names().size(), before + 1);
    EXPECT_EQ(names().back(), "cp290-20260615T100400Z-erase.X10");
}

} // namespace
} // namespace halvo::test
