// The built `cp290` and `halvo` together on one simulated CP-290, as a user runs them: what the
// menu program defined is what `cp290 events` reads back, and a state file the menu program
// holds keeps `cp290 --sim` out with 75, naming the holder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace halvo::tool::test {
namespace {

namespace fs = std::filesystem;

std::string built(const std::string& name) {
    if (const char* build = std::getenv("HALVO_BUILD_DIR")) return std::string(build) + "/" + name;
    // Run by hand: the test program lives in <build>/tests/.
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / name).string();
}

// A built program running with pipes on its standard input, output and error, in an
// environment of the test's own (no user's config, state or locks).
class Program {
  public:
    Program(const std::string& name, const std::vector<std::string>& args,
            const std::string& home) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        const std::string path = built(name);
        std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                        "XDG_STATE_HOME=" + home + "/state",
                                        "XDG_RUNTIME_DIR=" + home, "PATH=/usr/bin:/bin"};
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& setting : env) envp.push_back(setting.data());
            envp.push_back(nullptr);
            execve(path.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~Program() {
        if (pid_ > 0 && code_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) ::close(fd);
    }

    pid_t pid() const { return pid_; }
    void type(const std::string& keys) { (void)!::write(in_, keys.data(), keys.size()); }
    void end_input() {
        ::close(in_);
        in_ = -1;
    }
    // Reads standard output until it shows `text`; false when the program ended first.
    bool await(const std::string& text) {
        while (out.find(text) == std::string::npos)
            if (!read_some(false)) return false;
        return true;
    }
    // Waits for the end: the exit code. A program that takes more than a minute is ended.
    int finish() {
        end_input();
        while (read_some(true)) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }

    std::string out;
    std::string err;

  private:
    // One read from either pipe; false once the pipes wanted are closed.
    bool read_some(bool both) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (fds[0].fd < 0 && (!both || fds[1].fd < 0)) return false;
        if (poll(fds, 2, 60000) <= 0) {
            ADD_FAILURE() << "the program did not answer within a minute";
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            int& fd = i == 0 ? out_ : err_;
            if (got <= 0) {
                ::close(fd);
                fd = -1;
            } else {
                (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(got));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    int code_ = -1;
};

struct Together : ::testing::Test {
    std::string home = ::testing::TempDir() + "cp290-binaries-" + std::to_string(::getpid());
    std::string state = home + "/cp290.state";
    void SetUp() override { fs::create_directories(home); }
    void TearDown() override { fs::remove_all(home); }

    std::vector<std::string> halvo_args() {
        return {"--sim-state", state, "--sim-speed", "max", "--terminal", "h19"};
    }
    std::vector<std::string> cp290_args(std::vector<std::string> command) {
        std::vector<std::string> args{"--sim", "--sim-state", state, "--sim-speed", "max"};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }
};

TEST_F(Together, EventsReadsBackWhatTheMenuProgramDefined) {
    // Selection 4: event 3, NORMAL, Sunday, 14:05, unit 4, housecode A, On; event 10, NORMAL,
    // Sunday, 7:40, unit 11, housecode C, Off; then back to the menu and out.
    Program halvo("halvo", halvo_args(), home);
    halvo.type("4\n3\n1\n1\n2\n14\n5\n4\n2\nA\n1\n"
               "10\n1\n1\n2\n7\n40\n11\n2\nC\n2\n"
               "-1\n0\n");
    ASSERT_EQ(halvo.finish(), 0) << halvo.err;

    Program cp290("cp290", cp290_args({"events", "--json"}), home);
    ASSERT_EQ(cp290.finish(), 0) << cp290.err;
    EXPECT_EQ(nlohmann::json::parse(cp290.out), nlohmann::json::parse(R"([
        {"slot":3,"mode":"normal","days":["SUN"],"hour":14,"minute":5,"housecode":"A",
         "units":[4],"function":"on"},
        {"slot":10,"mode":"normal","days":["SUN"],"hour":7,"minute":40,"housecode":"C",
         "units":[11],"function":"off"}])"));
    EXPECT_EQ(cp290.err, "");
}

TEST_F(Together, TheSimulatorIsRefusedWith75WhileTheMenuProgramHoldsItsState) {
    Program halvo("halvo", halvo_args(), home);
    // At its first menu the menu program's simulated CP-290 runs on the state file.
    ASSERT_TRUE(halvo.await("Enter Selection:  >")) << halvo.err;

    Program refused("cp290", cp290_args({"--wait", "0", "info"}), home);
    EXPECT_EQ(refused.finish(), 75);
    EXPECT_EQ(refused.err, "cp290: " + state + " is in use by PID " + std::to_string(halvo.pid()) +
                               " (halvo); gave up after 0 s (--wait)\n");
    EXPECT_EQ(refused.out, "");

    halvo.type("0\n");
    ASSERT_EQ(halvo.finish(), 0) << halvo.err;
    Program after("cp290", cp290_args({"info"}), home);
    EXPECT_EQ(after.finish(), 0) << after.err;
}

} // namespace
} // namespace halvo::tool::test
