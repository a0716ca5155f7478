// The suites' main: every test runs in folders of its own, made before it starts and removed
// after it ends, and named in the environment every HALVO program reads, so no two tests (run
// in one process or by ctest side by side) and no program outside the suite share a lock, a
// socket, a state file or a config file:
//
//   XDG_RUNTIME_DIR  <root>/run     the daemon's socket, and the line locks without the next
//   HALVO_LOCK_DIR   <root>/lock    the line locks
//   XDG_STATE_HOME   <root>/state   the simulator's memory, the daemon's states
//   XDG_CONFIG_HOME  <root>/config  cp290.conf
//   TMUX_TMPDIR      <root>/run     a tmux server's socket
//   HALVO_SYSTEM_RUNTIME_DIR  <root>/system  (never made) no system service's socket is found
//   TMPDIR           <root>/tmp     every scratch folder a test makes (temp_directory_path())
//
// <root> is a fresh folder under the suite's own $TMPDIR (else /tmp); between tests TMPDIR is
// the suite's again. A test that wants other settings sets them itself; the next test starts
// from these again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace {

class OwnFolders : public testing::EmptyTestEventListener {
  public:
    OwnFolders() {
        const char* tmp = std::getenv("TMPDIR");
        if (tmp != nullptr) suite_tmpdir_ = tmp;
    }

  private:
    void OnTestStart(const testing::TestInfo&) override {
        std::string name =
            (suite_tmpdir_.starts_with('/') ? suite_tmpdir_ : "/tmp") + "/halvo-test-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a folder for the test: " + name);
        root_ = name;
        set("XDG_RUNTIME_DIR", "run", 0700);
        set("HALVO_LOCK_DIR", "lock", 0700);
        set("XDG_STATE_HOME", "state", 0700);
        set("XDG_CONFIG_HOME", "config", 0700);
        set("TMPDIR", "tmp", 0700);
        ::setenv("TMUX_TMPDIR", (root_ / "run").c_str(), 1);
        ::setenv("HALVO_SYSTEM_RUNTIME_DIR", (root_ / "system").c_str(), 1);
        for (const char* unit : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM",
                                 "RUNTIME_DIRECTORY", "STATE_DIRECTORY", "CONFIGURATION_DIRECTORY"})
            ::unsetenv(unit); // a suite run from a service sees none of its settings
    }
    void OnTestEnd(const testing::TestInfo&) override {
        // What a suite makes outside its tests (a broker for all of them) stays where it was.
        if (suite_tmpdir_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", suite_tmpdir_.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    void set(const char* variable, const char* folder, mode_t mode) {
        const std::filesystem::path path = root_ / folder;
        ::mkdir(path.c_str(), mode);
        ::setenv(variable, path.c_str(), 1);
    }

    std::filesystem::path root_;
    std::string suite_tmpdir_;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new OwnFolders);
    return RUN_ALL_TESTS();
}
