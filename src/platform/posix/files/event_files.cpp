#include "platform/posix/files/event_files.h"
#include "platform/posix/process/errno_text.h"

#include "platform/posix/files/replace_file.h"
#include "platform/posix/process/write_all.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace halvo::posix {

namespace {

constexpr int LINK_LIMIT = 40; // as the kernel's own limit on a chain of symbolic links

std::string reason(const std::string& doing, const std::string& name, int error_number) {
    return errno_text(doing + " " + name, error_number);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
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

// Written beside the target under a name of its own, renamed over it on commit.
class ReplacingFile : public EventFileOut {
  public:
    ReplacingFile(std::unique_ptr<FileReplacement> replacement, std::string name)
        : replacement_(std::move(replacement)), name_(std::move(name)) {}

    bool write(const std::uint8_t* bytes, std::size_t count) override {
        return replacement_->write(bytes, count);
    }

    bool commit(std::string& error) override {
        if (committed_) return true;
        FileReplacement::Step failed = FileReplacement::Step::NONE;
        const int error_number = replacement_->commit(failed);
        if (error_number != 0) {
            error =
                reason(failed == FileReplacement::Step::RENAME ? "cannot replace" : "cannot write",
                       name_, error_number);
            return false;
        }
        committed_ = true;
        return true;
    }

  private:
    std::unique_ptr<FileReplacement> replacement_;
    std::string name_;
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
        if (lseek(fd_, 0, SEEK_SET) != 0 || !write_all(fd_, bytes_.data(), bytes_.size()) ||
            ftruncate(fd_, static_cast<off_t>(bytes_.size())) != 0 || fsync(fd_) != 0) {
            error = reason("cannot write", name_, errno);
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

    // A rename would go around the file's own permission: refused as an open would refuse it.
    if (replaces && write_protected(target)) {
        error = reason("cannot create", name, EACCES);
        return nullptr;
    }
    // Mode 0666: the kernel applies the umask, as to any new file.
    auto replacement = std::make_unique<FileReplacement>();
    if (replacement->begin(target, 0666) == 0)
        return std::make_unique<ReplacingFile>(std::move(replacement), name);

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

bool DiskFiles::same_file(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace halvo::posix
