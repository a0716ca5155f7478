// The serial line against pseudo-terminals that the tests hold the other end of: what the line
// is set to and given back, the bytes both ways, the time limit, hang-ups and reopening, and a
// second program refused.
#include "platform/posix/process/cleanup.h"
#include "platform/posix/serial/serial_line.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvo::posix {
namespace {

// Limits short enough that a silent line costs the test almost nothing.
constexpr SerialOptions SHORT_LIMITS{50, 100};

// Bytes written on the master reach the slave's input a moment later, in the kernel's time.
template <typename Condition> bool soon(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A line as a user's terminal might have left it: 9600 baud, cooked, echoing, with parity and
// software flow control. Everything the program changes differs from it.
termios cooked_9600(const Pty& pty) {
    termios t = pty.settings();
    t.c_iflag |= IXON | IXOFF | ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | CLOCAL)) | CS7 | PARENB | CREAD;
    t.c_lflag |= ICANON | ECHO | ISIG;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(pty.master, TCSANOW, &t);
    return pty.settings();
}

void expect_same_settings(const termios& got, const termios& want) {
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_cflag, want.c_cflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(cfgetospeed(&got), cfgetospeed(&want));
}

void expect_cp290_settings(const termios& t) {
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

std::string open_error(SerialLine& line) {
    std::string error;
    EXPECT_FALSE(line.open("AUX", error));
    return error;
}

void open_ok(SerialLine& line) {
    std::string error;
    ASSERT_TRUE(line.open("AUX", error)) << error;
}

TEST(SerialLine, TakesTheCp290SettingsAndGivesTheOldOnesBackOnClose) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    const termios before = cooked_9600(pty);
    SerialLine line(pty.slave, SHORT_LIMITS);
    open_ok(line);
    expect_cp290_settings(pty.settings());
    line.close();
    expect_same_settings(pty.settings(), before);
}

TEST(SerialLine, CarriesEveryByteValueUnchangedBothWays) {
    // CR, LF, XON, XOFF, the interrupt and erase keys, NUL and 0xFF: each one a byte that some
    // setting of a tty would change or swallow.
    const Bytes awkward{0xFF, 0x00, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0x1A, 0x80, 0xFE};
    Pty pty;
    cooked_9600(pty);
    SerialLine line(pty.slave, SHORT_LIMITS);
    open_ok(line);

    for (std::uint8_t byte : awkward) line.write(byte);
    EXPECT_EQ(pty.receive(awkward.size()), awkward);

    pty.send(awkward);
    Bytes got;
    for (std::size_t i = 0; i < awkward.size(); ++i) got.push_back(line.read(AuxWait::REPLY));
    EXPECT_EQ(got, awkward);
}

TEST(SerialLine, InputWaitingTellsOfBytesWithoutTakingThem) {
    Pty pty;
    // A look at the line's input queue from outside, to know when all three bytes are in.
    const int watch = ::open(pty.slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watch, 0);
    SerialLine line(pty.slave, SHORT_LIMITS);
    open_ok(line);
    EXPECT_FALSE(line.input_waiting());

    pty.send({0x01, 0x02, 0x03});
    ASSERT_TRUE(soon([&] {
        int count = 0;
        ioctl(watch, FIONREAD, &count);
        return count == 3;
    }));
    Bytes purged;
    while (line.input_waiting()) purged.push_back(line.read(AuxWait::REPLY));
    EXPECT_EQ(purged, (Bytes{0x01, 0x02, 0x03}));
    EXPECT_FALSE(line.input_waiting());
    ::close(watch);
}

// A program that serves others while it waits on the line (the daemon) hears of their input at
// once, not at its next slice (a minute here, longer than the read's limit).
TEST(SerialLine, InputForTheServingProgramIsServedAtOnceWhileTheLineIsSilent) {
    Pty pty;
    SerialLine line(pty.slave);
    open_ok(line);
    line.on_waiting([] {}, 60'000);
    int request[2];
    ASSERT_EQ(::pipe(request), 0);
    ASSERT_EQ(::write(request[1], "r", 1), 1);
    int inputs = 0;
    line.wake_on([&](std::vector<int>& fds) { fds.push_back(request[0]); },
                 [&] {
                     ++inputs;
                     char taken = 0;
                     EXPECT_EQ(::read(request[0], &taken, 1), 1);
                     pty.send({0x42}); // the device answers meanwhile
                 });
    EXPECT_EQ(line.read(AuxWait::REPLY), 0x42);
    EXPECT_EQ(inputs, 1);
    ::close(request[0]);
    ::close(request[1]);
}

// Input that the call leaves unread wakes the wait UNREAD_WAKES times in a row, and then not
// before a slice has passed: the wait waits on the silent line alone, to its limit.
TEST(SerialLine, InputLeftUnreadWakesTheWaitABoundedNumberOfTimes) {
    Pty pty;
    SerialLine line(pty.slave, SHORT_LIMITS);
    open_ok(line);
    line.on_waiting([] {}, 60'000);
    int stuck[2];
    ASSERT_EQ(::pipe(stuck), 0);
    ASSERT_EQ(::write(stuck[1], "r", 1), 1); // never read
    int inputs = 0;
    line.wake_on([&](std::vector<int>& fds) { fds.push_back(stuck[0]); }, [&] { ++inputs; });
    EXPECT_THROW(line.read(AuxWait::REPLY), LINK_ERROR);
    EXPECT_EQ(inputs, SerialLine::UNREAD_WAKES);
    ::close(stuck[0]);
    ::close(stuck[1]);
}

TEST(SerialLine, ASilentDeviceEndsTheReadAtItsLimitAndTheLineStaysUsable) {
    Pty pty;
    SerialLine line(pty.slave, SHORT_LIMITS);
    open_ok(line);
    for (AuxWait wait : {AuxWait::REPLY, AuxWait::SELF_TEST}) {
        try {
            line.read(wait);
            ADD_FAILURE() << "a read with nothing on the line returned";
        } catch (const LINK_ERROR& fault) {
            EXPECT_NE(std::string(fault.what()).find("no answer on " + pty.slave),
                      std::string::npos)
                << fault.what();
        }
    }
    // The next command finds the line as before.
    line.write(0xFF);
    EXPECT_EQ(pty.receive(1), Bytes{0xFF});
    pty.send({0x42});
    EXPECT_EQ(line.read(AuxWait::REPLY), 0x42);
}

// The built-in simulator's pseudo-terminal means nothing to the user: reports name it as given.
TEST(SerialLine, ReportsUseTheLinesShownName) {
    Pty pty;
    SerialLine line(pty.slave, SHORT_LIMITS, "the built-in simulated CP-290");
    open_ok(line);
    try {
        line.read(AuxWait::REPLY);
        ADD_FAILURE() << "a read with nothing on the line returned";
    } catch (const LINK_ERROR& fault) {
        EXPECT_EQ(std::string(fault.what()),
                  "no answer on the built-in simulated CP-290 within 50 ms");
    }
}

// Hang-ups seen by a read and by a write; either way the next command opens the same path
// again once a device is there.
enum class SeenBy { READ, WRITE };

class SerialHangUp : public testing::TestWithParam<SeenBy> {
  protected:
    void SetUp() override {
        directory =
            std::filesystem::temp_directory_path() / ("halvo-serial-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
        link = (directory / "ttyUSB0").string();
        std::filesystem::create_symlink(first.slave, link);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    void repoint(const std::string& to) { std::filesystem::create_symlink(to, link); }

    std::filesystem::path directory;
    std::string link;
    Pty first;
    Pty second; // made before the first hangs up, so it cannot take the same /dev/pts number
};

TEST_P(SerialHangUp, IsReportedAndTheLineComesBackWithTheDevice) {
    SerialLine line(link, SHORT_LIMITS);
    open_ok(line);
    // Pulled out: the tty hangs up and its stable name goes (the /dev/pts number it had may go
    // to another program's terminal at once).
    first.hang_up();
    std::filesystem::remove(link);

    try {
        if (GetParam() == SeenBy::READ)
            line.read(AuxWait::REPLY);
        else
            for (int i = 0; i < 4096; ++i) line.write(0xFF); // a hung-up line refuses at once
        ADD_FAILURE() << "the hang-up went unnoticed";
    } catch (const LINK_ERROR& fault) {
        EXPECT_EQ(std::string(fault.what()), "the line to the CP-290 hung up (" + link + ")");
    }

    // The adapter is still out: the command is refused, with the reason.
    EXPECT_FALSE(line.input_waiting());
    try {
        line.write(0xFF);
        ADD_FAILURE() << "a write went to a line that is not there";
    } catch (const LINK_ERROR& fault) {
        EXPECT_EQ(std::string(fault.what()).rfind("cannot open " + link + ": ", 0), 0u)
            << fault.what();
    }

    // Plugged back in (under the same stable name): the next command has the line again, set
    // up as before.
    repoint(second.slave);
    EXPECT_FALSE(line.input_waiting());
    expect_cp290_settings(second.settings());
    line.write(0x04);
    EXPECT_EQ(second.receive(1), Bytes{0x04});
    second.send({0x06});
    EXPECT_EQ(line.read(AuxWait::REPLY), 0x06);
}

INSTANTIATE_TEST_SUITE_P(SeenBy, SerialHangUp, testing::Values(SeenBy::READ, SeenBy::WRITE));

TEST(SerialLine, ASecondOpenerIsRefusedUntilTheFirstCloses) {
    Pty pty;
    SerialLine first(pty.slave, SHORT_LIMITS);
    open_ok(first);
    const termios set_up = pty.settings();

    SerialLine second(pty.slave, SHORT_LIMITS);
    EXPECT_EQ(open_error(second), pty.slave + " is in use by another program");
    expect_same_settings(pty.settings(), set_up); // the refused opener touched nothing
    first.write(0x33);
    EXPECT_EQ(pty.receive(1), Bytes{0x33});

    first.close();
    open_ok(second);
}

// Runs `what` in another process as the user nobody (the kernel lets root past both the
// exclusive mode and the permissions) and returns what it reports; empty when that cannot be.
template <typename What> std::string as_nobody(What what) {
    int report[2];
    if (pipe(report) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        ::close(report[0]);
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const std::string said = what();
        (void)!::write(report[1], said.data(), said.size());
        _exit(0);
    }
    ::close(report[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return said;
}

// The kernel's exclusive mode keeps out even programs that take no lock.
TEST(SerialLine, TheKernelRefusesOtherProgramsWhileTheLineIsOpen) {
    Pty pty;
    SerialLine line(pty.slave, SHORT_LIMITS);
    open_ok(line);
    ASSERT_EQ(chmod(pty.slave.c_str(), 0666), 0);
    const std::string said = as_nobody([&] {
        const int fd = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        std::string text = fd < 0 && errno == EBUSY ? "refused" : "opened";
        SerialLine second(pty.slave, SHORT_LIMITS);
        std::string error;
        second.open("AUX", error);
        return text + "; " + error;
    });
    if (said.empty()) GTEST_SKIP() << "cannot run a program as nobody here";
    EXPECT_EQ(said, "refused; " + pty.slave + " is in use by another program");
}

TEST(SerialLine, ALineTheUserMayNotOpenPointsToTheDialoutGroup) {
    Pty pty;
    ASSERT_EQ(chmod(pty.slave.c_str(), 0), 0);
    const std::string said = as_nobody([&] {
        SerialLine line(pty.slave, SHORT_LIMITS);
        std::string error;
        line.open("AUX", error);
        return error;
    });
    if (said.empty()) GTEST_SKIP() << "cannot run a program as nobody here";
    EXPECT_EQ(said, "cannot open " + pty.slave +
                        ": Permission denied (is your user in the dialout group?)");
}

TEST(SerialLine, RefusesWhatIsNoSerialLineNamingThePath) {
    const std::string file =
        std::filesystem::temp_directory_path() / ("halvo-not-a-tty-" + std::to_string(getpid()));
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const std::string missing = "/dev/halvo-no-such-adapter";
    struct Case {
        std::string path;
        std::string error;
    };
    for (const Case& c : {Case{missing, "cannot open " + missing + ": No such file or directory"},
                          Case{file, file + " is not a serial line"}}) {
        SerialLine line(c.path, SHORT_LIMITS);
        EXPECT_EQ(open_error(line), c.error);
        EXPECT_THROW(line.write(0xFF), LINK_ERROR) << "nothing is sent on a line never opened";
    }
    std::filesystem::remove(file);
}

TEST(SerialLine, DestroyingAnOpenLineGivesTheSettingsBack) {
    Pty pty;
    const termios before = cooked_9600(pty);
    {
        SerialLine line(pty.slave, SHORT_LIMITS);
        open_ok(line);
    }
    expect_same_settings(pty.settings(), before);
}

// The ways out that no destructor sees: each fatal signal restores the line and then ends the
// process by that same signal, as a calling shell must see it.
class SerialSignal : public testing::TestWithParam<int> {};

TEST_P(SerialSignal, RestoresTheLineAndEndsWithItsCode) {
    Pty pty;
    const termios before = cooked_9600(pty);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        cleanup_install_signal_handlers();
        SerialLine line(pty.slave, SHORT_LIMITS);
        std::string error;
        if (!line.open("AUX", error)) _exit(1);
        (void)!::write(ready[1], "x", 1);
        for (;;) pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    expect_cp290_settings(pty.settings());

    kill(child, GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam());
    expect_same_settings(pty.settings(), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, SerialSignal, testing::Values(SIGINT, SIGTERM, SIGHUP));

// Holds nest: the signals stay held until the last release. A thread that blocks them for good
// (a server that waits for them) still has them blocked after a hold and its release.
TEST(Cleanup, HeldEndSignalsComeBackAtTheLastReleaseAndABlockForGoodStays) {
    std::thread([] {
        const auto blocked = [](int signal_number) {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            return sigismember(&mask, signal_number) == 1;
        };
        ASSERT_FALSE(blocked(SIGINT));
        cleanup_hold_end_signals(true);
        cleanup_hold_end_signals(true);
        cleanup_hold_end_signals(false);
        EXPECT_TRUE(blocked(SIGINT) && blocked(SIGTERM) && blocked(SIGHUP));
        cleanup_hold_end_signals(false);
        EXPECT_FALSE(blocked(SIGINT) || blocked(SIGTERM) || blocked(SIGHUP));
        block_end_signals();
        cleanup_hold_end_signals(true);
        cleanup_hold_end_signals(false);
        EXPECT_TRUE(blocked(SIGINT) && blocked(SIGTERM) && blocked(SIGHUP));
    }).join();
}

TEST(Cleanup, WritesTheResetBytesOnceAndOnlyTheLatest) {
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
    cleanup_set_reset_bytes(pipe_fds[1], "\x1b[r old");
    cleanup_set_reset_bytes(pipe_fds[1], "\x1b[r\x1b[0m\x1b[?25h");
    cleanup_run();
    cleanup_run();
    char got[64];
    const ssize_t n = ::read(pipe_fds[0], got, sizeof got);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "\x1b[r\x1b[0m\x1b[?25h");

    cleanup_set_reset_bytes(pipe_fds[1], "x");
    cleanup_set_reset_bytes(pipe_fds[1], {}); // the owner restored the terminal itself
    cleanup_run();
    EXPECT_EQ(::read(pipe_fds[0], got, sizeof got), -1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST(Cleanup, RemovesTheFilesStillRegistered) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("halvo-cleanup-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string kept = (dir / "kept").string();
    const std::string removed = (dir / "removed").string();
    for (const std::string& file : {kept, removed}) ::close(::creat(file.c_str(), 0600));
    cleanup_forget_file(cleanup_remember_file(kept));
    cleanup_remember_file(removed);
    cleanup_run();
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_FALSE(std::filesystem::exists(removed));
    std::filesystem::remove_all(dir);
}

TEST(Cleanup, RestoresWhatIsStillRegisteredAndNotWhatWasForgotten) {
    Pty kept;
    Pty forgotten;
    const termios kept_before = cooked_9600(kept);
    const termios forgotten_before = cooked_9600(forgotten);
    const int kept_fd = ::open(kept.slave.c_str(), O_RDWR | O_NOCTTY);
    const int forgotten_fd = ::open(forgotten.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(kept_fd, 0);
    ASSERT_GE(forgotten_fd, 0);
    cleanup_remember_termios(kept_fd, kept_before);
    cleanup_forget(cleanup_remember_termios(forgotten_fd, forgotten_before));
    termios raw = kept_before;
    cfmakeraw(&raw);
    tcsetattr(kept_fd, TCSANOW, &raw);
    tcsetattr(forgotten_fd, TCSANOW, &raw);
    const termios forgotten_raw = forgotten.settings();

    cleanup_run();
    expect_same_settings(kept.settings(), kept_before);
    expect_same_settings(forgotten.settings(), forgotten_raw);
    ::close(kept_fd);
    ::close(forgotten_fd);
}

} // namespace
} // namespace halvo::posix
