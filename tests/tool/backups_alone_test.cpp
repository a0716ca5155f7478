// `cp290 backups` and `restore --backup` with no daemon: they read the folder the daemon would
// use, and the restore uploads the interface's table to compare with the backup's.
#include "tool/tool_fixture.h"

#include "platform/posix/files/store_folder.h"
#include "tool/house/backup_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace halvo::tool::test {
namespace {

// Runs the tool against a simulated device and a real folder holding one backup, to check the
// listing and a restore by name. The fixture gives device and backup different tables, so that a
// comparison has something to find, and the tests read the device's log to see which commands
// crossed the line and in what order. The restoring test is a chain: the dry run must change
// nothing, the real restore then sends both slots, and a second dry run finds no difference left.
sim::EventRecord a1_on_at(int hour) {
    sim::EventRecord e;
    e.mode = 8;
    e.days = 0x7F;
    e.hour = static_cast<std::uint8_t>(hour);
    e.units_1_8 = 0x80;
    e.housecode = 0x60;
    e.level_function = 0x02;
    return e;
}

class BackupsAlone : public ::testing::Test {
  protected:
    BackupsAlone() {
        std::filesystem::create_directories(folder_);
        sim_.host.backups = folder_;
        sim::DeviceMemory memory;
        memory.has_data = true;
        memory.base_housecode = 0x60;
        memory.events[4] = a1_on_at(7);
        sim_.aux.device().load(memory);
        sim_.aux.device().on_log([this](const std::string& l) { device_log_.push_back(l); });
        // The backup holds slot 4 at 08:00 and slot 6 at 09:00.
        EventTable table = VACANT_TABLE();
        table[4] = TIMER_EVENT{MODE_NORMAL, EVERY_DAY, 8, 0, 0x80, 0, 0x60, FUNCTION_ON};
        table[6] = TIMER_EVENT{MODE_NORMAL, EVERY_DAY, 9, 0, 0x80, 0, 0x60, FUNCTION_ON};
        house::BackupStore store(posix_folder_, "", [](const std::string&) {});
        // The time is 2027-01-02 17:00:00 UTC, the stamp inside NAME. Changing it, or the reason,
        // means changing NAME and the listing the first test expects.
        EXPECT_EQ(store.take(table, house::BackupReason::DAILY, 1'798'909'200),
                  std::optional<std::string>(NAME));
    }
    ~BackupsAlone() override { std::filesystem::remove_all(folder_); }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        // Only log lines that begin with "command " count, cut to nine characters: the word, the
        // space and a one-digit command number.
        for (const std::string& l : device_log_)
            if (l.rfind("command ", 0) == 0) out.push_back(l.substr(0, 9));
        return out;
    }

    static constexpr const char* NAME = "cp290-20270102T170000Z-daily.X10";
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders, which the destructor deletes whole.
    std::string folder_ = (std::filesystem::temp_directory_path() /
                           ("halvo_backups_alone_" + std::to_string(getpid()) + "_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                              .string();
    posix::FolderStore posix_folder_{folder_};
    ToolOnSim sim_;
    std::vector<std::string> device_log_;
};

TEST_F(BackupsAlone, ListedFromTheFolderAndRestoredAgainstAnUpload) {
    const Outcome listed = sim_.run({"--json", "backups"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, R"([{"name":"cp290-20270102T170000Z-daily.X10",)"
                          R"("time":"2027-01-02T17:00:00Z","events":2,"reason":"daily"}])"
                          "\n");
    EXPECT_TRUE(commands().empty()) << "a listing never touches the line";

    const Outcome dry = sim_.run({"restore", "--backup", NAME, "--dry-run"});
    // Exit code 3 says there are differences: slot 4 is at 07:00 on the device and 08:00 in the
    // backup, and slot 6 is vacant there. The same dry run gives 0 once the restore is done.
    EXPECT_EQ(dry.code, 3) << dry.err;
    EXPECT_EQ(commands(), std::vector<std::string>{"command 5"}) << "the upload alone";
    EXPECT_EQ(dry.out, "download      4 normal    daily           08:00         A1           on\n"
                       "download      6 normal    daily           09:00         A1           on\n"
                       "2 to download (4, 6), 0 to clear, 126 left alone\n"
                       "would restore: 2 to download (4, 6), 0 to clear, 126 left alone\n");

    EXPECT_EQ(sim_.run({"restore", "--backup", NAME}).code, 0);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"command 5", "command 5", "command 3", "command 3"}));
    EXPECT_EQ(sim_.aux.device().memory().events[6].hour, 9);
    EXPECT_EQ(sim_.run({"restore", "--backup", NAME, "--dry-run"}).code, 0);
    EXPECT_EQ(posix_folder_.names().size(), 1u) << "run alone, no backup is taken";
}

TEST_F(BackupsAlone, WithoutAFolderOrWithAStrangeNameNothingIsRead) {
    const Outcome bad = sim_.run({"restore", "--backup", "../x.X10"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("../x.X10"), std::string::npos) << bad.err;
    EXPECT_EQ(sim_.run({"restore", "--dry-run", "file.X10"}).code, 2);
    // The constructor has already set the folder, so it is taken away here to reach the case of a
    // host without one.
    sim_.host.backups.clear();
    const Outcome none = sim_.run({"backups"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "cp290: no backups: no state folder\n");
    EXPECT_TRUE(commands().empty());
}

} // namespace
} // namespace halvo::tool::test
