// The unit states' file: written when a state changed, at most every STATES_SAVE_EVERY_MS and at
// the stop; a write that fails is tried again and told until one succeeds.
#include "tool/serve/keeper/states_keeper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvo::test {
namespace {

using serve::STATES_SAVE_EVERY_MS;
using serve::StatesKeeper;

struct ManualClock : serve::Clock {
    std::int64_t ms = 0;
    std::int64_t monotonic_ms() override { return ms; }
    std::int64_t unix_seconds() override { return 1'798'761'600 + ms / 1000; } // 2027-01-01
};

Report report_of(int unit, std::uint8_t function) {
    Report r;
    r.housecode_code = 0x60; // A
    r.units.add(unit);
    r.function = function;
    return r;
}

class StatesFile : public testing::Test {
  protected:
    StatesKeeper keeper_{clock_, [this](const std::string& l) { log_.push_back(l); },
                         [this](const std::string& text, std::string& error) {
                             written_.push_back(text);
                             if (failures_ > 0) {
                                 --failures_;
                                 error = "No space left on device";
                                 return false;
                             }
                             file_ = text;
                             return true;
                         }};
    // The loop's turns for `ms`, writing when due.
    void run_for(std::int64_t ms) {
        for (const std::int64_t end = clock_.ms + ms; clock_.ms < end; clock_.ms += 100)
            keeper_.save_if_due();
    }
    ManualClock clock_;
    std::vector<std::string> log_, written_;
    std::string file_;
    int failures_ = 0;
};

TEST_F(StatesFile, WrittenOnAChangeAtMostEveryPeriodAndNotForARepeat) {
    EXPECT_FALSE(keeper_.due_ms());
    keeper_.apply(report_of(1, FUNCTION_ON), serve::Source::COMMAND, std::nullopt);
    EXPECT_EQ(keeper_.due_ms(), clock_.ms) << "the first change at once";
    run_for(100);
    ASSERT_EQ(written_.size(), 1u);
    EXPECT_NE(file_.find("A1 on"), std::string::npos) << file_;

    // Changes within the period wait for its end, and go in one write.
    keeper_.apply(report_of(2, FUNCTION_ON), serve::Source::COMMAND, std::nullopt);
    keeper_.apply(report_of(3, FUNCTION_ON), serve::Source::COMMAND, std::nullopt);
    EXPECT_EQ(keeper_.due_ms(), STATES_SAVE_EVERY_MS);
    run_for(STATES_SAVE_EVERY_MS - 200);
    EXPECT_EQ(written_.size(), 1u);
    run_for(200);
    ASSERT_EQ(written_.size(), 2u);
    EXPECT_NE(file_.find("A3 on"), std::string::npos);

    // A report that leaves the unit as it was is no change: nothing to write, at the stop too.
    keeper_.apply(report_of(3, FUNCTION_ON), serve::Source::INTERFACE_PANEL, std::nullopt);
    EXPECT_FALSE(keeper_.due_ms());
    EXPECT_EQ(keeper_.stop(), "states unchanged");
    EXPECT_EQ(written_.size(), 2u);
}

TEST_F(StatesFile, AFailedWriteIsTriedAgainAndToldUntilOneSucceeds) {
    failures_ = 3;
    clock_.ms = 5'000;
    keeper_.apply(report_of(1, FUNCTION_ON), serve::Source::COMMAND, std::nullopt);
    run_for(100);
    ASSERT_EQ(written_.size(), 1u);
    EXPECT_TRUE(file_.empty());
    EXPECT_EQ(log_.back(), "<3>states not saved: No space left on device");
    EXPECT_EQ(keeper_.trouble_text(),
              "states not saved since 2027-01-01T00:00:05Z: No space left on device");
    EXPECT_EQ(keeper_.due_ms(), 5'000 + STATES_SAVE_EVERY_MS) << "still to be written";

    run_for(STATES_SAVE_EVERY_MS);
    ASSERT_EQ(written_.size(), 2u);
    EXPECT_EQ(keeper_.trouble_text(),
              "states not saved since 2027-01-01T00:00:05Z: No space left on device")
        << "since the first failure";

    // The stop's own write fails: it says so.
    EXPECT_EQ(keeper_.stop(), "states not saved: No space left on device");
    ASSERT_EQ(failures_, 0);

    // The next one goes through: the file holds the states, the trouble is over.
    run_for(STATES_SAVE_EVERY_MS + 100);
    EXPECT_NE(file_.find("A1 on"), std::string::npos);
    EXPECT_EQ(keeper_.trouble_text(), "");
    EXPECT_FALSE(keeper_.due_ms());
    EXPECT_EQ(log_.back(), "states saved again after states not saved since "
                           "2027-01-01T00:00:05Z: No space left on device");
    keeper_.apply(report_of(2, FUNCTION_OFF), serve::Source::COMMAND, std::nullopt);
    EXPECT_EQ(keeper_.stop(), "states saved");
    EXPECT_NE(file_.find("A2 off"), std::string::npos);
}

} // namespace
} // namespace halvo::test
