/*
 * Works out where the daemon's Unix socket lives, serves it, and talks to it as a client. The path
 * functions pick a folder, check who may change or enter it, and add a file name.
 * SocketServer::listen takes such a path and leaves the descriptor, the lock and the group let in
 * behind in the object, where accept and the destructor use them, so accept needs a listen that
 * succeeded. On the client side ask_daemon connects, sends and reads until an answer line is
 * taken, and call_daemon is the same exchange with the connection closed at the end.
 */
#include "platform/posix/daemon/unix_socket.h"

#include "platform/posix/files/state_paths.h"
#include "platform/posix/files/text_file.h"
#include "platform/posix/process/errno_text.h"
#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvo::posix {

namespace {

bool address(const std::string& path, sockaddr_un& a, std::string& error) {
    a = {};
    a.sun_family = AF_UNIX;
    // The name needs its closing NUL as well, so on Linux, where sun_path has 108 bytes, a path of
    // 107 bytes fits and one of 108 is refused.
    if (path.size() >= sizeof a.sun_path) {
        error = "the socket path " + path + " is too long";
        return false;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The checks run whether or not the folder was made just before. lstat does not follow a symbolic
// link, so a link to a fitting folder is refused too.
bool private_folder(const std::string& dir, bool make, std::string& error) {
    if (make && !make_private_folder(dir, error)) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        error = errno_text("cannot look at " + dir);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
        error = dir + " is not a folder of this user's alone (mode 0700); refused";
        return false;
    }
    return true;
}

// A folder that only its owner may change (the system service's, which members of its group
// may enter): `owner` its owner, or any owner when negative.
bool unwritable_by_others(const std::string& dir, long owner) {
    struct stat st {};
    // Group and others may read and enter but not write: 0750 & 0022 is 0 and passes, 0770 & 0022
    // is 0020 and fails.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0022) == 0 &&
           (owner < 0 || st.st_uid == static_cast<uid_t>(owner));
}

bool socket_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The system service's folder: its unit's RuntimeDirectory=.
std::string system_folder() {
    const char* chosen = std::getenv("HALVO_SYSTEM_RUNTIME_DIR");
    // Only an absolute path counts; an unset, empty or relative value falls back to the fixed
    // folder.
    return chosen != nullptr && chosen[0] == '/' ? chosen : "/run/halvo";
}

// Whether `id` is the peer's group or one of its supplementary groups.
bool peer_in_group(int c, const ucred& peer, gid_t id) {
    if (peer.gid == id) return true;
    gid_t groups[256];
    socklen_t length = sizeof groups;
    // The kernel sets `length` to the bytes it filled in: three groups of 4 bytes give 12, so the
    // loop looks at 3 entries. When the call fails, the peer counts as no member.
    if (::getsockopt(c, SOL_SOCKET, SO_PEERGROUPS, groups, &length) != 0) return false;
    for (socklen_t i = 0; i < length / sizeof(gid_t); ++i)
        if (groups[i] == id) return true;
    return false;
}

} // namespace

unsigned own_uid() {
    return ::getuid();
}

bool daemon_socket_path(std::string& path, std::string& error, bool make, const std::string& name) {
    const std::string socket = name.empty() ? "/cp290.sock" : "/cp290-" + name + ".sock";
    // The daemon as a system service: the folder its unit made. (A client run by some other
    // unit with a RuntimeDirectory= of its own looks where every client looks.)
    const std::string unit = make ? unit_directory("RUNTIME_DIRECTORY") : std::string();
    if (!unit.empty()) {
        // private_folder would refuse a unit's folder of mode 0750, so this looser check stands in
        // for it, with the owner still bound to this user.
        if (!unwritable_by_others(unit, ::getuid())) {
            error = unit + " is not a folder of this user's that only it may change; refused";
            return false;
        }
        path = unit + socket;
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime && runtime[0] == '/'
                                ? std::string(runtime) + "/halvo"
                                : "/tmp/halvo-" + std::to_string(::getuid());
    // For a client a failure here is not final, as the system service's socket may still be found.
    // `error` can therefore hold text although the function returns true.
    const bool own = private_folder(dir, make, error);
    if (make) {
        if (own) path = dir + socket;
        return own;
    }
    // A client: the user's own daemon first, else the system service's when it serves.
    if (own && socket_at(dir + socket)) {
        path = dir + socket;
        return true;
    }
    const std::string system = system_folder();
    // Any owner will do, since the service may run as another user than the client.
    if (unwritable_by_others(system, -1) && socket_at(system + socket)) {
        path = system + socket;
        return true;
    }
    // No socket exists in either place: the client still gets its own folder's path, and
    // connecting there then reports that no daemon listens.
    if (own) path = dir + socket;
    return own;
}

bool page_address_path(std::string& path, std::string& error, bool make, const std::string& name) {
    if (!daemon_socket_path(path, error, make, name)) return false;
    // The path ends in ".sock" here in either form, so its last 5 characters are swapped:
    // cp290-upstairs.sock becomes cp290-upstairs.page.
    path.replace(path.size() - std::string_view(".sock").size(), std::string::npos, ".page");
    return true;
}

// Lists the folder that daemon_socket_path settles on for a client, which is the system service's
// when only that one holds the unnamed socket.
std::vector<std::string> daemon_socket_paths() {
    std::string path, error;
    if (!daemon_socket_path(path, error)) return {};
    const std::string dir = path.substr(0, path.rfind('/'));
    std::vector<std::string> named;
    if (DIR* folder = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            // The dash keeps cp290.sock out, as it is added separately below, and the ending keeps
            // out lock files such as cp290-upstairs.sock.lock.
            if (name.starts_with("cp290-") && name.ends_with(".sock"))
                named.push_back(dir + "/" + std::string(name));
        }
        ::closedir(folder);
    }
    std::sort(named.begin(), named.end());
    // Put in after the sort so that the unnamed socket stays first, whether or not its file
    // exists.
    named.insert(named.begin(), path);
    return named;
}

SocketServer::~SocketServer() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Only the socket made here: another daemon's that replaced it stays.
        struct stat st {};
        // Device and inode together identify the file; the path alone could by now name a
        // different one.
        if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == made_dev_ && st.st_ino == made_ino_)
            ::unlink(path_.c_str());
    }
    // The lock goes last, so that no other daemon can take it while the socket file is still being
    // compared and removed.
    if (lock_ >= 0) ::close(lock_);
}

bool SocketServer::listen(const std::string& path, std::string& error) {
    sockaddr_un a{};
    if (!address(path, a, error)) return false;
    const std::string lock_path = path + ".lock";
    lock_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0) {
        error = errno_text("cannot open " + lock_path);
        return false;
    }
    // LOCK_NB makes a second daemon fail at once instead of waiting. The lock ends when its
    // descriptor closes, also when the process dies, so a lock file left on disk blocks nobody.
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
    // Non-blocking, so that accept returns -1 instead of waiting when no client is there.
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
    // The group needs both read and enter: 0750 & 0050 is 0050 and shares the socket, 0700 gives 0
    // and does not. A folder that others may write to is never shared.
    if (::stat(dir.empty() ? "/" : dir.c_str(), &folder) == 0 && (folder.st_mode & 0050) == 0050 &&
        (folder.st_mode & 0002) == 0)
        shared_gid_ = static_cast<long>(folder.st_gid);
    // bind makes the file with 0777 less the umask: 0117 leaves 0660, 0177 leaves 0600. The umask
    // belongs to the whole process, so it is put back right after.
    const mode_t old = ::umask(shared_gid_ >= 0 ? 0117 : 0177);
    const int bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::umask(old);
    // The folder's group, also when the daemon's own group is another: its members may connect.
    if (bound == 0 && shared_gid_ >= 0 &&
        ::chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(shared_gid_)) != 0) {
        // Then only the daemon's own group may: the check below still lets the folder's in.
    }
    // After a failed bind the chown is skipped and umask sets no errno, so the text still gives
    // bind's reason.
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
        // Nothing is wrong with the listening socket in these cases, so `refused` stays untouched
        // and the caller can simply try again later.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return -1;
        refused = errno_text("cannot accept a client");
        return FAILED;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    // The allowed user passes without a look at groups. With 1000 allowed, a peer of user id 1001
    // gets in only when listen found a shared group and the peer belongs to it.
    if (!known || (peer.uid != allowed_uid &&
                   (shared_gid_ < 0 || !peer_in_group(c, peer, static_cast<gid_t>(shared_gid_))))) {
        refused = "a client of user id " + std::to_string(peer.uid) + " refused";
        ::close(c);
        return -1;
    }
    return c;
}

int ask_daemon(const std::string& path, const std::string& line, std::string& answer, int limit_ms,
               bool& no_daemon, std::string& error, const LastLine& last) {
    no_daemon = false;
    sockaddr_un a{};
    if (!address(path, a, error)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno_text("cannot make a socket");
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Either no socket file exists or nobody listens on it. Other failures, such as a lack of
        // permission, leave `no_daemon` false.
        no_daemon = errno == ENOENT || errno == ECONNREFUSED;
        error = errno_text("cannot reach the daemon on " + path);
        ::close(fd);
        return -1;
    }
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a connection closed by the daemon into an error here instead of a
        // SIGPIPE that could end the process. A send may take only part of the line, so the loop
        // goes on from `sent`.
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = errno_text("cannot send to the daemon");
            ::close(fd);
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    answer.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each wait gets the full limit again, so progress lines that keep coming hold the
        // exchange open.
        const int ready = ::poll(&p, 1, limit_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            error = "the daemon did not answer within " + std::to_string(limit_ms) + " ms";
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "the daemon closed the connection without an answer";
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        // One read may bring several lines or only part of one. From "10%\n20%\ndo" two lines are
        // offered to `last`, and if it declines both, "do" stays in `answer` for the next read to
        // complete.
        for (std::size_t end; (end = answer.find('\n')) != std::string::npos;) {
            std::string first = answer.substr(0, end);
            if (!last || last(first)) {
                answer = std::move(first);
                return fd;
            }
            answer.erase(0, end + 1);
        }
    }
    ::close(fd);
    return -1;
}

bool call_daemon(const std::string& path, const std::string& line, std::string& answer,
                 int limit_ms, bool& no_daemon, std::string& error, const LastLine& last) {
    const int fd = ask_daemon(path, line, answer, limit_ms, no_daemon, error, last);
    // ask_daemon has already closed its descriptor when it fails, so there is nothing to close
    // here.
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace halvo::posix
