/*
 * Tells a loop that one named file may have changed, by watching the folder that holds it.
 * WATCH_FILE sets up a non-blocking inotify descriptor and hands it to an InotifyWatch, which owns
 * it from then on. The loop waits on that descriptor and then calls changed(), which empties the
 * queue and keeps only what concerns the file's name. The two reload functions pass straight on to
 * SignalFlags.
 */
#include "platform/posix/daemon/file_watch.h"

#include "platform/posix/daemon/signal_flags.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

namespace halvo::posix {

namespace {

class InotifyWatch : public FileWatch {
  public:
    InotifyWatch(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~InotifyWatch() override { ::close(fd_); }
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    int fd() override { return fd_; }
    bool changed() override {
        bool ours = false;
        // One event with the longest file name needs 16 + 256 = 272 bytes, so at least one always
        // fits; a read into less room than the next event needs would fail with EINVAL.
        alignas(inotify_event) char buffer[4096];
        // No early return on a match: events left in the queue would keep the descriptor readable
        // and wake the loop again for the same change.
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
                // `len` counts the name with its NUL padding, so a header of 16 and a `len` of 16
                // put the next event 32 bytes on.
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
    // The folder is watched because a watch on the file would follow its inode, and a file
    // replaced by renaming another over it gets a new one.
    const std::string folder = file.parent_path().string();
    constexpr std::uint32_t MASK = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                   IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(fd, folder.c_str(), MASK) < 0) {
        error = "cannot watch the folder " + folder + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<InotifyWatch>(fd, file.filename().string());
}

void CATCH_RELOAD_SIGNAL() {
    SignalFlags::catch_reload_quietly();
}

bool RELOAD_REQUESTED() {
    return SignalFlags::take_reload();
}

} // namespace halvo::posix
