#include "platform/posix/sim_host/sim_host.h"

#include "platform/posix/files/replace_file.h"
#include "platform/posix/files/text_file.h"
#include "platform/posix/process/errno_text.h"
#include "platform/posix/process/tool_process.h"
#include "platform/posix/serial/line_lock.h"
#include "sim/simulated_cp290.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <variant>

namespace halvo::posix {

namespace {

constexpr int LONGEST_SLEEP_MS = 60'000;
constexpr int RETRY_MS = 200; // after a fault of the pty itself, so a broken line is no busy loop
constexpr std::int64_t BYTE_THIRDS = 50; // one byte of 10 bits at 600 baud, in thirds of a ms

std::string timestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The simulator's thread beside a daemon that works out a client's local time: the own zone.
    const LocalClock c = OWN_LOCAL_TIME(now.tv_sec).clock;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", c.year, c.month,
                  c.day_of_month, c.hour, c.minute, c.second, now.tv_nsec / 1'000'000);
    return text;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool make_raw(int fd, bool line_speed, std::string& error) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        error = errno_text("cannot read the pseudo-terminal's settings");
        return false;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (line_speed) {
        ::cfsetispeed(&t, B600);
        ::cfsetospeed(&t, B600);
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        error = errno_text("cannot set the pseudo-terminal raw");
        return false;
    }
    return true;
}

} // namespace

struct SimHost::State {
    SimHostOptions options;
    sim::Cp290 device;
    int master = -1;
    LineLock state_lock;      // the state file's lock, held while running
    bool state_busy = false;  // the last start found the state file held by another
    std::string state_holder; // who, as its lock file names it
    int slave = -1;           // held open so the line keeps its settings and never hangs up on us
    int wake[2] = {-1, -1};
    int panel[2] = {-1, -1}; // front-panel keys from other threads, one PanelPress a write
    std::string path;
    bool linked = false;
    bool running = false;
    bool dirty = false;
    bool told_discard = false;
    std::string last_save_error;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::chrono::steady_clock::time_point started;

    // The host's bytes on their way to the device. A serial line carries them at its own rate
    // however fast the host writes; a pty would deliver them at once. Times in thirds of a
    // millisecond, in which a byte at 600 baud takes exactly 50.
    struct Inbound {
        std::uint8_t value;
        std::int64_t arrives;
    };
    std::deque<Inbound> inbound;
    std::int64_t inbound_line_free = 0;

    void take_from_host(const std::uint8_t* bytes, std::size_t count) {
        const std::int64_t now = elapsed() * 3;
        for (std::size_t i = 0; i < count; ++i) {
            if (!options.paced) {
                inbound.push_back({bytes[i], now});
                continue;
            }
            inbound_line_free = std::max(inbound_line_free, now) + BYTE_THIRDS;
            inbound.push_back({bytes[i], inbound_line_free});
        }
    }

    // Hands the device every host byte that has crossed the line by now, each at its moment.
    void deliver_inbound() {
        const std::int64_t now = elapsed() * 3;
        while (!inbound.empty() && inbound.front().arrives <= now) {
            device.advance(inbound.front().arrives / 3);
            device.receive(inbound.front().value);
            inbound.pop_front();
        }
    }

    sim::Millis elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
            .count();
    }

    void log(const std::string& line) {
        if (!options.log) return;
        options.log->put(timestamp() + " " + line + "\n");
        options.log->flush();
    }

    void save() {
        dirty = false;
        if (options.state_file.empty()) return;
        std::string error;
        if (replace_whole_file(options.state_file,
                               sim::serialize_memory(device.memory(), std::time(nullptr)), error)) {
            last_save_error.clear();
        } else if (error != last_save_error) {
            last_save_error = error;
            log("memory not saved: " + error);
        }
    }

    // Puts every byte that has crossed the line by now into the pty. False when the pty takes
    // no more for the moment.
    bool send_ready() {
        while (device.output_ready()) {
            const std::uint8_t byte = device.peek_output();
            const ssize_t n = ::write(master, &byte, 1);
            if (n == 1) {
                device.take_output();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The line's input is full: no one has read it for a long while. What is there
                // is stale; a client purges before every command anyway.
                ::tcflush(slave, TCIFLUSH);
                if (!told_discard) {
                    log("no one reads the line: unread bytes discarded");
                    told_discard = true;
                }
                if (::write(master, &byte, 1) == 1) {
                    device.take_output();
                    continue;
                }
                return false;
            }
            // Any other failure: the byte is lost on the line, as it would be on a real one.
            device.take_output();
        }
        told_discard = false;
        return true;
    }

    void serve() {
        int pause_ms = 0;
        bool blocked = false;
        while (!stopping.load()) {
            deliver_inbound();
            device.advance(elapsed());
            // What the device acknowledges is on the disk before the acknowledge goes out.
            if (dirty) save();
            blocked = !send_ready();

            const sim::Millis now = elapsed();
            sim::Millis wait = device.next_wakeup() - now;
            if (!inbound.empty()) wait = std::min(wait, inbound.front().arrives / 3 + 1 - now);
            wait = std::clamp<sim::Millis>(wait, pause_ms, LONGEST_SLEEP_MS);
            if (blocked) wait = std::max<sim::Millis>(wait, RETRY_MS);
            pollfd fds[3] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}, {panel[0], POLLIN, 0}};
            const int ready = ::poll(fds, 3, static_cast<int>(wait));
            pause_ms = 0;
            if (ready < 0) {
                if (errno != EINTR) pause_ms = RETRY_MS;
                continue;
            }
            if (fds[1].revents) break;
            if (fds[2].revents & POLLIN) {
                sim::ControlAction action;
                if (::read(panel[0], &action, sizeof action) == static_cast<ssize_t>(sizeof action))
                    act(action);
            }
            if (fds[0].revents & POLLIN) {
                std::uint8_t buffer[512];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) {
                    take_from_host(buffer, static_cast<std::size_t>(n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    pause_ms = RETRY_MS;
                }
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                pause_ms = RETRY_MS;
            }
        }
    }

    void act(const sim::ControlAction& action) {
        if (const auto* key = std::get_if<sim::PanelPress>(&action)) {
            device.press(*key);
        } else if (const auto* power = std::get_if<sim::PowerSwitch>(&action)) {
            if (power->on)
                device.power_on(options.battery);
            else
                device.power_off();
        } else if (const auto* shift = std::get_if<sim::ClockShift>(&action)) {
            device.shift_clock(shift->ms);
            dirty = true;
        } else if (const auto* noise = std::get_if<sim::LineNoise>(&action)) {
            device.noise_for(noise->ms);
        }
    }

    void release() {
        state_lock.release();
        close_fd(master);
        close_fd(slave);
        close_fd(wake[0]);
        close_fd(wake[1]);
        close_fd(panel[0]);
        close_fd(panel[1]);
        if (linked) {
            // Only our own link goes: another simulator may have taken the name since.
            char target[4096];
            const ssize_t n = ::readlink(options.link_path.c_str(), target, sizeof target - 1);
            if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == path)
                ::unlink(options.link_path.c_str());
            linked = false;
        }
    }

    bool open_line(std::string& error) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) {
            error = errno_text("cannot open a pseudo-terminal");
            return false;
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            error = errno_text("cannot unlock the pseudo-terminal");
            return false;
        }
        const char* name = ::ptsname(master);
        if (!name) {
            error = errno_text("cannot name the pseudo-terminal");
            return false;
        }
        path = name;
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slave < 0) {
            error = errno_text("cannot open " + path);
            return false;
        }
        if (!make_raw(slave, true, error) || !make_raw(master, false, error)) return false;
        const int flags = ::fcntl(master, F_GETFL);
        if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
            error = errno_text("cannot set up the pseudo-terminal");
            return false;
        }
        if (::pipe(wake) != 0) {
            error = errno_text("cannot make a pipe");
            return false;
        }
        ::fcntl(wake[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(wake[1], F_SETFD, FD_CLOEXEC);
        if (::pipe2(panel, O_CLOEXEC) != 0) {
            error = errno_text("cannot make a pipe");
            return false;
        }
        return true;
    }

    bool make_link(std::string& error) {
        const std::string& link = options.link_path;
        struct stat st {};
        if (::lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                error = "cannot link " + link + ": it exists and is not a symbolic link";
                return false;
            }
            ::unlink(link.c_str()); // left behind by an earlier run
        }
        if (::symlink(path.c_str(), link.c_str()) != 0) {
            error = errno_text("cannot link " + link);
            return false;
        }
        linked = true;
        return true;
    }

    // The state file's place is tried at the start, so that no change is lost unseen at the
    // first save, and taken for this host alone.
    bool claim_state(std::string& error) {
        const std::string& file = options.state_file;
        if (file.empty()) return true;
        const std::string dir = parent_of(file);
        if (options.make_directories && !make_private_folders(dir, error)) return false;
        const std::string lock = file + ".lock";
        switch (state_lock.take_file(lock, program_invocation_short_name, 0600, state_holder)) {
        case LockTry::TAKEN: break;
        case LockTry::BUSY:
            state_busy = true;
            error = file + " is in use by another program";
            return false;
        case LockTry::CANNOT_OPEN:
            error = errno_text("cannot keep the memory in " + file);
            return false;
        case LockTry::CANNOT_LOCK: error = errno_text("cannot lock " + lock); return false;
        }
        if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            error = errno_text("cannot keep the memory in " + file);
            state_lock.release();
            return false;
        }
        if (write_protected(file)) {
            errno = EACCES;
            error = errno_text("cannot write " + file);
            state_lock.release();
            return false;
        }
        return true;
    }

    bool load_memory(std::string& error) {
        if (options.state_file.empty()) return true;
        std::string text;
        // A missing file is a device fresh from the box.
        bool missing = false;
        std::string why_not;
        if (!read_text_file(options.state_file, text, missing, why_not)) {
            if (missing) return true;
            error = why_not;
            return false;
        }
        sim::DeviceMemory memory;
        std::int64_t saved_at = 0;
        std::string why;
        if (!sim::deserialize_memory(text, memory, saved_at, why)) {
            // Refused rather than replaced: the file may be the user's only copy of the events.
            error = options.state_file + ": " + why;
            return false;
        }
        device.load(memory);
        const std::int64_t away = std::time(nullptr) - saved_at;
        if (saved_at > 0 && away > 0) device.let_time_pass(away * sim::SECOND_MS);
        return true;
    }
};

SimHost::SimHost() : state_(std::make_unique<State>()) {}

SimHost::~SimHost() {
    stop();
}

bool SimHost::start(const SimHostOptions& options, std::string& error) {
    State& s = *state_;
    if (s.running) {
        error = "the simulated CP-290 is already running on " + s.path;
        return false;
    }
    s.options = options;
    sim::Cp290Options device_options;
    device_options.paced = options.paced;
    device_options.self_test_delay_ms = options.self_test_delay_ms;
    device_options.power_line_ms = options.power_line_ms;
    device_options.seed = static_cast<std::uint64_t>(std::time(nullptr));
    s.device = sim::Cp290(device_options);
    s.path.clear();
    s.dirty = false;
    s.last_save_error.clear();
    s.stopping = false;
    s.state_busy = false;
    s.state_holder.clear();

    if (!s.claim_state(error) || !s.load_memory(error)) {
        s.release();
        return false;
    }
    if (!s.open_line(error) || (!options.link_path.empty() && !s.make_link(error))) {
        s.release();
        return false;
    }
    s.device.on_log([&s](const std::string& line) { s.log(line); });
    s.device.on_save([&s](const sim::DeviceMemory&) { s.dirty = true; });
    s.started = std::chrono::steady_clock::now();
    s.running = true;
    // The thread inherits the mask: the program's handlers never run in it, and a signal never
    // finds it in the middle of a save.
    sigset_t blocked;
    sigset_t old_mask;
    sigemptyset(&blocked);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH})
        sigaddset(&blocked, signal_number);
    pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
    s.thread = std::thread([&s] { s.serve(); });
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return true;
}

const std::string& SimHost::device_path() const {
    return state_->path;
}

void SimHost::press(const sim::PanelPress& key) {
    control(sim::ControlAction{key});
}

void SimHost::control(const sim::ControlAction& action) {
    static_assert(std::is_trivially_copyable_v<sim::ControlAction>);
    static_assert(sizeof(sim::ControlAction) < PIPE_BUF);
    State& s = *state_;
    if (!s.running) return;
    // Smaller than PIPE_BUF: the write is whole or not at all.
    while (::write(s.panel[1], &action, sizeof action) < 0 && errno == EINTR) {
    }
}

bool SimHost::state_busy() const {
    return state_->state_busy;
}

const std::string& SimHost::state_holder() const {
    return state_->state_holder;
}

bool SimHost::running() const {
    return state_->running;
}

void SimHost::stop() {
    State& s = *state_;
    if (!s.running) return;
    s.stopping = true;
    const char byte = 1;
    while (::write(s.wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    s.thread.join();
    s.save();
    s.release();
    s.running = false;
    s.log("simulated CP-290 stopped");
}

} // namespace halvo::posix
