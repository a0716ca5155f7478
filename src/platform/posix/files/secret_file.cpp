/*
 * Judges a file by its owner and permission bits, reads it whole, and replaces it whole. The
 * reader opens the path once and uses that descriptor for both the fstat behind the judgement and
 * the read loop. A bad judgement does not stop the read: the text comes back beside the problem,
 * so a caller has to look at both `error` and `problem` before using it. The writer fills a
 * sibling named `path` plus ".new" and renames it over `path`.
 */
#include "platform/posix/files/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace halvo::posix {

namespace {

// "read", "write" or "read and write" for the two bits of one class of users.
std::string rights(unsigned mode, unsigned read_bit, unsigned write_bit) {
    const bool reads = (mode & read_bit) != 0;
    const bool writes = (mode & write_bit) != 0;
    if (reads && writes) return "read and write";
    if (reads) return "read";
    if (writes) return "write";
    return {};
}

} // namespace

std::string SECRET_FILE_PROBLEM(const std::string& path, unsigned mode, unsigned owner,
                                unsigned user, const std::string& what) {
    // Checked before the bits, since chmod by a user who is not the owner would be refused; hence
    // the advice to copy. Root gets no exception: uid 0 reading a file of uid 1000 is refused too.
    if (owner != user)
        return path + " holds " + what + " but belongs to another user (uid " +
               std::to_string(owner) + "); refused. Keep it in a file of your own: cp " + path +
               " FILE && chmod 600 FILE";
    // Execute and set-id bits are not looked at: 0711 passes, 0640 gives "read" for the group and
    // nothing for others.
    const std::string group = rights(mode, S_IRGRP, S_IWGRP);
    const std::string others = rights(mode, S_IROTH, S_IWOTH);
    if (group.empty() && others.empty()) return {};
    std::string who;
    // At least one is non-empty here, so equal means both have the same rights: 0644 gives "its
    // group and others can read".
    if (group == others)
        who = "its group and others can " + group;
    else if (others.empty())
        who = "its group can " + group;
    else if (group.empty())
        who = "others can " + others;
    else
        who = "its group can " + group + " it and others can " + others;
    return path + " holds " + what + " but " + who + " it; refused. Make it yours alone: chmod " +
           "600 " + path;
}

SecretFileRead READ_SECRET_FILE(const std::string& path, const std::string& what) {
    SecretFileRead read;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        read.error = errno;
        return read;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        read.error = errno;
    } else {
        read.problem =
            SECRET_FILE_PROBLEM(path, info.st_mode & 07777, info.st_uid, ::geteuid(), what);
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                read.text.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                // Only a read of 0 ends the text; EINTR matches no branch and goes round again.
                break;
            } else if (errno != EINTR) {
                read.error = errno;
                break;
            }
        }
    }
    ::close(fd);
    // A read that failed midway must not pass for a whole file.
    if (read.error != 0) read.text.clear();
    return read;
}

bool WRITE_SECRET_FILE(const std::string& path, const std::string& text, std::string& error) {
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str()); // one left by a daemon that died
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot make " + temporary + ": " + std::strerror(errno);
        return false;
    }
    // The umask can take bits from the 0600 given to open, such as 0277 leaving 0400; fchmod
    // ignores it.
    bool written = ::fchmod(fd, 0600) == 0;
    for (std::size_t at = 0; written && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // A short write moves `at` on and the rest is retried; 0 counts as failure, or the loop
        // could spin.
        written = n > 0;
        if (written) at += static_cast<std::size_t>(n);
    }
    const int why = errno;
    if (::close(fd) != 0 && written) written = false;
    // The rename is reached only when every byte was written, so a failure leaves the old file in
    // place.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : why);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace halvo::posix
