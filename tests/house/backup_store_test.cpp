// Backups of the kept table: names that sort by time, the policy of what is kept, the store over
// a folder in memory (a name a client gives never leads out of it), and the plan of a restore.
#include "tool/house/backup_store.h"

#include "house_fixture.h"
#include "protocol/event_file_bytes.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

using house::BackupInfo;
using house::BackupReason;
using house::BackupStore;

constexpr std::int64_t NOW = 1'798'909'200; // 2027-01-02T17:00:00Z
constexpr std::int64_t DAY = 86'400;

TEST(BackupNames, SortByTimeAndReadBackOnlyForThisStore) {
    EXPECT_EQ(house::BACKUP_NAME("", NOW + 900, BackupReason::APPLY),
              "cp290-20270102T171500Z-apply.X10");
    EXPECT_EQ(house::BACKUP_NAME("upstairs", NOW, BackupReason::DAILY, 3),
              "cp290-upstairs-20270102T170000Z-daily-3.X10");
    for (BackupReason r : {BackupReason::APPLY, BackupReason::RESTORE, BackupReason::ERASE,
                           BackupReason::CLEAR, BackupReason::DAILY})
        for (int sequence : {1, 2, 17}) {
            const std::string name = house::BACKUP_NAME("", NOW - 5, r, sequence);
            const auto read = house::READ_BACKUP_NAME("", name);
            ASSERT_TRUE(read) << name;
            EXPECT_EQ(read->time, NOW - 5);
            EXPECT_EQ(read->reason, r);
            EXPECT_EQ(read->sequence, sequence);
        }
    for (const char* other :
         {"cp290-upstairs-20270102T170000Z-apply.X10", // another interface's
          "cp290-20270102T170000Z-apply.x10", "cp290-20271302T170000Z-apply.X10",
          "cp290-20270102T240000Z-apply.X10", "cp290-20270102T170000Z-wipe.X10",
          "cp290-20270102T170000Z-apply-1.X10", "cp290-20270102T170000Z-apply-02.X10",
          "cp290-20270102T170000Z-apply/../x.X10", "cp290.units", "cp290-pending.json"})
        EXPECT_FALSE(house::READ_BACKUP_NAME("", other)) << other;
    EXPECT_FALSE(house::READ_BACKUP_NAME("upstairs", "cp290-20270102T170000Z-apply.X10"));
}

// `count` backups newest first, one an hour back from `newest`, each `bytes` long.
std::vector<BackupInfo> backups(int count, std::int64_t newest, std::uint64_t bytes = 2048,
                                std::int64_t apart = 3600) {
    std::vector<BackupInfo> out;
    for (int i = 0; i < count; ++i)
        out.push_back({"b" + std::to_string(i), newest - i * apart, 1, BackupReason::DAILY, bytes});
    return out;
}

TEST(BackupPolicy, ThirtyDaysAtLeastTwentyAtMostFiveMebibytes) {
    struct Case {
        const char* what;
        std::vector<BackupInfo> newest_first;
        std::vector<std::string> removed;
    };
    std::vector<BackupInfo> mixed = backups(25, NOW - DAY);
    for (BackupInfo& b : backups(5, NOW - 40 * DAY))
        mixed.push_back({"old" + b.name.substr(1), b.time, 1, b.reason, b.bytes});
    std::vector<BackupInfo> edge = backups(20, NOW);
    edge.push_back({"thirty days", NOW - 30 * DAY, 1, BackupReason::DAILY, 2048});
    edge.push_back({"a second more", NOW - 30 * DAY - 1, 1, BackupReason::DAILY, 2048});
    const Case cases[] = {
        {"19, all older than 30 days", backups(19, NOW - 40 * DAY), {}},
        {"20, all older than 30 days", backups(20, NOW - 40 * DAY), {}},
        {"21, all older than 30 days", backups(21, NOW - 40 * DAY), {"b20"}},
        {"40 within 30 days", backups(40, NOW), {}},
        {"25 recent, then 5 older", mixed, {"old0", "old1", "old2", "old3", "old4"}},
        {"30 days to the second", edge, {"a second more"}},
        // 200 KiB each: 25 fit in 5 MiB, the 26th would not.
        {"over 5 MiB", backups(30, NOW, 200 * 1024), {"b25", "b26", "b27", "b28", "b29"}},
        {"the newest 20 even past 5 MiB", backups(22, NOW, 512 * 1024), {"b20", "b21"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(house::BACKUPS_TO_PRUNE(c.newest_first, NOW), c.removed) << c.what;
}

EventTable table_with(int events) {
    EventTable t = VACANT_TABLE();
    for (int i = 0; i < events; ++i)
        t[static_cast<std::size_t>(i)] = {MODE_NORMAL, 0x7F, 7,    static_cast<std::uint16_t>(i),
                                          0x80,        0,    0x60, FUNCTION_ON};
    return t;
}

class Backups : public testing::Test {
  protected:
    BackupStore store_{folder_, "", [this](const std::string& l) { log_.push_back(l); }};
    MemoryFolder folder_;
    std::vector<std::string> log_;
};

TEST_F(Backups, TakenListedNewestFirstAndReadBack) {
    EXPECT_EQ(store_.take(table_with(3), BackupReason::APPLY, NOW),
              "cp290-20270102T170000Z-apply.X10");
    EXPECT_EQ(store_.take(table_with(4), BackupReason::CLEAR, NOW),
              "cp290-20270102T170000Z-clear-2.X10")
        << "a second backup within the second, of another reason";
    EXPECT_EQ(store_.take(table_with(0), BackupReason::ERASE, NOW + 60),
              "cp290-20270102T170100Z-erase.X10");
    folder_.files["cp290-states.units"] = "not a backup";
    EXPECT_EQ(log_.front(), "backup cp290-20270102T170000Z-apply.X10 taken: 3 events");
    EXPECT_EQ(
        house::BACKUP_LIST_JSON(store_.list()).dump(),
        R"([{"name":"cp290-20270102T170100Z-erase.X10","time":"2027-01-02T17:01:00Z","events":0,"reason":"erase"},)"
        R"({"name":"cp290-20270102T170000Z-clear-2.X10","time":"2027-01-02T17:00:00Z","events":4,"reason":"clear"},)"
        R"({"name":"cp290-20270102T170000Z-apply.X10","time":"2027-01-02T17:00:00Z","events":3,"reason":"apply"}])");
    const auto bytes = ENCODE_EVENT_FILE(table_with(3));
    EXPECT_EQ(folder_.files.at("cp290-20270102T170000Z-apply.X10"),
              std::string(bytes.begin(), bytes.end()))
        << "the event file's own encoding";
    EventTable read{};
    std::string error;
    ASSERT_TRUE(store_.read("cp290-20270102T170000Z-clear-2.X10", read, error)) << error;
    EXPECT_EQ(read, table_with(4));
}

TEST_F(Backups, ANameThatIsNoBackupOfTheFolderIsRefusedAndNothingOutsideIsOpened) {
    store_.take(table_with(1), BackupReason::APPLY, NOW);
    folder_.files["cp290-20270101T000000Z-daily.X10"] = "three"; // no event file
    for (const char* name :
         {"../cp290-20270102T170000Z-apply.X10", "/etc/passwd", "cp290-20270102T170000Z-apply.X10/",
          "x/cp290-20270102T170000Z-apply.X10", "cp290-20261231T000000Z-apply.X10", "cp290.units",
          ".."}) {
        EventTable t{};
        std::string error;
        EXPECT_FALSE(store_.read(name, t, error)) << name;
        EXPECT_EQ(error, std::string("no backup ") + name + " (backups lists them)");
    }
    EventTable t{};
    std::string error;
    EXPECT_FALSE(store_.read("cp290-20270101T000000Z-daily.X10", t, error));
    EXPECT_EQ(error, "cp290-20270101T000000Z-daily.X10: not an event file: it ends after 5 bytes, "
                     "inside its 128 slot records");
    EXPECT_EQ(store_.list().back().events, -1) << "listed, but holds no table";
}

TEST_F(Backups, DailyOnlyWhenTheTableChangedAndAFailedWriteIsLogged) {
    EXPECT_TRUE(store_.daily(table_with(2), NOW)) << "the first";
    EXPECT_FALSE(store_.daily(table_with(2), NOW + DAY)) << "unchanged";
    EventTable stale = table_with(2);
    stale[5].DAYS = 0x33; // a vacant slot's stale field is no change
    EXPECT_FALSE(store_.daily(stale, NOW + DAY));
    EXPECT_EQ(store_.daily(table_with(3), NOW + 2 * DAY), "cp290-20270104T170000Z-daily.X10");
    folder_.failures = 1;
    EXPECT_FALSE(store_.take(table_with(3), BackupReason::RESTORE, NOW + 3 * DAY));
    EXPECT_EQ(log_.back(), "backup not taken: cannot write cp290-20270105T170000Z-restore.X10: No "
                           "space left on device");
    EXPECT_EQ(store_.list().size(), 2u);
}

TEST_F(Backups, EachBackupPrunesTheStore) {
    // One a day from 60 days ago: each within 30 days of the one before.
    for (int i = 0; i < 24; ++i)
        store_.take(table_with(1), BackupReason::DAILY, NOW - (60 - i) * DAY);
    EXPECT_EQ(store_.list().size(), 24u);
    store_.take(table_with(1), BackupReason::APPLY, NOW);
    EXPECT_EQ(log_.back(),
              "backups pruned: 5 removed (the oldest cp290-20261103T170000Z-daily.X10)");
    const std::vector<BackupInfo> left = store_.list();
    ASSERT_EQ(left.size(), 20u) << "older than 30 days: only the newest 20 stay";
    EXPECT_EQ(left.front().name, "cp290-20270102T170000Z-apply.X10");
    EXPECT_EQ(left.back().name, "cp290-20261108T170000Z-daily.X10");
}

TEST(RestorePlan, OnlyTheSlotsThatDifferPrintedAsScheduleDiffPrintsThem) {
    const EventTable device = table_with(3);
    EventTable backup = table_with(2);
    backup[0].UNITS_1_8 = 0x40; // another unit: no earlier form of the backup's event
    backup[1].HOUR = 8;
    backup[9] = {MODE_NORMAL, 0x1F, 22, 30, 0x20, 0, 0x60, FUNCTION_OFF};
    const schedule::Plan plan = house::RESTORE_PLAN(device, backup);
    EXPECT_EQ(plan.downloads, (std::vector<int>{0, 1, 9}));
    EXPECT_EQ(plan.clears, std::vector<int>{2});
    EXPECT_FALSE(plan.nothing_to_do());
    const std::string text = schedule::PLAN_TEXT(plan, device, backup);
    EXPECT_EQ(text,
              "download      0 normal    daily           07:00         A2           on  # replaces "
              "normal daily 07:00 A1 on\n"
              "download      1 normal    daily           08:01         A1           on\n"
              "download      9 normal    Mon-Fri         22:30         A3           off\n"
              "clear         2 normal    daily           07:02         A1           on\n"
              "3 to download (0, 1, 9), 1 to clear (2), 124 left alone\n");
    EXPECT_TRUE(house::RESTORE_PLAN(device, device).nothing_to_do());
}

} // namespace
} // namespace halvo::test
