// The lock file that names its holder: it exists only while held, a taker never shares it with
// another however the takes and releases interleave, and a forked child leaves it alone.
#include "platform/posix/serial/line_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvo::posix {
namespace {

struct LineLockTest : ::testing::Test {
    std::filesystem::path dir = std::filesystem::path(std::getenv("HALVO_LOCK_DIR"));
    std::string path = (dir / "held.lock").string();
};

TEST_F(LineLockTest, TheFileIsThereWhileHeldAndGoneOnceReleased) {
    LineLock first;
    std::string holder;
    ASSERT_EQ(first.take_file(path, "halvo", 0644, holder), LockTry::TAKEN);
    ASSERT_TRUE(std::filesystem::exists(path));

    LineLock second;
    EXPECT_EQ(second.take_file(path, "cp290", 0644, holder), LockTry::BUSY);
    EXPECT_EQ(holder, "PID " + std::to_string(::getpid()) + " (halvo)");

    first.release();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(second.take_file(path, "cp290", 0644, holder), LockTry::TAKEN);
    second.release();
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(LineLockTest, ALineLockIsNamedAfterTheDeviceInTheChosenFolderAndRemovedAfter) {
    LineLock line;
    std::string holder;
    bool busy = true;
    ASSERT_TRUE(line.take("/dev/null", "halvo", "", holder, busy)) << holder;
    EXPECT_FALSE(busy);
    EXPECT_TRUE(std::filesystem::exists(dir / "halvo-line_dev_null.lock"));
    line.release();
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// Takers opening the file while its holder removes it: each must see that the path no longer
// names what it locked and try again, or two would hold the lock at once. The takers race for
// a time rather than a number of rounds: on an idle machine two seconds are many thousands of
// rounds each, and on a loaded one the test still ends then (a fixed 3000 rounds took two
// minutes there).
TEST_F(LineLockTest, TakersRacingAReleaseNeverHoldItTogether) {
    constexpr auto BUDGET = std::chrono::seconds(2);
    constexpr int FEWEST_ROUNDS = 20; // each, however slow the machine
    const auto until = std::chrono::steady_clock::now() + BUDGET;
    std::atomic<int> holding{0};
    std::atomic<int> together{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < 8; ++t) {
        takers.emplace_back([&] {
            LineLock lock;
            std::string holder;
            for (int round = 0; round < FEWEST_ROUNDS || std::chrono::steady_clock::now() < until;
                 ++round) {
                if (lock.take_file(path, "taker", 0644, holder) != LockTry::TAKEN) continue;
                if (holding.fetch_add(1) != 0) together.fetch_add(1);
                taken.fetch_add(1);
                for (int i = 0; i < 20; ++i) std::this_thread::yield(); // held a while
                holding.fetch_sub(1);
                lock.release();
            }
        });
    }
    for (std::thread& t : takers) t.join();
    EXPECT_EQ(together.load(), 0);
    EXPECT_GT(taken.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LineLockTest, AForkedChildThatLetsGoLeavesTheParentsFile) {
    LineLock lock;
    std::string holder;
    ASSERT_EQ(lock.take_file(path, "halvo", 0644, holder), LockTry::TAKEN);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        lock.release();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(std::filesystem::exists(path));
    LineLock other;
    EXPECT_EQ(other.take_file(path, "cp290", 0644, holder), LockTry::BUSY);
}

} // namespace
} // namespace halvo::posix
