// The Terminal on pipes and on a pseudo-terminal, in this process: what passes through
// unchanged, when it refuses a terminal, what it does to the terminal's modes and how it reads
// keys. The screen itself is checked end to end in terminal_tmux_test.cpp.
#include "platform/posix/terminal/user_terminal.h"

#include "platform/posix/process/pause.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace halvo::posix {
namespace {

// Sets TERM for one test and puts the old value back.
class TermVariable {
  public:
    explicit TermVariable(const char* value) {
        if (const char* old = std::getenv("TERM")) old_ = old;
        if (value != nullptr) {
            setenv("TERM", value, 1);
        } else {
            unsetenv("TERM");
        }
    }
    ~TermVariable() {
        if (old_) {
            setenv("TERM", old_->c_str(), 1);
        } else {
            unsetenv("TERM");
        }
    }

  private:
    std::optional<std::string> old_;
};

std::string drain(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    return bytes;
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    ~Pipe() {
        if (read_end >= 0) close(read_end);
        if (write_end >= 0) close(write_end);
    }
    void close_write() {
        close(write_end);
        write_end = -1;
    }
};

struct Pty {
    int master = -1;
    int slave = -1;
    Pty(int rows, int columns) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        if (openpty(&master, &slave, nullptr, nullptr, &size) == 0)
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    void type(const std::string& keys) const {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void resize(int rows, int columns) const {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master, TIOCSWINSZ, &size);
    }
};

TEST(TerminalPassThrough, BytesGoOutUnchangedWhenFlushed) {
    for (TerminalMode mode : {TerminalMode::AUTO, TerminalMode::H19}) {
        Pipe in;
        Pipe out;
        fcntl(out.read_end, F_SETFL, O_NONBLOCK);
        Terminal terminal;
        std::string error;
        ASSERT_TRUE(terminal.open(mode, in.read_end, out.write_end, error)) << error;
        const std::string bytes = "\x1b"
                                  "E\x1bpT\x1bq\x1bY\x37\x2c\r\n\x07\xe9";
        terminal.put(bytes);
        EXPECT_EQ(drain(out.read_end), "");
        terminal.flush();
        EXPECT_EQ(drain(out.read_end), bytes);
    }
}

TEST(TerminalPassThrough, LinesAsTheyCome) {
    Pipe in;
    Pipe out;
    Terminal terminal;
    std::string error;
    ASSERT_TRUE(terminal.open(TerminalMode::AUTO, in.read_end, out.write_end, error)) << error;
    const std::string input = std::string("one\r\n\ntwo \x1a\nlast");
    ASSERT_EQ(write(in.write_end, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    in.close_write();
    std::string line;
    ASSERT_TRUE(terminal.read_line(line));
    EXPECT_EQ(line, "one\r");
    ASSERT_TRUE(terminal.read_line(line));
    EXPECT_EQ(line, "");
    // The end-of-input mark ends its line where it stands; what follows is a line of its own.
    ASSERT_TRUE(terminal.read_line(line));
    EXPECT_EQ(line, "two \x1a");
    ASSERT_TRUE(terminal.read_line(line));
    EXPECT_EQ(line, "");
    ASSERT_TRUE(terminal.read_line(line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(terminal.read_line(line));
    EXPECT_FALSE(terminal.read_line(line));
}

TEST(TerminalRefuses, TerminalsItCannotDraw) {
    struct Case {
        const char* term;
        int rows;
        int columns;
        std::string error;
    };
    const Case cases[] = {
        {nullptr, 24, 80,
         "TERM is unset or \"dumb\": HALVO cannot draw its screen on this terminal"},
        {"dumb", 24, 80,
         "TERM is unset or \"dumb\": HALVO cannot draw its screen on this terminal"},
        {"no-such-terminal-type", 24, 80, "no terminfo entry for TERM=no-such-terminal-type"},
        {"xterm", 20, 70, "terminal is 70x20; HALVO needs at least 80x24"},
        {"xterm", 23, 132, "terminal is 132x23; HALVO needs at least 80x24"},
    };
    for (const Case& c : cases) {
        TermVariable term(c.term);
        Pty pty(c.rows, c.columns);
        termios before{};
        tcgetattr(pty.slave, &before);
        Terminal terminal;
        std::string error;
        EXPECT_FALSE(terminal.open(TerminalMode::AUTO, pty.slave, pty.slave, error));
        EXPECT_EQ(error, c.error);
        termios after{};
        tcgetattr(pty.slave, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "modes changed although refused";
        EXPECT_EQ(drain(pty.master), "");
        // An H19 (or a program that talks like one) gets the bytes as they are.
        EXPECT_TRUE(terminal.open(TerminalMode::H19, pty.slave, pty.slave, error));
    }
}

class TerminalOnPty : public ::testing::Test {
  protected:
    TermVariable term_{"xterm"};
    Pty pty_{24, 80};
    termios before_{};
    Terminal terminal_;

    void SetUp() override {
        tcgetattr(pty_.slave, &before_);
        std::string error;
        ASSERT_TRUE(terminal_.open(TerminalMode::AUTO, pty_.slave, pty_.slave, error)) << error;
    }
};

TEST_F(TerminalOnPty, ReadsKeysUnechoedWithSignalsAndGivesTheModesBack) {
    termios during{};
    tcgetattr(pty_.slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);
    EXPECT_EQ(during.c_cc[VMIN], 1);
    EXPECT_EQ(during.c_cc[VINTR], before_.c_cc[VINTR]);
    EXPECT_EQ(during.c_cc[VSUSP], before_.c_cc[VSUSP]);

    terminal_.restore();
    termios after{};
    tcgetattr(pty_.slave, &after);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before_.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VQUIT], before_.c_cc[VQUIT]);
    // Last of all: normal video, the whole screen as scrolling region, the cursor home (the
    // screen is blank).
    std::string out = drain(pty_.master);
    const std::string reset = "\x1b(B\x1b[m\x1b[1;24r\x1b[1;1H";
    ASSERT_GE(out.size(), reset.size());
    EXPECT_EQ(out.substr(out.size() - reset.size()), reset);
}

TEST_F(TerminalOnPty, TypeAheadIsEchoedWhenItIsRead) {
    drain(pty_.master);
    pty_.type("ab\x7f"
              "c\rnext\r");
    std::string line;
    ASSERT_TRUE(terminal_.read_line(line));
    EXPECT_EQ(line, "ac");
    std::string shown = drain(pty_.master);
    EXPECT_NE(shown.find("ac"), std::string::npos);
    EXPECT_EQ(shown.find("next"), std::string::npos) << "echoed before it was read";
    ASSERT_TRUE(terminal_.read_line(line));
    EXPECT_EQ(line, "next");
    EXPECT_NE(drain(pty_.master).find("next"), std::string::npos);

    // Ctrl-D on an empty line; after it the keyboard is read again.
    pty_.type("\x04");
    EXPECT_FALSE(terminal_.read_line(line));
    pty_.type("9\r");
    ASSERT_TRUE(terminal_.read_line(line));
    EXPECT_EQ(line, "9");
}

// A lone Esc is decided on a short wait: the key typed after it counts as itself. ESC and a key
// together are one key's sequence, dropped whole.
TEST_F(TerminalOnPty, ALoneEscapeKeepsTheKeyAfterIt) {
    terminal_.set_escape_timeout_ms(10);
    std::string line;
    std::thread typist([this] {
        pty_.type("\x1b");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty_.type("a\x1b"
                  "b\r");
    });
    ASSERT_TRUE(terminal_.read_line(line));
    typist.join();
    EXPECT_EQ(line, "a");
}

// The report's pause redraws a resized window at once, not when the pause ends.
TEST_F(TerminalOnPty, ThePauseRedrawsAResizeAtOnce) {
    terminal_.put("hello");
    terminal_.flush();
    drain(pty_.master);
    SleepPause pause(&terminal_);
    const pthread_t waiter = pthread_self();
    std::thread resizer([this, waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty_.resize(30, 100);
        pthread_kill(waiter, SIGWINCH);
    });
    pause.wait(0.3);
    resizer.join();
    // Nothing was flushed after the pause: what is there came during it.
    std::string out = drain(pty_.master);
    EXPECT_NE(out.find("\x1b[30;1H\x1b[K"), std::string::npos) << "row 30 cleared";
    EXPECT_NE(out.find("hello"), std::string::npos);
}

TEST_F(TerminalOnPty, ResizeRedrawsAtTheNextFlush) {
    terminal_.put("hello");
    terminal_.flush();
    drain(pty_.master);
    pty_.resize(30, 100);
    raise(SIGWINCH);
    terminal_.flush();
    std::string out = drain(pty_.master);
    EXPECT_NE(out.find("\x1b[1;24r"), std::string::npos) << "rows 1 to 24 scroll";
    EXPECT_NE(out.find("\x1b[30;1H\x1b[K"), std::string::npos) << "row 30 cleared";
    EXPECT_NE(out.find("hello"), std::string::npos);

    pty_.resize(20, 70);
    raise(SIGWINCH);
    terminal_.flush();
    EXPECT_NE(drain(pty_.master).find("terminal is 70x20; HALVO needs at least 80x24"),
              std::string::npos);
}

} // namespace
} // namespace halvo::posix
