// Tests that measure the program's own clock against real time. ctest runs them alone
// (RUN_SERIAL), so the rest of the suite cannot eat their margins.
#include "platform/posix/process/cleanup.h"
#include "platform/posix/serial/serial_line.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace halvo::posix {
namespace {

// Time spent stopped (Ctrl-Z) is no silence of the device's: the limit counts running time
// only, and a byte that came meanwhile is read. The child reads with a 1.2 s limit, is stopped
// for longer than that, and gets its byte 50 ms after the resume.
TEST(SerialLine, TimeSpentStoppedDoesNotCountAgainstTheReadLimit) {
    for (bool byte_while_stopped : {false, true}) {
        Pty pty;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // A group of its own under this process, in this session: never an orphaned group,
            // whose stop signals the kernel would discard (as when the suite runs in the
            // background or under a CI runner).
            setpgid(0, 0);
            cleanup_install_signal_handlers();
            SerialLine line(pty.slave, SerialOptions{1200, 1200});
            std::string error;
            if (!line.open("AUX", error)) _exit(3);
            (void)!::write(ready[1], "x", 1);
            try {
                _exit(line.read(AuxWait::REPLY) == 0x42 ? 0 : 2);
            } catch (const LINK_ERROR&) {
                _exit(1);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        kill(child, SIGTSTP);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (byte_while_stopped) pty.send({0x42});
        kill(child, SIGCONT);
        if (!byte_while_stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pty.send({0x42});
        }
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: the read gave up; byte while stopped: " << byte_while_stopped;
    }
}

} // namespace
} // namespace halvo::posix
