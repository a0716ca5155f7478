#include "platform/posix/serial/line_lock.h"
#include "platform/posix/process/errno_text.h"

#include "platform/posix/files/text_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::posix {

namespace {

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The device's real path as a file name: every '/' a '_'.
std::string lock_name(const std::string& device) {
    char real[PATH_MAX];
    std::string path = ::realpath(device.c_str(), real) != nullptr ? real : device;
    for (char& c : path)
        if (c == '/') c = '_';
    return "halvo-line" + path + ".lock";
}

// The holder as the file names it, kept to printable characters (any user may write a file in
// a shared lock directory).
std::string lock_holder(int fd) {
    char text[128] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid;
    std::string program;
    bool in_program = false;
    for (ssize_t i = 0; i < got; ++i) {
        const char c = text[i];
        if (c == '\n') break;
        if (!in_program && c == ' ') {
            in_program = true;
        } else if (!in_program) {
            if (c < '0' || c > '9') return "another program";
            pid += c;
        } else if (c >= 0x20 && c < 0x7F && program.size() < 32) {
            program += c;
        }
    }
    if (pid.empty()) return "another program";
    return "PID " + pid + (program.empty() ? "" : " (" + program + ")");
}

void name_lock_holder(int fd, const std::string& program) {
    const std::string text = std::to_string(::getpid()) + " " + program + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) {
        // The name is a courtesy; the lock holds without it.
    }
}

} // namespace

LineLock::~LineLock() {
    release();
}

std::string LineLock::default_dir() {
    const char* chosen = std::getenv("HALVO_LOCK_DIR");
    if (chosen != nullptr && chosen[0] != '\0') return chosen;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && is_directory(runtime)) {
        const std::string dir = std::string(runtime) + "/halvo";
        std::string unmade; // the fallbacks below say what is missing
        if (!is_directory(dir)) make_private_folder(dir, unmade);
        if (is_directory(dir)) return dir;
    }
    if (is_directory("/run/lock") && ::access("/run/lock", W_OK) == 0) return "/run/lock";
    return {};
}

bool LineLock::take(const std::string& device, const std::string& program, const std::string& dir,
                    std::string& holder, bool& busy) {
    release();
    busy = false;
    const std::string where = dir.empty() ? default_dir() : dir;
    if (where.empty()) return true;
    const std::string path = where + "/" + lock_name(device);
    switch (take_file(path, program, 0644, holder)) {
    case LockTry::TAKEN: return true;
    case LockTry::BUSY: busy = true; return false;
    case LockTry::CANNOT_OPEN:
        holder = errno_text("cannot make the lock file " + path);
        return false;
    case LockTry::CANNOT_LOCK: holder = errno_text("cannot lock " + path); return false;
    }
    return false;
}

LockTry LineLock::take_file(const std::string& path, const std::string& program, int mode,
                            std::string& holder) {
    release();
    // A holder removes the file as it lets go, so the file opened here may be gone from the
    // path (or the path may name a newer one) by the time its lock is had: then it is let go
    // and the path tried again. A few rounds at most unless others keep taking it between.
    for (int round = 0; round < 100; ++round) {
        // No following a link someone else planted in a shared directory.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        if (fd < 0) return LockTry::CANNOT_OPEN;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            const bool busy = why == EWOULDBLOCK;
            if (busy) holder = lock_holder(fd);
            ::close(fd);
            errno = why;
            return busy ? LockTry::BUSY : LockTry::CANNOT_LOCK;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) != 0 || ::lstat(path.c_str(), &named) != 0 ||
            locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        name_lock_holder(fd, program);
        fd_ = fd;
        owner_ = ::getpid();
        path_ = path;
        return LockTry::TAKEN;
    }
    holder = "another program";
    return LockTry::BUSY;
}

void LineLock::release() {
    if (fd_ < 0) return;
    // Removed while still locked, so no taker can lock the file and keep it: one that opened
    // it before the removal finds the path no longer names it and tries again. Only by the
    // process that took it: a child that inherited the object leaves the parent's file alone.
    if (owner_ == ::getpid() && ::unlink(path_.c_str()) != 0 && ::ftruncate(fd_, 0) != 0) {
        // A file that cannot be removed is emptied; the lock holds either way.
    }
    ::close(fd_);
    fd_ = -1;
}

} // namespace halvo::posix
