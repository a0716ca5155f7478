/*
 * Small wrappers around the system calls the daemon's loop makes on connections, paths and clocks.
 * A caller waits with wait_ready, then moves bytes with read_waiting and send_some, neither of
 * which blocks, so one slow client can't hold up the rest. The path functions report failure by an
 * empty string or by the path unchanged. FolderVisit changes the working folder of the whole
 * process, so relative paths mean something else while one is alive.
 */
#include "platform/posix/daemon/serve_io.h"

#include "platform/posix/daemon/poller.h"
#include "platform/posix/process/errno_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::posix {

int wait_ready(std::vector<Watched>& watched, int timeout_ms) {
    PollPoller poller;
    std::vector<loop::PollFd> fds;
    fds.reserve(watched.size());
    for (const Watched& w : watched) fds.push_back({w.fd, true, w.write});
    const int n = poller.wait(fds, timeout_ms);
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const loop::PollFd& f = fds[i];
        // A hangup counts as ready, because only the read that follows shows the caller that the
        // peer is gone.
        watched[i].ready = n > 0 && (f.readable || f.hangup);
        watched[i].writable = n > 0 && watched[i].write && (f.writable || f.hangup);
    }
    return n > 0 ? n : 0; // a signal, the time passed, or the wait failed
}

bool read_waiting(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            // A read that doesn't fill the buffer ends the call: 5000 waiting bytes come as 4096
            // and then 904. After exactly 4096 the next recv decides, and if it finds the
            // connection closed the result is false although `into` has grown.
            if (static_cast<std::size_t>(n) < sizeof buffer) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

long send_some(int fd, std::string_view bytes) {
    for (;;) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        // 0 means the send buffer is full and the same bytes can be tried again later; -1 is
        // final.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

std::string device_identity(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

std::string open_file_identity(int fd) {
    if (fd < 0) return {};
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminating NUL, so the string below is built from the count.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    return device_identity(std::string(target, static_cast<std::size_t>(n)));
}

std::string working_folder() {
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) != nullptr ? std::string(here) : std::string();
}

std::string absolute_path(const std::string& path) {
    // The path is only prefixed: "." and ".." stay in it, links aren't followed, and the file
    // needn't exist.
    if (path.empty() || path[0] == '/') return path;
    const std::string here = working_folder();
    return here.empty() ? path : here + "/" + path;
}

FolderVisit::~FolderVisit() {
    if (back_ < 0) return;
    // The daemon's own paths are absolute; going back only keeps the next command's start plain.
    (void)!::fchdir(back_);
    ::close(back_);
}

bool FolderVisit::enter(const std::string& folder, std::string& error) {
    // Opened on the first call only, so a second enter() still leads back to where the process was
    // before the first. A descriptor finds that folder even if it is renamed meanwhile.
    if (back_ < 0) back_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (::chdir(folder.c_str()) != 0) {
        error = errno_text("cannot enter the working folder " + folder);
        return false;
    }
    return true;
}

} // namespace halvo::posix

#include <ctime>

namespace halvo::posix {
long long monotonic_now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // 12 s and 345,678,901 ns give 12,345 ms; the fraction is cut, not rounded.
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}
long long unix_now_seconds() {
    return static_cast<long long>(::time(nullptr));
}
int utc_offset_minutes(long long unix_seconds) {
    const ::time_t t = static_cast<::time_t>(unix_seconds);
    struct ::tm local {};
    if (::localtime_r(&t, &local) == nullptr) return 0;
    // tm_gmtoff is in seconds east of UTC with summer time included: 19800 gives 330, and -12600
    // gives -210.
    return static_cast<int>(local.tm_gmtoff / 60);
}
} // namespace halvo::posix
