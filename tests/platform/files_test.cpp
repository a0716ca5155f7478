// Event files on the real file system: a save replaces a file only when it is whole, keeps its
// permissions and its symbolic link, and a restore opens nothing but a regular file.
#include "platform/posix/files/event_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace halvo::posix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Two slot records as a save writes them: slot 0 defined, slot 1 vacant.
const Bytes SAVED{0x08, 0x00, 0x7F, 0x00, 0x17, 0x00, 0x3B, 0x00, 0xFF,
                  0x00, 0xFF, 0x00, 0x60, 0x00, 0x02, 0x00, 0xFF, 0x00};

struct FilesTest : testing::Test {
    fs::path directory;
    DiskFiles files;

    void SetUp() override {
        directory = fs::temp_directory_path() / ("halvo-files-" + std::to_string(getpid()));
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    std::string path(const std::string& name) const { return (directory / name).string(); }
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
    // What is in the directory: a save leaves no stray file behind.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(directory))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    bool save(const std::string& name, const Bytes& bytes, std::string& error) {
        auto out = files.create(name, error);
        return out && out->write(bytes.data(), bytes.size()) && out->commit(error);
    }
    static mode_t mode_of(const std::string& file) {
        struct stat info {};
        stat(file.c_str(), &info);
        return info.st_mode & 07777;
    }
};

TEST_F(FilesTest, ASaveWritesTheBytesAndTheRestoreReadsThemBack) {
    const std::string name = path("EVENTS.X10");
    std::string error;
    ASSERT_TRUE(save(name, SAVED, error)) << error;
    EXPECT_EQ(contents(name), text(SAVED));
    EXPECT_EQ(names(), std::vector<std::string>{"EVENTS.X10"});

    auto in = files.open(name, error);
    ASSERT_NE(in, nullptr) << error;
    Bytes got(64);
    ASSERT_EQ(in->read(got.data(), got.size(), error), static_cast<long>(SAVED.size()));
    got.resize(SAVED.size());
    EXPECT_EQ(got, SAVED);
    EXPECT_EQ(in->read(got.data(), got.size(), error), 0);
}

TEST_F(FilesTest, ReplacingKeepsTheOldFilesPermissionsAndANewFileGetsTheUmasks) {
    const std::string old_file = path("OLD.X10");
    std::ofstream(old_file) << "old";
    chmod(old_file.c_str(), 0640);
    const mode_t umask_before = umask(027);
    std::string error;
    EXPECT_TRUE(save(old_file, SAVED, error)) << error;
    EXPECT_TRUE(save(path("NEW.X10"), SAVED, error)) << error;
    umask(umask_before);
    EXPECT_EQ(mode_of(old_file), 0640u);
    EXPECT_EQ(mode_of(path("NEW.X10")), 0640u);
    EXPECT_EQ(contents(old_file), text(SAVED));
}

TEST_F(FilesTest, ASaveThroughASymbolicLinkReplacesTheFileItNamesAndKeepsTheLink) {
    fs::create_directories(directory / "real");
    std::ofstream(path("real/HOUSE.X10")) << "old";
    fs::create_symlink("real/HOUSE.X10", directory / "HOUSE.X10");
    fs::create_symlink("real/NEW.X10", directory / "DANGLING.X10");
    std::string error;
    ASSERT_TRUE(save(path("HOUSE.X10"), SAVED, error)) << error;
    ASSERT_TRUE(save(path("DANGLING.X10"), SAVED, error)) << error;
    EXPECT_TRUE(fs::is_symlink(directory / "HOUSE.X10"));
    EXPECT_TRUE(fs::is_symlink(directory / "DANGLING.X10"));
    EXPECT_EQ(contents(path("real/HOUSE.X10")), text(SAVED));
    EXPECT_EQ(contents(path("real/NEW.X10")), text(SAVED));
    EXPECT_EQ(names(), (std::vector<std::string>{"DANGLING.X10", "HOUSE.X10", "real"}));
}

// A write that fails (the file-size limit stands in for a full disk, and binds root too) or a
// save abandoned before its commit leaves the old file whole and nothing else behind.
TEST_F(FilesTest, AFailedOrAbandonedSaveKeepsTheOldFile) {
    const std::string name = path("KEEP.X10");
    std::ofstream(name) << "the old events";
    std::string error;
    {
        auto out = files.create(name, error);
        ASSERT_NE(out, nullptr) << error;
        out->write(SAVED.data(), SAVED.size());
    }
    EXPECT_EQ(contents(name), "the old events");

    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 8;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    auto out = files.create(name, error);
    const bool written = out && out->write(SAVED.data(), SAVED.size());
    const bool committed = out && out->commit(error);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(written);
    EXPECT_FALSE(committed);
    EXPECT_EQ(error, "cannot write " + name + ": File too large");
    out.reset();
    EXPECT_EQ(contents(name), "the old events");
    EXPECT_EQ(names(), std::vector<std::string>{"KEEP.X10"});
}

// Where no file can be made beside the target (here: the extra characters of a temporary name
// would pass the file system's limit on a name), the target is written in place; the old
// contents stay until the commit, and a file the save made is removed when it is abandoned.
TEST_F(FilesTest, WithNoRoomBesideItTheTargetIsWrittenInPlaceAtTheCommit) {
    const std::string name = path(std::string(250, 'L') + ".X10");
    std::ofstream(name) << "a longer file than the new one will be, to be cut";
    std::string error;
    {
        auto out = files.create(name, error);
        ASSERT_NE(out, nullptr) << error;
        ASSERT_TRUE(out->write(SAVED.data(), SAVED.size()));
        EXPECT_EQ(contents(name), "a longer file than the new one will be, to be cut");
        ASSERT_TRUE(out->commit(error)) << error;
    }
    EXPECT_EQ(contents(name), text(SAVED));

    const std::string fresh = path(std::string(250, 'N') + ".X10");
    { auto abandoned = files.create(fresh, error); }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(FilesTest, OnlyARegularFileIsOpenedOrReplaced) {
    const std::string fifo = path("PIPE.X10");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(directory / "DIR.X10");
    const std::string missing = path("MISSING.X10");
    struct Case {
        std::string name;
        std::string error;
    };
    for (const Case& c :
         {Case{fifo, fifo + " is not a regular file"},
          Case{"/dev/zero", "/dev/zero is not a regular file"},
          Case{missing, "cannot open " + missing + ": No such file or directory"}}) {
        std::string error;
        EXPECT_EQ(files.open(c.name, error), nullptr) << c.name;
        EXPECT_EQ(error, c.error);
    }
    for (const std::string& name : {fifo, path("DIR.X10")}) {
        std::string error;
        EXPECT_EQ(files.create(name, error), nullptr) << name;
        EXPECT_EQ(error, name + " is not a regular file");
    }
    std::string error;
    const std::string nowhere = path("no-such-dir/EVENTS.X10");
    EXPECT_EQ(files.create(nowhere, error), nullptr);
    EXPECT_EQ(error, "cannot create " + nowhere + ": No such file or directory");
}

// The rename would go around the file's own permission: a write-protected file is refused as
// an open for writing refuses it, and stays as it was.
TEST_F(FilesTest, AWriteProtectedFileIsRefusedAndKept) {
    const std::string name = path("KEEP.X10");
    std::string error;
    ASSERT_TRUE(save(name, SAVED, error)) << error;
    chmod(name.c_str(), 0444);
    const std::string refused = "cannot create " + name + ": Permission denied";
    if (getuid() == 0) {
        // Root may write any file: the create is tried by a child that is user nobody.
        constexpr uid_t NOBODY = 65534;
        ASSERT_EQ(chown(directory.c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(chown(name.c_str(), NOBODY, NOBODY), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(3);
            std::string why;
            if (files.create(name, why) != nullptr) _exit(1);
            _exit(why == refused ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "1: created, 2: another message, 3: not nobody; status " << status;
    } else {
        EXPECT_EQ(files.create(name, error), nullptr);
        EXPECT_EQ(error, refused);
    }
    EXPECT_EQ(contents(name), text(SAVED));
    EXPECT_EQ(names(), std::vector<std::string>{"KEEP.X10"});
}

TEST_F(FilesTest, ANameWithANulByteReachesNoFile) {
    ASSERT_TRUE(std::ofstream(path("EVENTS")).good());
    const std::string name = path("EVENTS") + std::string(1, '\0') + "X.X10";
    std::string error;
    EXPECT_EQ(files.open(name, error), nullptr);
    EXPECT_EQ(error, "a file name cannot hold a NUL byte");
    error.clear();
    EXPECT_EQ(files.create(name, error), nullptr);
    EXPECT_EQ(error, "a file name cannot hold a NUL byte");
    EXPECT_EQ(contents(path("EVENTS")), "") << "the file the name stops at is left alone";
}

} // namespace
} // namespace halvo::posix
