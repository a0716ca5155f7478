// cp290 through the real serial code on a pseudo-terminal against the simulated CP-290: a
// command's frame, a line another program holds (wait, then 75), and the monitor across a
// pulled and replugged adapter.
#include "tool/tool_fixture.h"

#include "platform/posix/process/cleanup.h"
#include "platform/posix/serial/line_lock.h"
#include "protocol/event_file_bytes.h"
#include "protocol/replies.h"
#include "support/cp290_pty.h"
#include "tool/cli/posix_host.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvo::tool::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The real host, with its clock and stop request under the test's hand.
struct TestHost : PosixHost {
    using PosixHost::PosixHost;
    std::function<bool(int)> stop; // given the call's number, from 1
    int calls = 0;
    LocalTime now() override { return {2026, 12, 22, TUE, 16, 34, 53}; }
    // With no stop function set this is false and the calls are not counted, so a command runs to
    // its own end.
    bool stop_requested() override { return stop && stop(++calls); }
};

struct SerialFixture : ::testing::Test {
    // Named after the process, so runs side by side do not share a directory. It also holds the
    // locks, which is how a lock taken by a test gets in the way of the command.
    std::string dir = ::testing::TempDir() + "cp290-serial-" + std::to_string(::getpid());
    std::string link = dir + "/line";
    halvo::test::FakePause pause;
    halvo::test::Cp290OnPty pty;

    void SetUp() override {
        std::filesystem::create_directories(dir);
        std::string error;
        ASSERT_TRUE(pty.start(link, error)) << error;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    PosixHostOptions options() {
        PosixHostOptions o;
        o.pause = &pause;
        o.serial = {500, 1000};
        o.lock_dir = dir;
        return o;
    }
    Outcome run(Host& host, std::vector<std::string> args) {
        args.insert(args.begin(), {"--device", link});
        return RUN(host, args);
    }
};

TEST_F(SerialFixture, ADirectCommandCrossesTheRealLineAsItsFrame) {
    TestHost host(options());
    const Outcome out = run(host, {"dim", "A5", "B2", "9"});
    EXPECT_EQ(out.code, 0) << out.err;
    // Sixteen 0xFF bytes go before each frame, and its last byte is the low byte of the sum of the
    // four before it: 0x95 + 0x60 + 0x00 + 0x08 = 0xFD, and 0x95 + 0xE0 + 0x00 + 0x40 = 0x1B5,
    // sent as 0xB5. On the wire unit 1 is the top bit of its byte, unlike in UnitSet: unit 5 is
    // 0x80 >> 4 = 0x08.
    Bytes expected;
    for (const Bytes& frame :
         {Bytes{0x01, 0x95, 0x60, 0x00, 0x08, 0xFD}, Bytes{0x01, 0x95, 0xE0, 0x00, 0x40, 0xB5}}) {
        for (int i = 0; i < 16; ++i) expected.push_back(0xFF);
        for (std::uint8_t b : frame) expected.push_back(b);
    }
    EXPECT_EQ(pty.received(), expected);
}

TEST_F(SerialFixture, ABusyLineIsWaitedForThenGivesUpWith75NamingTheHolder) {
    posix::LineLock held;
    std::string holder;
    bool busy = false;
    // The lock is held by this same process, so the PID in the message is the test's own, and
    // halvo is the name given here.
    ASSERT_TRUE(held.take(link, "halvo", dir, holder, busy));

    TestHost host(options());
    const Outcome out = run(host, {"--wait", "1", "on", "A1"});
    EXPECT_EQ(out.code, 75);
    EXPECT_NE(out.err.find("in use by PID " + std::to_string(::getpid()) + " (halvo)"),
              std::string::npos)
        << out.err;
    // Four pauses of 0.25 s make up the 1 s given with --wait.
    EXPECT_EQ(pause.waits, std::vector<double>(4, 0.25));
    EXPECT_TRUE(pty.received().empty());

    // Given up by the holder during the wait: the command goes through.
    pause.waits.clear();
    // Runs inside the pause. The lock is released during the first one, so the next try gets it
    // and a single wait is recorded.
    pause.during = [&] { held.release(); };
    TestHost patient(options());
    const Outcome later = run(patient, {"on", "A1"});
    EXPECT_EQ(later.code, 0) << later.err;
    EXPECT_EQ(pause.waits.size(), 1u);
}

TEST_F(SerialFixture, ASimulatorStateHeldElsewhereIsWaitedForThenGivesUpWith75) {
    const std::string state = dir + "/cp290.state";
    posix::SimHost held;
    std::string error;
    posix::SimHostOptions held_options;
    held_options.state_file = state;
    held_options.paced = false;
    ASSERT_TRUE(held.start(held_options, error)) << error;

    const std::vector<std::string> args = {"--sim", "--sim-state", state, "--sim-speed",
                                           "max",   "--wait",      "1",   "info"};
    TestHost host(options());
    const Outcome out = RUN(host, args);
    EXPECT_EQ(out.code, 75);
    EXPECT_EQ(out.err, "cp290: " + state + " is in use by PID " + std::to_string(::getpid()) +
                           " (" + program_invocation_short_name +
                           "); gave up after 1 s (--wait)\n");
    EXPECT_EQ(pause.waits, std::vector<double>(4, 0.25));

    // Given up by the holder during the wait: the command goes through on the same memory.
    pause.waits.clear();
    pause.during = [&] { held.stop(); };
    TestHost patient(options());
    const Outcome later = RUN(patient, args);
    EXPECT_EQ(later.code, 0) << later.err;
    EXPECT_EQ(pause.waits.size(), 1u);
}

TEST_F(SerialFixture, AConfigFileWithAPasswordMustBeTheOwnersAlone) {
    const std::string config = dir + "/cp290.conf";
    for (const char* key : {"mqtt_password", "http_password"}) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the command reads it. The device comes from this file, hence no --device.
        std::ofstream(config) << "device = " << link << "\n" << key << " = s3cret\n";
        TestHost host(options());
        const std::vector<std::string> args = {"--config", config, "on", "A1"};

        // Each mode adds a single right to the owner's 0600, so the message has one cause to name:
        // 0040 for group read, 0020 for group write, 0002 for others' write.
        for (const auto& [mode, who] :
             {std::pair{0640, "its group can read it"}, std::pair{0620, "its group can write it"},
              std::pair{0602, "others can write it"}}) {
            ::chmod(config.c_str(), mode);
            // The simulated line keeps what earlier passes sent, so what counts is growth, not
            // emptiness.
            const std::size_t before = pty.received().size();
            const Outcome refused = RUN(host, args);
            EXPECT_EQ(refused.code, 2) << key;
            EXPECT_EQ(refused.err, "cp290: " + config + " holds a password but " + who +
                                       "; refused. Make it yours alone: chmod 600 " + config +
                                       "\n");
            EXPECT_EQ(pty.received().size(), before) << key;
            EXPECT_EQ(refused.err.find("s3cret"), std::string::npos);
        }
        const std::size_t before = pty.received().size();

        ::chmod(config.c_str(), 0600);
        const Outcome accepted = RUN(host, args);
        EXPECT_EQ(accepted.code, 0) << accepted.err;
        EXPECT_GT(pty.received().size(), before) << key;
    }
}

TEST_F(SerialFixture, TheMonitorReportsAPulledAdapterAndGoesOnWhenItIsBack) {
    const auto on = ENCODE_REPORT(1, 0x60, FUNCTION_ON, UnitSet{0x0001}, 0x60);
    const auto off = ENCODE_REPORT(1, 0x60, FUNCTION_OFF, UnitSet{0x0001}, 0x60);
    halvo::test::Cp290OnPty replugged;
    // The adapter comes back in the second pause, so the first attempt to reopen fails and the
    // second succeeds on the same link path.
    pause.during = [&] {
        std::string error;
        if (pause.waits.size() == 2) {
            ASSERT_TRUE(replugged.start(link, error)) << error;
        }
    };
    TestHost host(options());
    // The monitor's own polls drive the scene, so the steps need no timers: poll 1 sends the on
    // report, 2 hangs up, 5 sends the off report through the new line, 6 stops. A change in how
    // often the monitor asks for a stop moves these numbers.
    host.stop = [&](int call) {
        if (call == 1) pty.inject(Bytes(on.begin(), on.end()));
        if (call == 2) pty.hang_up();
        // Calls 3 and 4 come before the two attempts to reopen; the second finds it back.
        if (call == 5) replugged.inject(Bytes(off.begin(), off.end()));
        return call == 6;
    };
    const Outcome out = run(host, {"monitor"});
    EXPECT_EQ(out.code, 0) << out.err;
    EXPECT_EQ(out.out, "2026-12-22 16:34:53 A1 on\n2026-12-22 16:34:53 A1 off\n");
    EXPECT_NE(out.err.find("hung up"), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("the line is back"), std::string::npos) << out.err;
}

// Ctrl-C while the erase of a restore has the interface on the other base housecode (sent the
// moment the interface has taken the first change, before its answer): the signal waits for the
// way back, then ends the process as ever, by that signal.
TEST(SerialRestore, AStopSignalDuringTheEraseWaitsForTheBaseHousecodeToComeBack) {
    // Not a SerialFixture test, as that one starts its device in SetUp, before the fork could take
    // place.
    const std::string dir = ::testing::TempDir() + "cp290-restore-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string link = dir + "/line";
    const std::string file = dir + "/a.X10";
    EventTable table = VACANT_TABLE();
    table[0] = {8, 0x7F, 7, 0, 0x80, 0, 0x60, 0x02};
    table[9] = {8, 0x1F, 22, 30, 0x40, 0, 0x70, 0x03};
    const auto bytes = ENCODE_EVENT_FILE(table);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));

    // The program runs in a child of its own, forked before the device's thread starts.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        // With its own write end closed, the child reads end of file if the parent ends without
        // writing, and exits with 99. _exit keeps it from running the test program's teardown and
        // exit handlers.
        if (::read(go[0], &byte, 1) != 1) ::_exit(99);
        ::alarm(60); // a safety net only: a child that hangs must not hang the suite
        // Must be in place before the command starts, or SIGINT would end the child at once with
        // the housecode still changed.
        posix::cleanup_install_signal_handlers();
        halvo::test::FakePause pause;
        PosixHostOptions o;
        o.pause = &pause;
        o.serial = {500, 1000};
        o.lock_dir = dir;
        TestHost host(o);
        ::_exit(RUN(host, {"--device", link, "restore", file}).code);
    }
    ::close(go[0]);
    {
        halvo::test::Cp290OnPty pty;
        std::string error;
        ASSERT_TRUE(pty.start(link, error)) << error;
        pty.with_device([](sim::Cp290& device) {
            sim::DeviceMemory memory = device.memory();
            memory.has_data = true;
            // Gives the erase something to remove; without it the check for vacant events at the
            // end would hold even if nothing was erased.
            memory.events[3] = {8, 0x7F, 6, 0, 0x80, 0, 0x60, 0x02};
            device.load(memory);
        });
        // Has to be set before the byte below lets the child go, or the first change could slip
        // past.
        pty.act_at(COMMAND_BYTE(halvo::Command::SET_BASE_HOUSECODE), 1, 0,
                   [child] { ::kill(child, SIGINT); });
        ASSERT_EQ(::write(go[1], "x", 1), 1);
        ::close(go[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        // A child that hung and was ended by the alarm also counts as signaled; the number tells
        // SIGINT from SIGALRM.
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        pty.with_device([](sim::Cp290& device) {
            EXPECT_EQ(device.base_housecode(), 0x60) << "the interface is back on A";
            // All vacant means that the erase ran to its end and that neither of the file's two
            // events was written after the signal.
            for (const sim::EventRecord& e : device.memory().events) EXPECT_TRUE(e.vacant());
        });
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace halvo::tool::test
