// A file that holds a password: only its owner, the user running the program, may read or write
// it, judged on the file as opened and read.
#include "platform/posix/files/secret_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::posix {
namespace {

// The path need not exist here: the mode, the file's owner and the running user are passed in as
// plain numbers, so foreign owners can be tried without being root.
TEST(SecretFile, OnlyItsOwnerMayReadOrWriteIt) {
    struct Case {
        unsigned mode;
        const char* who; // who else may touch it; null: nobody
    };
    // Only the read and write bits of group and others decide. For 0611, 0611 & 066 is 0, so it
    // passes; for 0642 the 4 lets the group read and the 2 lets others write.
    const Case cases[] = {
        {0600, nullptr},
        {0400, nullptr},
        {0700, nullptr},
        {0611, nullptr}, // running it reveals nothing
        {0640, "its group can read it"},
        {0604, "others can read it"},
        {0644, "its group and others can read it"},
        {0620, "its group can write it"},
        {0622, "its group and others can write it"},
        {0602, "others can write it"},
        {0660, "its group can read and write it"},
        {0642, "its group can read it and others can write it"},
    };
    for (const Case& c : cases) {
        // Owner and user are both 1000, which leaves the mode as the only possible ground for
        // refusal.
        const std::string problem = SECRET_FILE_PROBLEM("/h/cp290.conf", c.mode, 1000, 1000);
        if (c.who == nullptr)
            EXPECT_EQ(problem, "") << std::oct << c.mode;
        else
            EXPECT_EQ(problem, std::string("/h/cp290.conf holds a password but ") + c.who +
                                   "; refused. Make it yours alone: chmod 600 /h/cp290.conf")
                << std::oct << c.mode;
    }
    // Mode 0600 passes in the table above, so this refusal comes from the owner alone. The advice
    // is to copy, because chmod works only for a file's owner or root.
    EXPECT_EQ(SECRET_FILE_PROBLEM("/h/cp290.conf", 0600, 0, 1000),
              "/h/cp290.conf holds a password but belongs to another user (uid 0); refused. "
              "Keep it in a file of your own: cp /h/cp290.conf FILE && chmod 600 FILE");
}

TEST(SecretFile, IsReadAndJudgedAsOpened) {
    // The process id and test name keep runs side by side out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("halvo-secret-" + std::to_string(getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    const std::string path = dir / "cp290.conf";
    const std::string link = dir / "link.conf";
    // The umask shapes the mode of a file created this way, so the checks below set theirs with
    // chmod.
    std::ofstream(path) << "mqtt_password = x\n";
    std::filesystem::create_symlink(path, link);

    ::chmod(path.c_str(), 0600);
    SecretFileRead read = READ_SECRET_FILE(path);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.text, "mqtt_password = x\n");
    EXPECT_EQ(read.problem, "");

    // Through a link the file itself is judged, named as given.
    ::chmod(path.c_str(), 0620);
    // The text comes back even with a problem found, so a caller must look at the problem before
    // using the text.
    read = READ_SECRET_FILE(link);
    EXPECT_EQ(read.text, "mqtt_password = x\n");
    EXPECT_EQ(read.problem, link +
                                " holds a password but its group can write it; refused. "
                                "Make it yours alone: chmod 600 " +
                                link);

    // Owned by another user (only root can give it away).
    if (::geteuid() == 0) {
        ::chmod(path.c_str(), 0600);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_NE(READ_SECRET_FILE(path).problem.find("belongs to another user (uid 65534)"),
                  std::string::npos);
    }

    // The error is an errno value, 0 after a successful read.
    EXPECT_EQ(READ_SECRET_FILE((dir / "none").string()).error, ENOENT);
    EXPECT_EQ(READ_SECRET_FILE(dir.string()).error, EISDIR);
    std::filesystem::remove_all(dir);
}

TEST(SecretFile, AWrittenSecretIsItsOwnersAloneWhateverTheUmaskAndWhatWasThere) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string path = dir / "cp290.page";
    std::ofstream(path) << "an older file anyone could read\n";
    ::chmod(path.c_str(), 0666);
    // With a umask of 0 nothing is masked off, so the 0600 expected below must come from the
    // writer itself. The umask belongs to the whole process and is put back before the first
    // assertion can leave the test.
    const mode_t was = ::umask(0);
    std::string error;
    const bool written = WRITE_SECRET_FILE(path, "http://127.0.0.1:8290/\nabc\n", error);
    ::umask(was);
    ASSERT_TRUE(written) << error;
    const SecretFileRead read = READ_SECRET_FILE(path, "the page's key");
    EXPECT_EQ(read.text, "http://127.0.0.1:8290/\nabc\n");
    EXPECT_EQ(read.problem, "");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits: 0100600 becomes 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    // A folder that is not there: refused, naming the file.
    const std::string nowhere = (dir / "none" / "cp290.page").string();
    EXPECT_FALSE(WRITE_SECRET_FILE(nowhere, "x", error));
    EXPECT_NE(error.find(nowhere), std::string::npos) << error;
}

} // namespace
} // namespace halvo::posix
