/*
 * Runs a device model behind the master side of a pseudo-terminal. One thread reads what the
 * program writes, feeds it to the model byte by byte and writes the model's output back, with the
 * model's time taken from a steady clock started in start. The test's calls and that thread share
 * the model, the master descriptor and the planned hang-up or action under one mutex. A master of
 * -1 means the line is gone, and the thread ends when it sees that.
 */
#include "support/cp290_pty.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace halvo::test {

namespace {

constexpr int SYNC_BYTES = 16;
constexpr int POLL_MS = 2;

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

sim::Cp290Options Cp290OnPty::quick() {
    sim::Cp290Options options;
    options.paced = false;
    options.self_test_delay_ms = 10;
    options.power_line_ms = 5;
    return options;
}

Cp290OnPty::Cp290OnPty(sim::Cp290Options options) : device_(options) {}

// The thread takes the mutex on each pass, so it is joined before the lock is taken here; the
// other order could deadlock.
Cp290OnPty::~Cp290OnPty() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    close_line();
}

std::int64_t Cp290OnPty::elapsed_ms() const {
    return (steady_ns() - started_ns_) / 1'000'000;
}

bool Cp290OnPty::start(const std::string& link, std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // Raw from the start, so nothing the device sends is echoed or changed before the program
    // has set the line up itself.
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    const char* slave = ::ptsname(master_);
    ::unlink(link.c_str());
    if (slave == nullptr || ::symlink(slave, link.c_str()) != 0) {
        error = "cannot link " + link + ": " + std::strerror(errno);
        return false;
    }
    // Kept only once the link exists, so close_line removes no link that this object failed to
    // make.
    link_ = link;
    // Set before the thread starts, which reads it without the lock.
    started_ns_ = steady_ns();
    thread_ = std::thread([this] { serve(); });
    return true;
}

// The mutex is not recursive: `use` must not call back into methods here that lock it.
void Cp290OnPty::with_device(const std::function<void(sim::Cp290&)>& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    use(device_);
}

void Cp290OnPty::hang_up_at(std::uint8_t command, int nth, int after_reply_bytes) {
    act_at(command, nth, after_reply_bytes, {});
}

// Replaces any earlier plan and counts `nth` from this call on. The action runs with the mutex
// held, so it must not call the locking methods of this object.
void Cp290OnPty::act_at(std::uint8_t command, int nth, int after_reply_bytes,
                        std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_ = std::move(action);
    hang_command_ = command;
    hang_nth_ = nth;
    hang_after_ = after_reply_bytes;
    seen_ = 0;
    armed_ = false;
}

void Cp290OnPty::hang_up() {
    std::lock_guard<std::mutex> lock(mutex_);
    close_line();
}

bool Cp290OnPty::hung_up() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hung_up_;
}

// While the line crawls the lock is released between bytes, so injected bytes can land in the
// middle of a reply.
void Cp290OnPty::inject(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (master_ >= 0) (void)!::write(master_, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> Cp290OnPty::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// A second call does nothing, so a hang-up followed by the destructor closes the descriptor once.
void Cp290OnPty::close_line() {
    if (master_ < 0) return;
    ::close(master_);
    master_ = -1;
    if (!link_.empty()) ::unlink(link_.c_str());
    hung_up_ = true;
}

void Cp290OnPty::hear(std::uint8_t byte) {
    received_.push_back(byte);
    if (byte == 0xFF) {
        ++syncs_;
    } else {
        // The program opens every command with sixteen 0xFF; no payload holds as many.
        if (syncs_ >= SYNC_BYTES && byte == hang_command_ && ++seen_ == hang_nth_) {
            // seen_ grows only on a matching command byte after a full sync. With nth 2 the first
            // match leaves it at 1 and the second arms the plan; later matches go past 2 and do
            // not arm it again.
            armed_ = true;
            sent_ = 0;
        }
        syncs_ = 0;
    }
    // Time is brought up to date first, so the model takes the byte at the present moment.
    device_.advance(elapsed_ms());
    device_.receive(byte);
}

bool Cp290OnPty::put(std::uint8_t byte) {
    // The master is non-blocking; a full buffer is waited out briefly rather than a byte lost.
    for (int tries = 0; tries < 100; ++tries) {
        if (::write(master_, &byte, 1) == 1) return true;
        if (errno != EAGAIN) return false;
        pollfd room{master_, POLLOUT, 0};
        ::poll(&room, 1, POLL_MS);
    }
    // About 200 ms of waiting, 100 tries of up to 2 ms, has brought no room.
    return false;
}

void Cp290OnPty::serve() {
    while (!stop_) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied under the lock so that the poll can wait without it and the test can reach
            // the device meanwhile.
            fd = master_;
        }
        if (fd < 0) return;
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, POLL_MS);
        // With no slave open the master reports a hang-up at once; wait as poll would have.
        if ((ready.revents & POLLHUP) && !(ready.revents & POLLIN))
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));

        std::unique_lock<std::mutex> lock(mutex_);
        // hang_up may have closed the line during the poll.
        if (master_ < 0) return;
        std::uint8_t bytes[256];
        const ssize_t got = ::read(master_, bytes, sizeof bytes);
        // A read with nothing to give returns -1 and the loop is skipped.
        for (ssize_t i = 0; i < got; ++i) hear(bytes[i]);
        // Advanced even when no byte came, so the model's own delays run out on a quiet line.
        device_.advance(elapsed_ms());
        while (device_.output_ready()) {
            // Tested before a byte is taken: with 0 nothing of the reply has left, with 3 three
            // bytes have and the fourth is waiting. The point needs a further byte ready, so a
            // count equal to the reply's length is not reached until the device has more to send.
            if (armed_ && sent_ == hang_after_) {
                // Cleared first, so the plan is carried out once and the rest of the reply goes
                // out uncounted.
                armed_ = false;
                if (!action_) {
                    close_line();
                    return;
                }
                action_();
            }
            const std::uint8_t byte = device_.take_output();
            if (!put(byte)) break;
            if (armed_) ++sent_;
            if (const int ms = crawl_ms_; ms > 0) {
                lock.unlock(); // the test may look meanwhile
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                lock.lock();
                // The line may have been hung up during the sleep, while the lock was free.
                if (master_ < 0) return;
            }
        }
    }
}

} // namespace halvo::test
