// The host's one way of making private folders, reading a file whole and replacing it whole,
// shared by the daemon, the bridge and the simulated CP-290's memory.
#include "platform/posix/files/text_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::posix {
namespace {

std::string own_folder() {
    return std::getenv("XDG_STATE_HOME"); // the test's own, made by the suite's main
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(TextFile, TheMissingFoldersAboveAFileAreMadePrivateAndTheOthersKept) {
    const std::string base = own_folder();
    ASSERT_EQ(::mkdir((base + "/shared").c_str(), 0755), 0);
    std::string error;
    ASSERT_TRUE(make_parent_folders(base + "/shared/a/b/file", error)) << error;
    EXPECT_EQ(mode_of(base + "/shared"), 0755u); // an existing folder is left as it is
    EXPECT_EQ(mode_of(base + "/shared/a"), 0700u);
    EXPECT_EQ(mode_of(base + "/shared/a/b"), 0700u);
    EXPECT_NE(::access((base + "/shared/a/b/file").c_str(), F_OK), 0); // the file is not made

    // A file where a folder must go: the reason names the folder that could not be made.
    std::ofstream(base + "/plain") << "x";
    EXPECT_FALSE(make_private_folders(base + "/plain/sub/deeper", error));
    EXPECT_EQ(error, "cannot make " + base + "/plain/sub: Not a directory");
}

TEST(TextFile, AReplacementIsReadBackWholeAndTheSimulatorsMakesNoFolder) {
    const std::string base = own_folder();
    std::string error, text;
    bool missing = false;
    EXPECT_FALSE(read_text_file(base + "/new/units", text, missing, error));
    EXPECT_TRUE(missing);
    EXPECT_EQ(error, "cannot read " + base + "/new/units: No such file or directory");

    // The simulator's save goes into the folder it checked at its start, and makes none.
    EXPECT_FALSE(replace_whole_file(base + "/new/units", "A1 on\n", error));
    EXPECT_EQ(error, "cannot write " + base + "/new/units: No such file or directory");

    const std::string long_text(70'000, 'x'); // more than one read's worth
    ASSERT_TRUE(replace_text_file(base + "/new/units", long_text, error)) << error;
    EXPECT_EQ(mode_of(base + "/new"), 0700u);
    EXPECT_EQ(mode_of(base + "/new/units"), 0600u);
    ASSERT_TRUE(read_text_file(base + "/new/units", text, missing, error)) << error;
    EXPECT_FALSE(missing);
    EXPECT_EQ(text, long_text);

    ASSERT_TRUE(replace_whole_file(base + "/new/units", "B2 off\n", error)) << error;
    ASSERT_TRUE(read_text_file(base + "/new/units", text, missing, error)) << error;
    EXPECT_EQ(text, "B2 off\n");
}

TEST(TextFile, AFifoIsRefusedNotWaitedOn) {
    const std::string fifo = own_folder() + "/memory";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error, text;
    bool missing = true;
    EXPECT_FALSE(read_text_file(fifo, text, missing, error)); // no writer: a blocking read hangs
    EXPECT_FALSE(missing);
    EXPECT_EQ(error, fifo + " is no regular file");
}

} // namespace
} // namespace halvo::posix
