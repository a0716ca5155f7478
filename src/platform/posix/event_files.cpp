#include "platform/posix/event_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace halvo::posix {

namespace {

constexpr int LINK_LIMIT = 40; // as the kernel's own limit on a chain of symbolic links

std::string reason(const std::string& doing, const std::string& name, int error_number) {
    return doing + " " + name + ": " + std::strerror(error_number);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a save must replace: a symbolic link is followed to the file it names, so that the
// link stays a link. A link to nowhere gives the place where its file is to be.
bool follow_links(const std::string& name, std::string& target, std::string& error) {
    target = name;
    for (int step = 0; step < LINK_LIMIT; ++step) {
        struct stat info {};
        if (lstat(target.c_str(), &info) != 0) {
            if (errno == ENOENT) return true;
            error = reason("cannot create", name, errno);
            return false;
        }
        if (!S_ISLNK(info.st_mode)) return true;
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length < 0) {
            error = reason("cannot create", name, errno);
            return false;
        }
        const std::string points_to(link.data(), static_cast<std::size_t>(length));
        target = points_to.front() == '/' ? points_to : directory_of(target) + "/" + points_to;
    }
    error = reason("cannot create", name, ELOOP);
    return false;
}

bool fsync_directory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t count, int& error_number) {
    while (count > 0) {
        const ssize_t done = ::write(fd, bytes, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            error_number = errno;
            return false;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

// Written beside the target under a name of its own, renamed over it on commit.
class ReplacingFile : public EventFileOut {
  public:
    ReplacingFile(int fd, std::string name, std::string temporary, std::string target,
                  bool replaces, const struct stat& old)
        : fd_(fd), name_(std::move(name)), temporary_(std::move(temporary)),
          target_(std::move(target)), replaces_(replaces), old_(old) {}

    ~ReplacingFile() override {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) unlink(temporary_.c_str());
    }

    bool write(const std::uint8_t* bytes, std::size_t count) override {
        if (write_errno_ != 0) return false;
        return write_all(fd_, bytes, count, write_errno_);
    }

    bool commit(std::string& error) override {
        if (committed_) return true;
        if (write_errno_ != 0) {
            error = reason("cannot write", name_, write_errno_);
            return false;
        }
        if (fsync(fd_) != 0) {
            error = reason("cannot write", name_, errno);
            return false;
        }
        // The new file takes the old one's place with its owner and permissions (the owner
        // first: a change of owner clears the set-id bits). A new file was created with
        // 0666 less the umask, as any other.
        if (replaces_) {
            if (fchown(fd_, old_.st_uid, old_.st_gid) != 0) {
                // Not the owner: the file becomes the user's own, as an editor's save makes it.
            }
            fchmod(fd_, old_.st_mode & 07777);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error = reason("cannot write", name_, errno);
            return false;
        }
        if (rename(temporary_.c_str(), target_.c_str()) != 0) {
            error = reason("cannot replace", name_, errno);
            return false;
        }
        committed_ = true;
        fsync_directory(directory_of(target_));
        return true;
    }

  private:
    int fd_;
    std::string name_;
    std::string temporary_;
    std::string target_;
    bool replaces_;
    struct stat old_;
    int write_errno_ = 0;
    bool committed_ = false;
};

// The target itself, where nothing can be made beside it. The bytes wait in memory until the
// commit, so that an abandoned save leaves the old contents alone.
class InPlaceFile : public EventFileOut {
  public:
    InPlaceFile(int fd, std::string name, std::string target, bool created)
        : fd_(fd), name_(std::move(name)), target_(std::move(target)), created_(created) {}

    ~InPlaceFile() override {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_ && created_) unlink(target_.c_str());
    }

    bool write(const std::uint8_t* bytes, std::size_t count) override {
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        return true;
    }

    bool commit(std::string& error) override {
        if (committed_) return true;
        int write_errno = 0;
        if (lseek(fd_, 0, SEEK_SET) != 0 ||
            !write_all(fd_, bytes_.data(), bytes_.size(), write_errno) ||
            ftruncate(fd_, static_cast<off_t>(bytes_.size())) != 0 || fsync(fd_) != 0) {
            error = reason("cannot write", name_, write_errno != 0 ? write_errno : errno);
            return false;
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error = reason("cannot write", name_, errno);
            return false;
        }
        committed_ = true;
        return true;
    }

  private:
    int fd_;
    std::string name_;
    std::string target_;
    bool created_;
    std::vector<std::uint8_t> bytes_;
    bool committed_ = false;
};

class DiskFileIn : public EventFileIn {
  public:
    DiskFileIn(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~DiskFileIn() override { ::close(fd_); }

    long read(std::uint8_t* bytes, std::size_t count, std::string& error) override {
        for (;;) {
            const ssize_t got = ::read(fd_, bytes, count);
            if (got >= 0) return static_cast<long>(got);
            if (errno == EINTR) continue;
            error = reason("cannot read", name_, errno);
            return -1;
        }
    }

  private:
    int fd_;
    std::string name_;
};

std::string random_suffix() {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += LETTERS[source() % (sizeof LETTERS - 1)];
    return suffix;
}

} // namespace

namespace {

// The system ends a name at its first NUL byte: such a name would reach another file than the
// one typed.
bool whole_name(const std::string& name, std::string& error) {
    if (name.find('\0') == std::string::npos) return true;
    error = "a file name cannot hold a NUL byte";
    return false;
}

} // namespace

std::unique_ptr<EventFileOut> DiskFiles::create(const std::string& name, std::string& error) {
    if (!whole_name(name, error)) return nullptr;
    std::string target;
    if (!follow_links(name, target, error)) return nullptr;
    struct stat old {};
    const bool replaces = stat(target.c_str(), &old) == 0;
    if (replaces && !S_ISREG(old.st_mode)) {
        error = name + " is not a regular file";
        return nullptr;
    }

    // O_EXCL with mode 0666: the kernel applies the umask, as to any new file.
    const std::string directory = directory_of(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temporary = directory + "/." + base_of(target) + "." + random_suffix();
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return std::make_unique<ReplacingFile>(fd, name, std::move(temporary), target, replaces,
                                                   old);
        if (errno != EEXIST) break;
    }

    bool created = true;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
        error = reason("cannot create", name, errno);
        return nullptr;
    }
    return std::make_unique<InPlaceFile>(fd, name, target, created);
}

std::unique_ptr<EventFileIn> DiskFiles::open(const std::string& name, std::string& error) {
    if (!whole_name(name, error)) return nullptr;
    // Non-blocking for the open alone, so that a FIFO cannot hold it.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = reason("cannot open", name, errno);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = name + " is not a regular file";
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<DiskFileIn>(fd, name);
}

} // namespace halvo::posix
