#include "platform/posix/serial/serial_line.h"
#include "platform/posix/process/errno_text.h"

#include "platform/posix/process/cleanup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace halvo::posix {

namespace {

// On the running clock: time spent stopped (Ctrl-Z) is no silence of the device's.
int remaining_ms(long long deadline) {
    const long long left = deadline - running_ms();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string duration(int ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

std::string in_use(const std::string& path) {
    return path + " is in use by another program";
}

std::string open_failure(const std::string& path, int error_number) {
    std::string text = errno_text("cannot open " + path, error_number);
    if (error_number == EACCES || error_number == EPERM)
        text += " (is your user in the dialout group?)";
    return text;
}

// What the CP-290 speaks: 600 baud, 8N1, raw both ways, no flow control, the modem lines
// ignored (a bare three-wire cable has none), the receiver on.
termios cp290_settings(const termios& from) {
    termios raw = from;
    cfmakeraw(&raw);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    raw.c_iflag |= IGNBRK;
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    cfsetispeed(&raw, B600);
    cfsetospeed(&raw, B600);
    return raw;
}

// tcsetattr succeeds when any one of the settings took, so they are read back and compared.
const char* setting_not_taken(const termios& got) {
    if (cfgetospeed(&got) != B600 || cfgetispeed(&got) != B600) return "600 baud";
    if ((got.c_cflag & CSIZE) != CS8) return "8 data bits";
    if ((got.c_cflag & PARENB) != 0) return "no parity";
    if ((got.c_cflag & CSTOPB) != 0) return "1 stop bit";
    if ((got.c_cflag & CRTSCTS) != 0 || (got.c_iflag & (IXON | IXOFF)) != 0)
        return "no flow control";
    if ((got.c_cflag & CLOCAL) == 0) return "modem lines ignored";
    if ((got.c_cflag & CREAD) == 0) return "receiver on";
    if ((got.c_lflag & (ICANON | ECHO | ISIG)) != 0 || (got.c_oflag & OPOST) != 0) return "raw";
    return nullptr;
}

} // namespace

SerialLine::SerialLine(std::string path, SerialOptions options, std::string shown_name)
    : path_(std::move(path)), shown_(std::move(shown_name)), options_(options) {
    if (shown_.empty()) shown_ = path_;
}

SerialLine::~SerialLine() {
    close();
}

bool SerialLine::open(std::string_view, std::string& error) {
    if (fd_ >= 0) release_line();
    if (!open_line(error)) return false;
    wanted_open_ = true;
    return true;
}

void SerialLine::close() {
    wanted_open_ = false;
    release_line();
}

bool SerialLine::open_line(std::string& error) {
    busy_ = false;
    holder_.clear();
    if (!lock_.take(path_, program_, lock_dir_, holder_, busy_) && busy_) {
        error = in_use(shown_);
        return false;
    }
    if (!busy_) holder_.clear(); // a lock file that cannot be made: the kernel's locks remain
    // Non-blocking from the start: the open must not wait for a carrier that a CP-290 never
    // raises, and the reads and writes wait in poll, each on its own deadline.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        busy_ = errno == EBUSY;
        holder_.clear();
        error = busy_ ? in_use(shown_) : open_failure(shown_, errno);
        lock_.release();
        return false;
    }
    auto fail = [&](std::string text) {
        ::close(fd);
        lock_.release();
        error = std::move(text);
        return false;
    };
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            busy_ = true;
            return fail(in_use(shown_));
        }
        return fail(errno_text("cannot lock " + shown_));
    }
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        if (errno == ENOTTY) return fail(shown_ + " is not a serial line");
        return fail(errno_text("cannot read the settings of " + shown_));
    }
    // Further opens are refused by the kernel from here on (except to root); the lock above
    // already keeps out every program that locks as this one does.
    if (ioctl(fd, TIOCEXCL) != 0)
        return fail(errno_text("cannot take " + shown_ + " for this program"));

    const int slot = cleanup_remember_termios(fd, saved);
    const termios wanted = cp290_settings(saved);
    termios got{};
    const bool set = tcsetattr(fd, TCSANOW, &wanted) == 0;
    const int set_errno = errno;
    const char* missing = nullptr;
    if (set) {
        if (tcgetattr(fd, &got) == 0)
            missing = setting_not_taken(got);
        else
            missing = "any setting";
    }
    if (!set || missing != nullptr) {
        tcsetattr(fd, TCSANOW, &saved);
        ioctl(fd, TIOCNXCL);
        if (slot >= 0) cleanup_forget(slot);
        if (!set) return fail(errno_text("cannot set up " + shown_, set_errno));
        return fail(shown_ + " did not take the CP-290's line settings (" + missing + ")");
    }
    // Whatever arrived before the line had its settings is noise.
    tcflush(fd, TCIFLUSH);

    fd_ = fd;
    saved_ = saved;
    cleanup_slot_ = slot;
    return true;
}

void SerialLine::release_line() {
    if (fd_ < 0) return;
    // TCSANOW: a line that cannot send (hung up, or a peer that stopped reading) must not hold
    // the program at its end.
    tcsetattr(fd_, TCSANOW, &saved_);
    ioctl(fd_, TIOCNXCL);
    if (cleanup_slot_ >= 0) cleanup_forget(cleanup_slot_);
    cleanup_slot_ = -1;
    ::close(fd_); // also drops the lock
    fd_ = -1;
    lock_.release();
}

bool SerialLine::reopen_if_hung_up(std::string& error) {
    if (fd_ >= 0) return true;
    if (!wanted_open_) {
        error = shown_ + " is not open";
        return false;
    }
    return open_line(error);
}

int SerialLine::wait_on_line(short events, int ms) {
    if (!waiting_ || waiting_every_ms_ <= 0) {
        pollfd ready{fd_, events, 0};
        return poll(&ready, 1, ms);
    }
    const long long end = running_ms() + ms;
    std::vector<pollfd> watched;
    std::vector<int> others;
    // Each descriptor found readable right after the input call: how many calls in a row. (A
    // client's next request, come that soon, counts too; only a run of them leaves it out.)
    std::vector<std::pair<int, int>> unread;
    const auto unread_of = [&unread](int fd) -> int& {
        for (auto& [which, calls] : unread)
            if (which == fd) return calls;
        return unread.emplace_back(fd, 0).second;
    };
    for (;;) {
        waiting_();
        if (fd_ < 0) return -1;
        watched.assign(1, pollfd{fd_, events, 0});
        if (wake_watched_ && wake_input_) {
            others.clear();
            wake_watched_(others);
            for (const int fd : others)
                if (fd >= 0 && unread_of(fd) < UNREAD_WAKES) watched.push_back({fd, POLLIN, 0});
        }
        const int left = remaining_ms(end);
        const int got = poll(watched.data(), watched.size(), std::min(left, waiting_every_ms_));
        if (got < 0 || watched[0].revents != 0) return got < 0 ? got : 1;
        if (got > 0) { // input for the loop, not the line: served now
            wake_input_();
            if (fd_ < 0) return -1;
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if (watched[i].revents == 0) continue;
                pollfd again{watched[i].fd, POLLIN, 0};
                int& calls = unread_of(again.fd);
                calls = poll(&again, 1, 0) > 0 ? calls + 1 : 0;
            }
            if (remaining_ms(end) == 0) return 0;
            continue;
        }
        if (left <= waiting_every_ms_) return 0;
        unread.clear(); // a slice has passed
    }
}

std::string SerialLine::no_answer(AuxWait wait) const {
    const int limit =
        wait == AuxWait::SELF_TEST ? options_.self_test_limit_ms : options_.reply_limit_ms;
    return "no answer on " + shown_ + " within " + duration(limit);
}

std::uint8_t SerialLine::read(AuxWait wait) {
    if (fd_ < 0)
        throw LINK_ERROR(wanted_open_ ? "the line to the CP-290 hung up (" + shown_ + ")"
                                      : shown_ + " is not open");
    const int limit =
        wait == AuxWait::SELF_TEST ? options_.self_test_limit_ms : options_.reply_limit_ms;
    const long long deadline = running_ms() + limit;
    for (;;) {
        std::uint8_t byte = 0;
        const ssize_t got = ::read(fd_, &byte, 1);
        if (got == 1) return byte;
        // A tty that has hung up reads as the end of the file, or fails with EIO.
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            release_line();
            throw LINK_ERROR("the line to the CP-290 hung up (" + shown_ + ")");
        }
        const int left = remaining_ms(deadline);
        if (left == 0) throw LINK_ERROR(no_answer(wait));
        if (wait_on_line(POLLIN, left) < 0 && errno != EINTR) {
            release_line();
            throw LINK_ERROR(errno_text("the line to the CP-290 failed (" + shown_ + ")"));
        }
        // Readiness, a hang-up and an error all end in the read above, which tells them apart.
    }
}

void SerialLine::write(std::uint8_t byte) {
    std::string error;
    if (!reopen_if_hung_up(error)) throw LINK_ERROR(error);
    const long long deadline = running_ms() + options_.reply_limit_ms;
    for (;;) {
        const ssize_t done = ::write(fd_, &byte, 1);
        if (done == 1) return;
        if (done < 0 && errno != EAGAIN && errno != EINTR) {
            const int write_errno = errno;
            release_line();
            if (write_errno == EIO)
                throw LINK_ERROR("the line to the CP-290 hung up (" + shown_ + ")");
            throw LINK_ERROR(errno_text("cannot write to " + shown_, write_errno));
        }
        const int left = remaining_ms(deadline);
        if (left == 0) throw LINK_ERROR(shown_ + " takes no more output");
        wait_on_line(POLLOUT, left);
    }
}

bool SerialLine::wait_input(int ms) {
    if (fd_ < 0)
        throw LINK_ERROR(wanted_open_ ? "the line to the CP-290 hung up (" + shown_ + ")"
                                      : shown_ + " is not open");
    if (ms > 0 && waiting_ && wait_on_line(POLLIN, ms) <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    const int got = poll(&ready, 1, ms > 0 && waiting_ ? 0 : ms);
    if (got < 0) return false; // a signal: the caller looks at why
    if (got == 0) return false;
    if ((ready.revents & POLLIN) != 0) return true;
    release_line();
    throw LINK_ERROR("the line to the CP-290 hung up (" + shown_ + ")");
}

bool SerialLine::input_waiting() {
    std::string error;
    if (!reopen_if_hung_up(error)) return false;
    int count = 0;
    if (ioctl(fd_, FIONREAD, &count) != 0) {
        // A hung-up line refuses the query; the next write tries to open it again.
        release_line();
        return false;
    }
    return count > 0;
}

} // namespace halvo::posix
