// The daemon's listening socket: its lock, its mode and group, and each peer checked.
#include "platform/posix/daemon/socket_address.h"
#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/process/errno_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::posix {

namespace {

// Whether `id` is the peer's group or one of its supplementary groups.
bool peer_in_group(int c, const ucred& peer, gid_t id) {
    if (peer.gid == id) return true;
    gid_t groups[256];
    socklen_t length = sizeof groups;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERGROUPS, groups, &length) != 0) return false;
    for (socklen_t i = 0; i < length / sizeof(gid_t); ++i)
        if (groups[i] == id) return true;
    return false;
}

} // namespace

SocketServer::~SocketServer() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Only the socket made here: another daemon's that replaced it stays.
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == made_dev_ && st.st_ino == made_ino_)
            ::unlink(path_.c_str());
    }
    if (lock_ >= 0) ::close(lock_);
}

bool SocketServer::listen(const std::string& path, std::string& error) {
    sockaddr_un a{};
    if (!socket_address(path, a, error)) return false;
    const std::string lock_path = path + ".lock";
    lock_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0) {
        error = errno_text("cannot open " + lock_path);
        return false;
    }
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "a daemon already serves on " + path
                                     : errno_text("cannot lock " + lock_path);
        ::close(lock_);
        lock_ = -1;
        return false;
    }
    // A socket file left by a daemon that died is replaced; one a daemon answers on is not.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ::close(probe);
        error = "a daemon already serves on " + path;
        return false;
    }
    if (probe >= 0) ::close(probe);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is no socket; refused";
            return false;
        }
        ::unlink(path.c_str());
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        error = errno_text("cannot make a socket");
        return false;
    }
    // The folder says who may connect: its owner alone (0700), or also its group (0750, the
    // system service's folder, for the members of the halvo group). The socket is made with
    // that mode from the start: no moment in which another user could connect.
    struct stat folder {};
    const std::string dir = path.substr(0, path.rfind('/'));
    shared_gid_ = -1;
    if (::stat(dir.empty() ? "/" : dir.c_str(), &folder) == 0 && (folder.st_mode & 0050) == 0050 &&
        (folder.st_mode & 0002) == 0)
        shared_gid_ = static_cast<long>(folder.st_gid);
    const mode_t old = ::umask(shared_gid_ >= 0 ? 0117 : 0177);
    const int bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::umask(old);
    // The folder's group, also when the daemon's own group is another: its members may connect.
    // Only then: the system unit's daemon is of the folder's group already, and its system call
    // filter refuses chown.
    struct stat bound_file {};
    if (bound == 0 && shared_gid_ >= 0 && ::lstat(path.c_str(), &bound_file) == 0 &&
        bound_file.st_gid != static_cast<gid_t>(shared_gid_) &&
        ::chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(shared_gid_)) != 0) {
        // Then only the daemon's own group may: the check below still lets the folder's in.
    }
    if (bound != 0 || ::listen(fd_, 16) != 0) {
        error = errno_text("cannot listen on " + path);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = path;
    struct stat made {};
    if (::lstat(path.c_str(), &made) == 0) {
        made_dev_ = made.st_dev;
        made_ino_ = made.st_ino;
    }
    return true;
}

int SocketServer::accept(unsigned allowed_uid, std::string& refused) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return -1;
        refused = errno_text("cannot accept a client");
        return FAILED;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    if (!known || (peer.uid != allowed_uid &&
                   (shared_gid_ < 0 || !peer_in_group(c, peer, static_cast<gid_t>(shared_gid_))))) {
        refused = "a client of user id " + std::to_string(peer.uid) + " refused";
        ::close(c);
        return -1;
    }
    return c;
}

} // namespace halvo::posix
