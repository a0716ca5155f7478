/*
 * A thread reads newline-terminated commands from a FIFO, parses each and hands the action to the
 * host, or logs why it was not understood. Starting fills in the shared state before the thread
 * exists, and the thread then polls the FIFO beside a private wake pipe. Stopping writes to that
 * pipe, joins the thread and only then closes the descriptors, so none is closed under a running
 * poll. The host and the log are kept as plain pointers and must outlive the thread.
 */
#include "platform/posix/sim_host/sim_control.h"
#include "platform/posix/process/errno_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace halvo::posix {

namespace {
constexpr std::size_t LONGEST_LINE = 256;
} // namespace

struct SimControl::State {
    std::string path;
    // Set only when mkfifo succeeded here, so a FIFO that was already there is never removed.
    bool made = false;
    int fd = -1;
    int wake[2] = {-1, -1};
    SimHost* host = nullptr;
    TextOutput* log = nullptr;
    std::thread thread;

    void say(const std::string& line) {
        if (!log) return;
        log->put("control: " + line + "\n");
        log->flush();
    }

    // Trailing carriage returns and spaces go first, so "power off\r" is parsed as "power off"; a
    // blank line is dropped without a report.
    void take(std::string line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) return;
        std::string error;
        if (const auto action = sim::parse_control(line, error))
            host->control(*action);
        else
            say("\"" + line + "\": " + error);
    }

    void run() {
        std::string line;
        bool too_long = false;
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before the FIFO, so a stop wins over input still waiting.
            if (fds[1].revents) return;
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;
            // A read may end in mid-line: the start stays in `line` until a later read brings the
            // newline.
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    if (too_long)
                        say("a line longer than " + std::to_string(LONGEST_LINE) +
                            " bytes ignored");
                    else
                        take(line);
                    line.clear();
                    too_long = false;
                } else if (line.size() < LONGEST_LINE) {
                    line += buffer[i];
                } else {
                    // With 256 bytes held, the 257th lands here; the rest is dropped up to the
                    // newline, so the tail is not taken as a command.
                    too_long = true;
                }
            }
        }
    }

    void release() {
        for (int* f : {&fd, &wake[0], &wake[1]}) {
            if (*f >= 0) ::close(*f);
            *f = -1;
        }
        if (made) ::unlink(path.c_str());
        made = false;
    }
};

SimControl::SimControl() : state_(std::make_unique<State>()) {}

SimControl::~SimControl() {
    stop();
}

bool SimControl::start(const std::string& path, SimHost& host, TextOutput* log,
                       std::string& error) {
    State& s = *state_;
    s.path = path;
    s.host = &host;
    s.log = log;
    struct stat st {};
    // lstat does not follow links, so even a symbolic link to a FIFO is refused.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) {
            error = "cannot use " + path + " for control: it exists and is not a FIFO";
            return false;
        }
    } else if (::mkfifo(path.c_str(), 0600) == 0) {
        s.made = true;
    } else {
        error = errno_text("cannot make the FIFO " + path);
        return false;
    }
    // Opened for writing too, so that a writer closing it is no end of the input.
    s.fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (s.fd < 0 || ::pipe2(s.wake, O_CLOEXEC) != 0) {
        // The text is made before release(), whose calls could change errno.
        error = errno_text("cannot open " + path);
        s.release();
        return false;
    }
    s.thread = std::thread([&s] { s.run(); });
    return true;
}

void SimControl::stop() {
    State& s = *state_;
    // Not joinable before a start or after an earlier stop, so the destructor may call this again.
    if (s.thread.joinable()) {
        const char byte = 1;
        while (::write(s.wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
        s.thread.join();
    }
    s.release();
}

} // namespace halvo::posix
