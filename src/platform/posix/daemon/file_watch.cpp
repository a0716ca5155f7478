/*
 * Tells when one file changes by listening with inotify to the folder that holds it, and turns
 * SIGHUP into a flag for polling. WATCH_FILE hands a non-blocking descriptor to an InotifyWatch;
 * its user waits for fd() to become readable, then calls changed() to drain the events. The
 * handler and RELOAD_REQUESTED share only reload_flag.
 */
#include "platform/posix/daemon/file_watch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

namespace halvo::posix {

namespace {

volatile std::sig_atomic_t reload_flag = 0;

void on_reload(int) {
    reload_flag = 1;
}

class InotifyWatch : public FileWatch {
  public:
    InotifyWatch(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~InotifyWatch() override { ::close(fd_); }
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    int fd() override { return fd_; }
    bool changed() override {
        bool ours = false;
        // Filled with whole records by read(), each a header followed by len name bytes.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break; // EAGAIN: all taken
            for (ssize_t at = 0; at < got;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof event;
                // A folder that went (IN_IGNORED, IN_DELETE_SELF) changes the file too.
                if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) ||
                    (event.len > 0 && name_ == name))
                    ours = true;
                // len includes the name's zero padding, so this lands on the next header: 16
                // header bytes and a name padded to 16 move `at` from 0 to 32.
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
        return ours;
    }

  private:
    int fd_;
    std::string name_;
};

} // namespace

std::unique_ptr<FileWatch> WATCH_FILE(const std::string& path, std::string& error) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(path, ec);
    if (ec) {
        error = "cannot watch " + path + ": " + ec.message();
        return nullptr;
    }
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        error = "cannot watch " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    const std::string folder = file.parent_path().string();
    constexpr std::uint32_t MASK = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                   IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    // The watch belongs to the inotify descriptor, so closing that descriptor is enough to end it.
    if (::inotify_add_watch(fd, folder.c_str(), MASK) < 0) {
        error = "cannot watch the folder " + folder + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<InotifyWatch>(fd, file.filename().string());
}

void CATCH_RELOAD_SIGNAL() {
    struct sigaction action {};
    action.sa_handler = on_reload;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the loop's wait returns at once and the request is seen.
    ::sigaction(SIGHUP, &action, nullptr);
}

bool RELOAD_REQUESTED() {
    if (reload_flag == 0) return false;
    // Cleared before the caller rereads anything, so a SIGHUP during the rereading asks for
    // another round.
    reload_flag = 0;
    return true;
}

} // namespace halvo::posix
