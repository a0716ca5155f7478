// The schedule file's watch: its folder is watched, so an editor that writes a new file and
// renames it over the old one is seen, and so are a write in place and a removal; other files
// in the folder are not the file's change.
#include "platform/posix/daemon/file_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace halvo {
namespace {

namespace fs = std::filesystem;

class FileWatchTest : public testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir_); }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const fs::path& path, const char* text) { std::ofstream(path) << text; }
    bool readable(FileWatch& watch) {
        pollfd p{watch.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    fs::path dir_ =
        fs::temp_directory_path() / ("halvo_watch_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(FileWatchTest, WritesRenamesAndRemovalsOfTheFileAreSeenOthersNot) {
    const fs::path file = dir_ / "week.schedule";
    write(file, "0 normal Mon-Fri 07:00 A1 on\n");
    std::string error;
    const auto watch = posix::WATCH_FILE(file.string(), error);
    ASSERT_NE(watch, nullptr) << error;
    EXPECT_FALSE(readable(*watch));
    EXPECT_FALSE(watch->changed());

    write(dir_ / "other.txt", "x");
    EXPECT_TRUE(readable(*watch));
    EXPECT_FALSE(watch->changed()); // taken, and not the file's
    EXPECT_FALSE(readable(*watch));

    write(file, "0 normal Mon-Fri 07:30 A1 on\n");
    EXPECT_TRUE(watch->changed());
    EXPECT_FALSE(watch->changed());

    // An editor's save: a new file renamed over the old one.
    write(dir_ / ".week.schedule.swp", "0 normal Mon-Fri 08:00 A1 on\n");
    EXPECT_FALSE(watch->changed());
    fs::rename(dir_ / ".week.schedule.swp", file);
    EXPECT_TRUE(watch->changed());

    fs::remove(file);
    EXPECT_TRUE(watch->changed());
}

TEST_F(FileWatchTest, AFolderThatIsNotThereIsNamed) {
    std::string error;
    EXPECT_EQ(posix::WATCH_FILE((dir_ / "gone" / "week.schedule").string(), error), nullptr);
    EXPECT_NE(error.find("gone"), std::string::npos) << error;
}

} // namespace
} // namespace halvo
