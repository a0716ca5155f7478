// Whole program runs over the real serial code: the simulated CP-290 served on a pty, as with
// `halvo` and no --aux, and a pty whose far end says nothing.
#include "platform/posix/serial/serial_line.h"
#include "platform/posix/sim_host/sim_host.h"
#include "shell/halvo.h"
#include "shell/screens.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace halvo::posix {
namespace {

using test::Bytes;
using test::FakeConsole;
using test::FakeErrors;
using test::FakePause;
using test::FakePrinter;
using test::framed;
using test::MemoryFiles;
using test::ScriptedKeyboard;

// Types scripted lines; before the line of a given number (counted from 0) something happens
// in the world, as while the user reads the screen.
struct KeyboardWithEvents : Keyboard {
    explicit KeyboardWithEvents(ScriptedKeyboard& keys) : keys(keys) {}
    ScriptedKeyboard& keys;
    std::map<int, std::function<void()>> before;
    int read = 0;
    bool read_line(std::string& line) override {
        auto event = before.find(read++);
        if (event != before.end()) event->second();
        return keys.read_line(line);
    }
};

// A CP-290 played by the test on a pty's master side, from a script: each command frame the
// program writes (sixteen 0xFF, the command byte, its payload) takes the next reply, or none,
// as a device switched off would. Every frame is kept, exactly as it came.
class ScriptedPtyDevice {
  public:
    explicit ScriptedPtyDevice(std::deque<std::optional<Bytes>> replies)
        : replies_(std::move(replies)) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = ptsname(master_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPtyDevice() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
    }
    const std::string& slave() const { return slave_; }
    std::vector<Bytes> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

  private:
    static std::size_t payload_of(std::uint8_t command) {
        switch (command) {
        case 0: return 1;
        case 1: return 5;
        case 2: return 4;
        case 3: return 11;
        default: return 0;
        }
    }
    void serve() {
        Bytes frame;
        std::size_t ff_run = 0;
        std::size_t needed = 0;
        while (!done_) {
            pollfd ready{master_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            std::uint8_t byte = 0;
            if (::read(master_, &byte, 1) != 1) continue;
            frame.push_back(byte);
            if (needed == 0) {
                if (byte == 0xFF) {
                    ++ff_run;
                    continue;
                }
                if (ff_run < 16) { // not a frame: noise
                    frame.clear();
                    ff_run = 0;
                    continue;
                }
                needed = payload_of(byte) + 1;
            }
            if (--needed > 0) continue;
            std::optional<Bytes> reply;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(frame);
                if (!replies_.empty()) {
                    reply = replies_.front();
                    replies_.pop_front();
                }
            }
            if (reply) (void)!::write(master_, reply->data(), reply->size());
            frame.clear();
            ff_run = 0;
        }
    }

    int master_ = -1;
    std::string slave_;
    std::deque<std::optional<Bytes>> replies_;
    std::vector<Bytes> frames_;
    std::mutex mutex_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct PtySession : testing::Test {
    std::filesystem::path directory;
    std::string state;
    std::string link;
    FakeConsole console;
    FakeErrors errors;
    ScriptedKeyboard keys{console};
    KeyboardWithEvents keyboard{keys};
    FakePause pause;
    FakePrinter printer;
    MemoryFiles files;

    void SetUp() override {
        directory =
            std::filesystem::temp_directory_path() / ("halvo-session-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
        state = (directory / "cp290.state").string();
        link = (directory / "ttyCP290").string();
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    void start(SimHost& sim) {
        SimHostOptions options;
        options.state_file = state;
        options.link_path = link;
        options.paced = false;
        options.self_test_delay_ms = 10;
        std::string error;
        ASSERT_TRUE(sim.start(options, error)) << error;
    }
    int run(SerialLine& line) {
        Ports ports;
        ports.console = &console;
        ports.errors = &errors;
        ports.keyboard = &keyboard;
        ports.aux = &line;
        ports.printer = &printer;
        ports.files = &files;
        ports.pause = &pause;
        Context ctx = MAKE_CONTEXT(ports);
        return HALVO(ctx);
    }
    // The screen as it stood before the program's last step cleared it.
    H19Screen last_screen() const {
        H19Screen screen;
        const std::size_t last_clear = console.bytes.rfind("\x1b"
                                                           "E");
        screen.feed(std::string_view(console.bytes).substr(0, last_clear));
        return screen;
    }
    static std::string status_row(const H19Screen& screen) {
        for (int row = 1; row <= 24; ++row)
            if (screen.row_text(row).rfind("Day & Time:", 0) == 0) return screen.row_text(row);
        return "no status row";
    }
};

termios settings_of(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

TEST_F(PtySession, SurvivesAPulledAdapterAndGivesTheLineBackAsItFoundIt) {
    SimHost first;
    start(first);
    SimHost second;
    int watch = -1; // the second device's line, seen from outside
    termios found{};

    keys.type({"2", "1", "C", ""});       // base housecode C, RETURN
    keys.type({"1", "1", "7", "5"});      // set the clock while the adapter is out...
    keys.type({""});                      // ...read the report
    keys.type({"1", "1", "7", "5", "0"}); // and again once it is back; then leave
    keyboard.before[4] = [&] { first.stop(); };
    keyboard.before[9] = [&] {
        start(second);
        watch = ::open(second.device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // As a user's stty might have left it, so that the give-back shows.
        termios t = settings_of(watch);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        t.c_lflag |= ICANON | ECHO;
        tcsetattr(watch, TCSANOW, &t);
        found = settings_of(watch);
    };

    termios during{};
    keyboard.before[13] = [&] { during = settings_of(watch); };

    SerialLine line(link);
    EXPECT_EQ(run(line), EXIT_NORMAL);
    EXPECT_EQ(errors.text, "");
    EXPECT_NE(console.bytes.find(NOT_RESPONDING), std::string::npos);
    EXPECT_EQ(status_row(last_screen()),
              "Day & Time: MON  7:05            Base Housecode: C             0 Active Events");

    // The status is the second device's: the same memory under the same name keeps the
    // housecode set before the adapter was pulled. Its line was the program's at 600 baud and is
    // as it was found now.
    ASSERT_GE(watch, 0);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B600));
    EXPECT_NE(cfgetospeed(&found), static_cast<speed_t>(B600));
    const termios after = settings_of(watch);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
    ::close(watch);
}

TEST_F(PtySession, ADeviceThatFallsSilentIsReportedAtTheLimitAndTheMenuComesBack) {
    const Bytes status = test::status_reply(5, 7, 0x01, 0x60);
    ScriptedPtyDevice device({test::upload_reply({}), status, std::nullopt, status});
    ASSERT_FALSE(device.slave().empty());
    keys.type({"1", "1", "7", "5", "", "0"}); // set the clock; RETURN after the report; leave

    SerialLine line(device.slave(), SerialOptions{500, 1000});
    EXPECT_EQ(run(line), EXIT_NORMAL);
    EXPECT_EQ(device.frames(), (std::vector<Bytes>{framed({5}), framed({4}),
                                                   framed({2, 5, 7, 0x01, 13}), framed({4})}));
    const std::size_t report = console.bytes.find(NOT_RESPONDING);
    ASSERT_NE(report, std::string::npos);
    EXPECT_GT(report, console.bytes.find("Enter Minutes (0-59):  >"));
    EXPECT_EQ(status_row(last_screen()),
              "Day & Time: MON  7:05            Base Housecode: A             0 Active Events")
        << "the menu after the report has the device's status again";
    EXPECT_EQ(errors.text, "");
}

TEST_F(PtySession, ADeviceThatKeepsSilentAtStartUpStopsTheProgramNamingTheLine) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);

    SerialLine line(slave, SerialOptions{50, 100});
    EXPECT_EQ(run(line), EXIT_STOPPED);
    EXPECT_EQ(errors.text,
              "halvo: the CP-290 does not answer: no answer on " + slave + " within 50 ms\n");
    std::uint8_t sent[64];
    EXPECT_EQ(::read(master, sent, sizeof sent), 17) << "the upload command's frame, once";
    ::close(master);
}

} // namespace
} // namespace halvo::posix
