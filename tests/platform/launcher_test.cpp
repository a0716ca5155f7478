// The `halvo` command: its options, what it says about bad ones, and where it stops when the
// device cannot be had. Most cases run the built program itself, as a user's shell would.
#include "main/launcher.h"
#include "platform/posix/serial/serial_line.h"
#include "platform/posix/sim_host/sim_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace halvo::posix {
namespace {

namespace fs = std::filesystem;

std::string program() {
    if (const char* build = std::getenv("HALVO_BUILD_DIR")) return std::string(build) + "/halvo";
    // Run by hand: the test program lives in <build>/tests/.
    return (fs::canonical("/proc/self/exe").parent_path().parent_path() / "halvo").string();
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program with `args`, `input` on its standard input, and extra environment settings;
// with `hold_input`, the input pipe stays open until the program has ended. A run that takes
// more than a minute is ended and fails the test.
Outcome run(const std::vector<std::string>& args, const std::string& input = "",
            const std::vector<std::string>& environment = {}, bool hold_input = false) {
    int in[2], out[2], err[2];
    Outcome outcome;
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return outcome;
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv;
        const std::string path = program();
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    if (!hold_input) ::close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, 60000) <= 0) {
            kill(child, SIGKILL);
            ADD_FAILURE() << "the program did not end";
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (hold_input) ::close(in[1]);
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

// A fresh state directory for the built-in simulator, removed at the end.
struct StateHome {
    fs::path path = fs::temp_directory_path() / ("halvo-launch-" + std::to_string(getpid()));
    StateHome() { fs::remove_all(path); }
    ~StateHome() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
    std::string setting() const { return "XDG_STATE_HOME=" + path.string(); }
};

TEST(Launcher, ABadCommandLineIsOneLineOfReasonThenTheUsageAndCode2) {
    const std::string usage = LAUNCH_USAGE;
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-a", "/dev/ttyUSB0"}, "unknown option '-a'"},
        {{"ttyUSB0"}, "unexpected argument 'ttyUSB0'"},
        {{"--aux"}, "option '--aux' needs a value"},
        {{"--aux="}, "option '--aux' needs a value"},
        {{"--terminal", "vt100"}, "option '--terminal' takes auto or h19, not 'vt100'"},
        {{"--printer", "|"}, "option '--printer' names no command after '|'"},
        {{"--printer=|  "}, "option '--printer' names no command after '|'"},
        {{"--sim-speed", "9600"}, "option '--sim-speed' takes 600 or max, not '9600'"},
        {{"--aux", "/dev/ttyUSB0", "--sim-state", "s"},
         "options '--sim-state' and '--sim-speed' are for the simulated CP-290, not with '--aux'"},
        {{"--sim-speed", "max", "--aux", "/dev/ttyUSB0"},
         "options '--sim-state' and '--sim-speed' are for the simulated CP-290, not with '--aux'"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.code, 2) << c.reason;
        EXPECT_EQ(o.err, "halvo: " + c.reason + "\n" + usage);
        EXPECT_EQ(o.out, "") << "nothing reaches the screen";
    }
}

// The user's own terminal as the CP-290's line would take the keyboard and the screen away.
TEST(Launcher, AuxNamingItsOwnTerminalIsABadOption) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string name = ttyname(slave);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(err[1], 2);
        const std::string path = program();
        execl(path.c_str(), path.c_str(), "--aux", name.c_str(), nullptr);
        _exit(127);
    }
    ::close(err[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_EQ(said, "halvo: option '--aux' names this program's own terminal, " + name + "\n" +
                        LAUNCH_USAGE);
    for (int fd : {master, slave, err[0]}) ::close(fd);
}

TEST(Launcher, HelpAndVersionGoToStandardOutput) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, LAUNCH_USAGE);
    EXPECT_EQ(help.err, "");
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "halvo " HALVO_VERSION "\n");
}

TEST(Launcher, OptionsTakeTheirValueEitherWayAndTheLastOneCounts) {
    std::vector<std::string> words = {
        "halvo", "--aux=/dev/ttyS0", "--printer", "out.txt",     "--terminal",
        "auto",  "--terminal=h19",   "--aux",     "/dev/ttyUSB1"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    LaunchOptions options;
    std::string error;
    ASSERT_TRUE(parse_launch_options(static_cast<int>(argv.size()), argv.data(), options, error))
        << error;
    EXPECT_EQ(options.aux, "/dev/ttyUSB1");
    EXPECT_EQ(options.printer, "out.txt");
    EXPECT_EQ(options.terminal, TerminalMode::H19);

    LaunchOptions defaults;
    char name[] = "halvo";
    char* bare[] = {name};
    ASSERT_TRUE(parse_launch_options(1, bare, defaults, error));
    EXPECT_EQ(defaults.aux, "");
    EXPECT_EQ(defaults.printer, "|lp");
    EXPECT_EQ(defaults.terminal, TerminalMode::AUTO);
}

// The title and the upload message stay; the reason, naming the device, is on standard error.
const std::string UPLOAD_MESSAGE = "\x1bY\x2b\x3a\x1bpUploading Timer Events...\x1bq";

TEST(Launcher, ADeviceThatCannotBeOpenedStopsAfterTheUploadMessage) {
    const std::string missing = "/dev/serial/by-id/usb-halvo-no-such-adapter";
    const Outcome o = run({"--aux", missing, "--terminal", "h19"}, "0\n");
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "halvo: cannot open " + missing + ": No such file or directory\n");
    ASSERT_GE(o.out.size(), UPLOAD_MESSAGE.size());
    EXPECT_EQ(o.out.substr(o.out.size() - UPLOAD_MESSAGE.size()), UPLOAD_MESSAGE);
    EXPECT_EQ(o.out.rfind("\x1b"
                          "E",
                          0),
              0u)
        << "the title screen begins with a clear";
}

TEST(Launcher, ALineInUseIsRefusedAndNothingIsSentOnIt) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    SerialLine other(slave); // another program's hold on the line
    std::string error;
    ASSERT_TRUE(other.open("AUX", error)) << error;

    const Outcome o = run({"--aux", slave, "--terminal", "h19"}, "0\n");
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "halvo: " + slave + " is in use by another program\n");
    EXPECT_EQ(o.out.substr(o.out.size() - UPLOAD_MESSAGE.size()), UPLOAD_MESSAGE);
    char sent[16];
    EXPECT_EQ(::read(master, sent, sizeof sent), -1) << "a byte went out on the line";
    EXPECT_EQ(errno, EAGAIN);
    other.close();
    ::close(master);
}

// A signal while the program waits on the device: the line gets its settings back and the
// code tells which signal it was.
TEST(Launcher, TerminatedMidCommandItGivesTheLineBack) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    termios before{};
    tcgetattr(master, &before);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        const std::string path = program();
        execl(path.c_str(), path.c_str(), "--aux", slave.c_str(), "--terminal", "h19", nullptr);
        _exit(127);
    }
    // The upload's frame on the line: the program is in its read now.
    std::string frame;
    while (frame.size() < 17) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 5000) <= 0) break;
        char buffer[32];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        frame.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(frame, std::string(16, '\xFF') + '\x05');
    termios during{};
    tcgetattr(master, &during);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B600));

    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    termios after{};
    tcgetattr(master, &after);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    ::close(master);
}

// The end-of-input mark ends the input where it stands, also with the pipe still open: the
// orderly stop of a closed pipe.
TEST(Launcher, TheEndOfInputMarkStopsAPipeThatStaysOpen) {
    for (const std::string input : {"\x1a", "1\x1a"}) {
        StateHome home;
        const Outcome o =
            run({"--terminal", "h19", "--sim-speed", "max"}, input, {home.setting()}, true);
        EXPECT_EQ(o.code, 1) << o.err;
        EXPECT_EQ(o.err, "halvo: the keyboard input ended\n");
        EXPECT_NE(o.out.find("Enter Selection:  >"), std::string::npos);
    }
}

// The simulator's memory place is tried at the start, and one program holds it at a time.
TEST(Launcher, AnUnusableOrTakenStateFileStopsAtTheStart) {
    StateHome home;
    fs::create_directories(home.path);
    const std::string state = (home.path / "cp290.state").string();
    if (getuid() != 0) {
        fs::permissions(home.path, fs::perms::owner_read | fs::perms::owner_exec);
        const Outcome o = run({"--terminal", "h19", "--sim-state", state}, "0\n");
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.err, "halvo: cannot start the simulated CP-290: cannot keep the memory in " +
                             state + ": Permission denied\n");
        EXPECT_EQ(o.out, "");
        fs::permissions(home.path, fs::perms::owner_all);
    }
    // A named place is not made.
    const std::string nowhere = (home.path / "missing" / "cp290.state").string();
    Outcome o = run({"--terminal", "h19", "--sim-state", nowhere}, "0\n");
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "halvo: cannot start the simulated CP-290: cannot keep the memory in " +
                         nowhere + ": No such file or directory\n");
    EXPECT_FALSE(fs::exists(home.path / "missing"));

    posix::SimHost holder;
    posix::SimHostOptions options;
    options.state_file = state;
    std::string error;
    ASSERT_TRUE(holder.start(options, error)) << error;
    o = run({"--terminal", "h19", "--sim-state", state}, "0\n");
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "halvo: cannot start the simulated CP-290: " + state +
                         " is in use by another program\n");
    holder.stop();
    o = run({"--terminal", "h19", "--sim-state", state, "--sim-speed", "max"}, "0\n");
    EXPECT_EQ(o.code, 0) << o.err;
}

// The run `make run` gives on a fresh machine, with standard input and output as pipes: the
// built-in simulator at 600 baud (an empty device answers its upload in about two seconds),
// its memory in the user's state directory, made private.
TEST(Launcher, WithoutAuxTheBuiltInSimulatorAnswersAndKeepsItsMemoryInTheStateDirectory) {
    StateHome home;
    const fs::path& state_home = home.path;
    const Outcome o = run({"--terminal", "h19", "--sim-speed", "max"}, "0\n", {home.setting()});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // A device fresh from the box has no data yet.
    EXPECT_NE(o.out.find("*** STATUS: 0, - Interface contains no data! ***"), std::string::npos);
    EXPECT_NE(o.out.find("Enter Selection:  >"), std::string::npos);
    EXPECT_EQ(o.out.substr(o.out.size() - 2), "\x1b"
                                              "E");
    EXPECT_TRUE(fs::exists(state_home / "halvo" / "cp290.state"));
    struct stat info {};
    ASSERT_EQ(stat((state_home / "halvo").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    fs::remove_all(state_home);
}

} // namespace
} // namespace halvo::posix
