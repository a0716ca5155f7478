// `restore --backup` on the simulated CP-290: a dry run prints the plan and sends nothing (exit 3
// when something differs); a restore keeps the table it replaces and sends only the slots that
// differ.
#include "tool/house/restore_backup.h"

#include "house_fixture.h"
#include "support/simulated_aux.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

// A daily "on" for one unit of housecode A. Units 1 to 8 only: unit 3 gives 1 << 5 = 0x20.
sim::EventRecord on_at(int hour, int unit) {
    sim::EventRecord e;
    e.mode = 8;
    e.days = 0x7F;
    e.hour = static_cast<std::uint8_t>(hour);
    e.units_1_8 = static_cast<std::uint8_t>(1u << (8 - unit));
    e.housecode = 0x60; // A
    e.level_function = FUNCTION_ON;
    return e;
}

class RestoreBackup : public testing::Test {
  protected:
    RestoreBackup() {
        sim::DeviceMemory memory;
        memory.has_data = true;
        // Slots 0, 1 and 2 hold A1, A2 and A3, each on at 07:00.
        for (int slot : {0, 1, 2})
            memory.events[static_cast<std::size_t>(slot)] = on_at(7, slot + 1);
        aux_.device().load(memory);
        aux_.device().on_log([this](const std::string& l) { device_log_.push_back(l); });
        std::string error;
        EXPECT_TRUE(aux_.open("AUX", error)) << error;
        device_ = client_.upload();
        // The backup starts as a copy of the device's table, so the three edits below are the
        // whole difference: slot 0 and the vacant rest stay equal, which leaves 128 - 3 = 125
        // alone.
        backup_ = device_;
        backup_[1].HOUR = 9;                                                  // moved
        backup_[2].MODE = VACANT;                                             // not in the backup
        backup_[5] = {MODE_NORMAL, 0x7F, 22, 0, 0x01, 0, 0x60, FUNCTION_OFF}; // A8 off
        // Drops the lines from the upload above, so a test sees just the commands it caused.
        device_log_.clear();
    }
    int downloads() const {
        int n = 0;
        for (const std::string& l : device_log_) n += l.rfind("command 3", 0) == 0;
        return n;
    }
    static sim::Cp290Options unpaced() {
        sim::Cp290Options o;
        o.paced = false;
        return o;
    }
    sim::SimulatedAux aux_{unpaced()};
    tool::Client client_{aux_};
    EventTable device_{}, backup_{};
    std::vector<std::string> device_log_, log_;
    MemoryFolder folder_;
    house::BackupStore backups_{folder_, "", [this](const std::string& l) { log_.push_back(l); }};
};

TEST_F(RestoreBackup, ADryRunPrintsThePlanAndSendsNothing) {
    const house::RestoreDone done =
        house::RESTORE_BACKUP(client_, device_, backup_, true, &backups_, 1'798'909'200);
    EXPECT_EQ(done.exit_code, 3);
    // Picks the last line: the search starts before the final newline, finds the one that ends the
    // line before, and steps past it. With a single line npos + 1 wraps to 0 and gives the whole
    // text.
    EXPECT_EQ(done.text.substr(done.text.rfind('\n', done.text.size() - 2) + 1),
              "would restore: 2 to download (1, 5), 1 to clear (2), 125 left alone\n");
    EXPECT_EQ(done.text.rfind("download      1 normal    daily           09:00", 0), 0u)
        << done.text;
    EXPECT_TRUE(device_log_.empty());
    EXPECT_TRUE(folder_.files.empty()) << "nothing changes: no backup taken";
    // The device's own table as the backup leaves no difference, so even a dry run returns 0.
    EXPECT_EQ(house::RESTORE_BACKUP(client_, device_, device_, true, &backups_, 0).exit_code, 0);
}

TEST_F(RestoreBackup, ARestoreKeepsTheTableItReplacesAndSendsOnlyTheSlotsThatDiffer) {
    const house::RestoreDone done =
        house::RESTORE_BACKUP(client_, device_, backup_, false, &backups_, 1'798'909'200);
    EXPECT_EQ(done.exit_code, 0);
    // A clear also goes out as a download command, so slots 1, 2 and 5 make three.
    EXPECT_EQ(downloads(), 3) << "two downloads and a clear, nothing else";
    const EventTable now = client_.upload();
    // Compared slot by slot as events: backup_[2] is vacant by its MODE alone and still carries
    // its old hour and units.
    for (std::size_t slot = 0; slot < EVENT_SLOTS; ++slot)
        EXPECT_TRUE(SAME_EVENT(now[slot], backup_[slot])) << slot;
    EventTable kept{};
    std::string error;
    // The name comes from the time handed to the restore, 1'798'909'200 in UTC, with the reason at
    // its end. What is kept is device_, not the backup being restored.
    ASSERT_TRUE(backups_.read("cp290-20270102T170000Z-restore.X10", kept, error)) << error;
    EXPECT_EQ(kept, device_) << "the table before the restore";
    EXPECT_EQ(done.text.substr(done.text.rfind('\n', done.text.size() - 2) + 1),
              "restored: 2 to download (1, 5), 1 to clear (2), 125 left alone\n");
}

} // namespace
} // namespace halvo::test
