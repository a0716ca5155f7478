#include "platform/posix/files/replace_file.h"

#include "platform/posix/process/cleanup.h"
#include "platform/posix/process/write_all.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::posix {

namespace {

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A path without a slash is its own base name: "a/b.txt" gives "b.txt", and "b.txt" stays as it
// is.
std::string base_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The array ends in a NUL, so the modulus is sizeof LETTERS - 1 = 36, and the terminator cannot
// get into a file name.
std::string random_suffix() {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += LETTERS[source() % (sizeof LETTERS - 1)];
    return suffix;
}

// A rename survives a power loss once the directory entry itself is on the disk. Failures are
// ignored because the rename has already taken effect when commit() calls this.
void fsync_directory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

// AT_EACCESS asks for the effective user, the one an open would be judged by. A missing file gives
// ENOENT and so counts as not protected, which lets begin() create it.
bool write_protected(const std::string& path) {
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return false;
    return errno == EACCES || errno == EROFS || errno == EPERM;
}

FileReplacement::~FileReplacement() {
    abandon();
}

void FileReplacement::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Unlinked before it is forgotten, so the file stays registered for as long as it exists.
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    cleanup_forget_file(cleanup_slot_);
    cleanup_slot_ = -1;
}

int FileReplacement::begin(const std::string& target, unsigned mode) {
    // One object can serve several replacements: whatever an earlier begin() left uncommitted is
    // removed first.
    abandon();
    target_ = target;
    write_errno_ = 0;
    if (write_protected(target)) return EACCES;
    struct stat old {};
    replaces_ = ::stat(target.c_str(), &old) == 0;
    old_uid_ = old.st_uid;
    old_gid_ = old.st_gid;
    // Keeps the set-id and sticky bits along with the nine permission bits, and drops the file
    // type.
    old_mode_ = old.st_mode & 07777;

    // O_EXCL under a fresh name: never another's file, and the kernel applies the umask.
    const std::string directory = directory_of(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temporary = directory + "/." + base_of(target) + "." + random_suffix();
        // No fatal signal between the file's creation and its registration: it would stay.
        sigset_t fatal;
        sigset_t old_mask;
        sigemptyset(&fatal);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&fatal, signal_number);
        pthread_sigmask(SIG_BLOCK, &fatal, &old_mask);
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Saved at once, as the calls that follow may change errno.
        const int open_errno = errno;
        if (fd >= 0) cleanup_slot_ = cleanup_remember_file(temporary);
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        if (fd >= 0) {
            fd_ = fd;
            // Set only after the exclusive open succeeded, so abandon() cannot unlink a file that
            // another program made under that name.
            temporary_ = std::move(temporary);
            return 0;
        }
        // Only a name already taken is worth another attempt; a missing directory, for example,
        // would fail the same way each time.
        if (open_errno != EEXIST) return open_errno;
    }
    return EEXIST;
}

bool FileReplacement::write(const void* bytes, std::size_t count) {
    if (fd_ < 0 || write_errno_ != 0) return false;
    if (write_all(fd_, bytes, count)) return true;
    // Once set, it stops later writes, so no bytes can land after a gap.
    write_errno_ = errno;
    return false;
}

int FileReplacement::commit(Step& failed) {
    failed = Step::WRITE;
    if (fd_ < 0) return EBADF;
    if (write_errno_ != 0) return write_errno_;
    if (::fsync(fd_) != 0) return errno;
    // The new file takes the old one's place with its owner and permissions (the owner first:
    // a change of owner clears the set-id bits). Not the owner: the file becomes the user's
    // own, as an editor's save makes it.
    // The owner is changed only when it differs: a daemon whose system call filter refuses
    // chown replaces its own files without one.
    if (replaces_) {
        struct stat made {};
        const bool known = ::fstat(fd_, &made) == 0;
        const bool owner = !known || made.st_uid != old_uid_ || made.st_gid != old_gid_;
        if (owner) [[maybe_unused]]
            const int owned = ::fchown(fd_, old_uid_, old_gid_);
        if (owner || (made.st_mode & 07777) != old_mode_) ::fchmod(fd_, old_mode_);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errno;
    failed = Step::RENAME;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
    temporary_.clear();
    cleanup_forget_file(cleanup_slot_);
    cleanup_slot_ = -1;
    failed = Step::NONE;
    fsync_directory(directory_of(target_));
    return 0;
}

} // namespace halvo::posix
