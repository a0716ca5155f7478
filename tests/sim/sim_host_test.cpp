// The simulated CP-290 on a real pseudo-terminal, as a plain raw-tty client sees it: its
// replies, its memory across a restart, its symbolic link, and the cp290-sim program itself.
#include "platform/posix/sim_host/sim_host.h"
#include "sim/device_bench.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace halvo::test {
namespace {

// Reads wait at most this long, so a broken simulator fails the test instead of hanging it.
constexpr int GIVE_UP_MS = 10'000;

// Runs the simulator on a real pseudo-terminal and talks to it through an ordinary raw serial
// client. Most tests start a host inside the test process, exchange frames through its device path
// or link, and then look at the replies, the log or the state file; the last one launches the
// cp290-sim program as a child. Scratch directories are declared before the hosts that use them,
// so a host has stopped and saved before its directory is deleted.
struct TempDir {
    std::string path;
    TempDir() { path = SCRATCH_FOLDER("halvo-sim"); }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A serial client as any CP-290 program would be: open the device, make it raw, talk.
struct RawClient {
    // Stays -1 when the open fails, so a test checks it before talking.
    int fd = -1;
    explicit RawClient(const std::string& path) {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return;
        // Raw mode turns off echo, line editing and signal characters. Without it the device's
        // replies could be echoed back to it, and bytes such as 0x03 or 0x04 would be taken as
        // control keys.
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    ~RawClient() {
        if (fd >= 0) ::close(fd);
    }
    void write(const Bytes& bytes) const {
        // A fatal assertion leaves only this function, so exchange still goes on to read after a
        // failed write.
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Gives back fewer bytes than asked for on a timeout, hang-up or error, so the caller's
    // comparison fails and shows what did arrive.
    Bytes read(std::size_t count) const {
        Bytes got;
        while (got.size() < count) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, GIVE_UP_MS) <= 0) break;
            std::uint8_t buffer[256];
            // Never asks for more than is still missing, so the start of a following reply stays
            // on the line for the next read.
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    Bytes exchange(const Bytes& frame, std::size_t reply) const {
        write(frame);
        return read(reply);
    }
};

posix::SimHostOptions unpaced(const std::string& state = "", const std::string& link = "") {
    posix::SimHostOptions options;
    options.paced = false;
    options.state_file = state;
    options.link_path = link;
    options.self_test_delay_ms = 0;
    options.power_line_ms = 0;
    return options;
}

// A file that cannot be opened reads as empty text, so a search in it fails without a separate
// check.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Day bits 0x01 to 0x10 are Monday to Friday. The state file shows minute 30 as 1e, and the bytes
// add up to 0x1AD, so their checksum is 0xAD.
const Bytes EVENT = {8, 0x1F, 6, 30, 0x80, 0x00, 0xE0, 0x02}; // weekdays 6:30, B1 on

// It has no lock, so the text is read only once the host has stopped.
struct LogText : TextOutput {
    std::string text;
    void put(std::string_view bytes) override { text.append(bytes); }
};

TEST(SimHost, APlainRawClientOnThePtyGetsEveryReply) {
    posix::SimHost host;
    LogText log;
    posix::SimHostOptions options = unpaced();
    options.log = &log;
    std::string error;
    ASSERT_TRUE(host.start(options, error)) << error;
    RawClient client(host.device_path());
    ASSERT_GE(client.fd, 0);

    termios t{};
    ASSERT_EQ(::tcgetattr(client.fd, &t), 0);
    // cfmakeraw leaves the speed alone, so the 600 baud seen here was not set by the client.
    EXPECT_EQ(::cfgetospeed(&t), B600);

    EXPECT_EQ(client.exchange(frame({4}), 12), ack(0, {0, 0, 0x01, 0x60, 0x61}));
    EXPECT_EQ(client.exchange(frame({0, 0xE0}), 7), ack(1));
    // Two messages are expected: a 7-byte acknowledge, then 12 bytes reporting B1 off once the
    // command is carried out. In the report 0xE3 + 0x00 + 0x80 + 0xE0 is 0x243, so it ends in
    // 0x43.
    EXPECT_EQ(client.exchange(frame({1, 0x03, 0xE0, 0x00, 0x80, 0x63}), 19),
              ack(1, ack(1, {0xE3, 0x00, 0x80, 0xE0, 0x43})));
    EXPECT_EQ(client.exchange(frame({7}), 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
    host.stop();
    EXPECT_FALSE(host.running());

    // One line each, behind a timestamp: 2024-05-01 07:05:03.120 A1 ON
    std::vector<std::string> lines;
    std::istringstream in(log.text);
    for (std::string line; std::getline(in, line);) {
        // The timestamp takes 23 characters and a space follows. Checking the length first keeps
        // the fixed positions and substr(24) within the line.
        ASSERT_GT(line.size(), 24u) << line;
        EXPECT_EQ(line[4], '-');
        EXPECT_EQ(line[13], ':');
        EXPECT_EQ(line[19], '.');
        lines.push_back(line.substr(24));
    }
    // The direct command logs two lines, the command and its effect on B1, and stopping the host
    // adds the last one.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "command 4: status request",
                         "command 0: base housecode B, timer events erased",
                         "command 1: direct command",
                         "B1 OFF",
                         "command 7: self-test, result 0; timer events and clock erased",
                         "simulated CP-290 stopped",
                     }));
}

TEST(SimHost, KeepsItsMemoryAcrossARestart) {
    TempDir dir;
    const std::string state = dir / "deeper/cp290.state"; // its directory is made
    const std::string link = dir / "cp290";
    {
        posix::SimHost host;
        std::string error;
        posix::SimHostOptions options = unpaced(state, link);
        options.make_directories = true;
        ASSERT_TRUE(host.start(options, error)) << error;
        RawClient client(link);
        ASSERT_GE(client.fd, 0);
        // The base housecode goes first because that command erases the timer events; sent after
        // the store, it would remove event 100.
        EXPECT_EQ(client.exchange(frame({0, 0xE0}), 7), ack(1));
        EXPECT_EQ(client.exchange(set_clock(0x04, 7, 5), 7), ack(1));
        EXPECT_EQ(client.exchange(store(100, EVENT), 7), ack(1));
        // Saved after each change, before any stop.
        EXPECT_NE(file_text(state).find("event 100 08 1f 06 1e 80 00 e0 02"), std::string::npos);
    } // the destructor stops and saves
    struct stat st {};
    // lstat looks at the link itself; stat would also fail on a link left behind with its target
    // gone.
    EXPECT_NE(::lstat(link.c_str(), &st), 0); // the link went with the simulator

    posix::SimHost host;
    std::string error;
    ASSERT_TRUE(host.start(unpaced(state, link), error)) << error;
    RawClient client(link);
    const Bytes status = client.exchange(frame({4}), 12);
    // The size is checked before indexing. Byte 7, the minute, is left uncompared because the
    // clock runs on and may have moved past 5.
    ASSERT_EQ(status.size(), 12u);
    EXPECT_EQ(status[6], 1);    // status: the device holds data
    EXPECT_EQ(status[8], 7);    // hour
    EXPECT_EQ(status[9], 0x04); // Wednesday
    EXPECT_EQ(status[10], 0xE0);

    // A vacant place is a single 0xFF and a stored one its eight bytes, so the reply has 7 + 127 +
    // 8 + 1 = 143 bytes. The checksum covers the stored event only.
    Bytes upload = ack(1);
    for (int n = 0; n < 128; ++n) {
        if (n == 100)
            upload.insert(upload.end(), EVENT.begin(), EVENT.end());
        else
            upload.push_back(0xFF);
    }
    upload.push_back(checksum(EVENT));
    EXPECT_EQ(client.exchange(frame({5}), upload.size()), upload);
}

// One program at a time keeps the memory: a second is refused at its start, naming the file,
// until the first has stopped. Only the lock stays beside the state, no temporary file.
TEST(SimHost, AStateFileIsHeldByOneHostAtATime) {
    TempDir dir;
    const std::string state = dir / "cp290.state";
    posix::SimHost first;
    posix::SimHost second;
    std::string error;
    ASSERT_TRUE(first.start(unpaced(state), error)) << error;
    EXPECT_FALSE(second.start(unpaced(state), error));
    EXPECT_EQ(error, state + " is in use by another program");
    {
        RawClient client(first.device_path());
        // This change makes the first host write the state file, which the directory listing below
        // expects to find.
        EXPECT_EQ(client.exchange(frame({0, 0xE0}), 7), ack(1));
    }
    first.stop();
    // The same file is accepted now, which shows that stop released it without waiting for the
    // first host's destructor.
    ASSERT_TRUE(second.start(unpaced(state), error)) << error;
    second.stop();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The memory stays; its lock file goes with the last host that held it.
    EXPECT_EQ(names, (std::vector<std::string>{"cp290.state"}));
}

TEST(SimHost, ADamagedStateFileIsRefusedAndKept) {
    TempDir dir;
    const std::string state = dir / "cp290.state";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the host starts.
    std::ofstream(state) << "cp290-sim memory 1\nevent 5 nonsense\n";
    posix::SimHost host;
    std::string error;
    EXPECT_FALSE(host.start(unpaced(state), error));
    EXPECT_EQ(error, state + ": line 2: unknown line");
    EXPECT_FALSE(host.running());
    // A refused start must not overwrite the file, or whatever could still be recovered from it
    // would be lost.
    EXPECT_EQ(file_text(state), "cp290-sim memory 1\nevent 5 nonsense\n");
}

TEST(SimHost, TheLinkReplacesAStaleLinkButNoFile) {
    TempDir dir;
    const std::string link = dir / "cp290";
    ASSERT_EQ(::symlink("/dev/pts/nowhere", link.c_str()), 0);
    {
        posix::SimHost host;
        std::string error;
        ASSERT_TRUE(host.start(unpaced("", link), error)) << error;
        char target[256] = {};
        // readlink adds no terminator; the zeroed buffer and the one byte held back supply it.
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), host.device_path());
    }
    // The first host took its link away, so this creates a regular file at the path instead of
    // writing through a link.
    std::ofstream(link) << "mine";
    posix::SimHost host;
    std::string error;
    EXPECT_FALSE(host.start(unpaced("", link), error));
    EXPECT_EQ(error, "cannot link " + link + ": it exists and is not a symbolic link");
    EXPECT_EQ(file_text(link), "mine");
}

TEST(Cp290SimProgram, ServesPrintsItsPathLogsAndSavesOnSigterm) {
    const char* build = std::getenv("HALVO_BUILD_DIR");
    if (!build) GTEST_SKIP() << "HALVO_BUILD_DIR is not set";
    const std::string program = std::string(build) + "/cp290-sim";
    TempDir dir;
    const std::string state = dir / "cp290.state";

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The child sends its standard output into the pipe and becomes the program; if that fails it
    // leaves with 127 through _exit, without running the test process's exit handlers. The parent
    // closes its own write end, so a child that dies ends the reads at once.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(program.c_str(), program.c_str(), "--state", state.c_str(), "--speed", "max",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    // Searches everything received so far before reading more, so text that came with an earlier
    // chunk is found without waiting. False means a timeout or the end of the output.
    auto read_until = [&](const std::string& text) {
        while (output.find(text) == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, GIVE_UP_MS) <= 0) return false;
            char buffer[512];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) return false;
            output.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };

    ASSERT_TRUE(read_until("\n"));
    const std::string path = output.substr(0, output.find('\n'));
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << output;
    {
        RawClient client(path);
        ASSERT_GE(client.fd, 0);
        EXPECT_EQ(client.exchange(set_clock(0x01, 7, 5), 7), ack(1));
        EXPECT_EQ(client.exchange(store(5, EVENT), 7), ack(1));
    }
    // Waiting for the later command's line means the line of command 2 has already been received
    // when it is searched for next.
    EXPECT_TRUE(read_until("command 3: event 5 stored")) << output;
    EXPECT_NE(output.find(" command 2: clock set to Mon 07:05\n"), std::string::npos) << output;

    ::kill(pid, SIGTERM);
    int status = 0;
    // The state file is read only after the child has ended, when its final save is over.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(out[0]);
    // The default action of SIGTERM would end the child by signal, so a normal exit with 0 shows
    // that the program handled it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string saved = file_text(state);
    EXPECT_NE(saved.find("event 5 08 1f 06 1e 80 00 e0 02"), std::string::npos) << saved;
    EXPECT_NE(saved.find("status 1"), std::string::npos) << saved;
}

} // namespace
} // namespace halvo::test
