// The simulator's control FIFO on a real pseudo-terminal: a line written to the FIFO is a key of
// the front panel, and its report comes out on the line as from the device.
#include "platform/posix/sim_host/sim_control.h"
#include "platform/posix/sim_host/sim_host.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace halvo::test {
namespace {

// The limit applies to each wait for a byte, so a reply that keeps coming may take longer in all.
constexpr int GIVE_UP_MS = 10'000; // a broken simulator fails the test instead of hanging it

// The mutex lets the test search the text while the host or the control may still be appending to
// it. Read text directly only once nothing writes any more.
struct Lines : TextOutput {
    std::mutex mutex;
    std::string text;
    void put(std::string_view bytes) override {
        std::lock_guard lock(mutex);
        text += bytes;
    }
    bool has(const std::string& part) {
        std::lock_guard lock(mutex);
        return text.find(part) != std::string::npos;
    }
};

// Takes one byte per poll, so it never takes more than count and leaves what follows for the next
// call. When a wait runs out it returns the bytes so far, and the caller's comparison then fails
// on a short reply.
std::vector<std::uint8_t> read_bytes(int fd, std::size_t count) {
    std::vector<std::uint8_t> got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, GIVE_UP_MS) <= 0) break;
        std::uint8_t b;
        if (::read(fd, &b, 1) == 1) got.push_back(b);
    }
    return got;
}

// The slave side of a running host, raw, as a client opens its serial line; -1 on failure.
int open_raw(const posix::SimHost& host) {
    // O_NOCTTY keeps this pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int line = ::open(host.device_path().c_str(), O_RDWR | O_NOCTTY);
    if (line < 0) return -1;
    // Raw mode passes each byte through unchanged. Without it the terminal layer could echo the
    // input, hold it until a newline, or take a byte such as 3 as an interrupt.
    termios t{};
    ::tcgetattr(line, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(line, TCSANOW, &t);
    return line;
}

TEST(SimControl, AFifoLinePressesAKeyAndAWrongLineIsNamed) {
    const std::string dir = SCRATCH_FOLDER("halvo-control");
    const std::string fifo = dir + "/panel";
    Lines log;
    posix::SimHost host;
    std::string error;
    posix::SimHostOptions options;
    options.paced = false;
    options.log = &log;
    ASSERT_TRUE(host.start(options, error)) << error;
    const int line = open_raw(host);
    ASSERT_GE(line, 0);
    {
        // The block ends the control's life before the host stops, so that the check after it can
        // see whether the FIFO went with it.
        posix::SimControl control;
        ASSERT_TRUE(control.start(fifo, host, &log, error)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // Opening a FIFO for writing blocks until some reader has it open, so the control must
        // already be listening here.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        // The wrong line goes first: the report for A3 then also shows that a refused line does
        // not stop the ones after it.
        const std::string lines = "press C9 toggle\npress A3 on\n";
        ASSERT_EQ(::write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        ::close(writer);
        // Six 0xFF and a zero, then four bytes and their sum: 0x62 + 0x00 + 0x20 + 0x60 = 0xE2.
        EXPECT_EQ(read_bytes(line, 12),
                  (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x62, 0x00,
                                             0x20, 0x60, 0xE2}));
        EXPECT_TRUE(log.has("front panel: A3 ON"));
        EXPECT_TRUE(log.has("control: \"press C9 toggle\": no function TOGGLE"));
    }
    EXPECT_NE(::access(fifo.c_str(), F_OK), 0); // the FIFO it made is gone
    ::close(line);
    host.stop();
    ::rmdir(dir.c_str());
}

TEST(SimControl, ThePowerCutThroughTheFifoLosesTheMemoryUnlessTheBatteryIsGood) {
    for (const bool battery : {false, true}) {
        const std::string dir = SCRATCH_FOLDER("halvo-power");
        const std::string fifo = dir + "/panel";
        Lines log;
        posix::SimHost host;
        std::string error;
        posix::SimHostOptions options;
        options.paced = false;
        options.log = &log;
        options.battery = battery;
        ASSERT_TRUE(host.start(options, error)) << error;
        const int line = open_raw(host);
        ASSERT_GE(line, 0);
        // Sends a command behind its sixteen 0xFF and waits for reply bytes. The count must match
        // the command's answer: too low leaves bytes for the next read, too high waits out the
        // limit.
        const auto command = [&](std::vector<std::uint8_t> bytes, std::size_t reply) {
            bytes.insert(bytes.begin(), 16, 0xFF);
            EXPECT_EQ(::write(line, bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            return read_bytes(line, reply);
        };
        // Base housecode B: status 1 from then on.
        EXPECT_EQ(command({0, 0xE0}, 7),
                  (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1}));
        {
            posix::SimControl control;
            ASSERT_TRUE(control.start(fifo, host, &log, error)) << error;
            const int writer = ::open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(writer, 0);
            const std::string lines = "power off\npower on\n";
            ASSERT_EQ(::write(writer, lines.data(), lines.size()),
                      static_cast<ssize_t>(lines.size()));
            ::close(writer);
            // Closing the writer does not mean the lines have been acted on. This waits up to 10 s
            // (1000 times 10 ms), because a status request sent while the power is still off would
            // get no answer.
            for (int i = 0; i < 1000 && !log.has("power on"); ++i) ::usleep(10'000);
            ASSERT_TRUE(log.has("power on")) << log.text;
        }
        const auto status = command({4}, 12);
        ASSERT_EQ(status.size(), 12u);
        // Index 6 is the status after the six 0xFF, and index 10 the base housecode. With the
        // battery both keep what was set above. The clock bytes between them depend on the time,
        // so they are not compared.
        EXPECT_EQ(status[6], battery ? 1 : 0) << "battery " << battery;
        EXPECT_EQ(status[10], battery ? 0xE0 : 0x60) << "battery " << battery;
        ::close(line);
        host.stop();
        ::rmdir(dir.c_str());
    }
}

} // namespace
} // namespace halvo::test
