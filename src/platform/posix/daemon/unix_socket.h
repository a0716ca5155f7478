// The daemon's Unix socket: its private folder, the listening socket (mode 0600, or 0660 in the
// system service's folder) whose every connection is checked for the peer's user id (and group)
// (SO_PEERCRED, SO_PEERGROUPS) before a byte is read, and a client
// that sends one request line and reads one answer line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace halvo::posix {

// `$XDG_RUNTIME_DIR/halvo/cp290.sock`, else `/tmp/halvo-UID/cp290.sock`; an interface named in
// the config (`name = upstairs`) has `cp290-upstairs.sock` there. The folder is refused when it
// is not the user's own or others may enter it. `make` (the daemon) makes it (0700) when
// missing; a client finds no folder as no daemon: false, with the reason.
//
// The daemon as a system service uses `$RUNTIME_DIRECTORY/cp290.sock`
// (/run/halvo, the unit's folder, which only the daemon's user may change). A client whose own
// folder holds no socket uses the system service's, /run/halvo/cp290.sock
// ($HALVO_SYSTEM_RUNTIME_DIR names another folder), when that folder only its owner may change.
bool daemon_socket_path(std::string& path, std::string& error, bool make = false,
                        const std::string& name = {});

// Where the daemon keeps its loopback page's address and secret token, mode 0600 (`cp290 page`
// reads it): beside its socket, cp290.page (cp290-NAME.page for a named interface). `make` and
// the folder as daemon_socket_path has them; a client's is the one beside the socket it would
// call.
bool page_address_path(std::string& path, std::string& error, bool make = false,
                       const std::string& name = {});

// Every daemon's socket in the user's folder: the unnamed one's first, then the named ones' by
// name. Empty when there is no folder.
std::vector<std::string> daemon_socket_paths();

class SocketServer {
  public:
    SocketServer() = default;
    ~SocketServer(); // closes the socket and removes its file
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Listens on `path` (a stale socket file is replaced; a live daemon on it is refused). The
    // lock `path`.lock beside it is taken first and held while the server lives, so of two
    // daemons started together one listens and the other is refused. The socket file is
    // removed at the end only while it is still the one made here.
    bool listen(const std::string& path, std::string& error);
    int fd() const { return fd_; }
    // The next connection, or -1. A peer of another user id than `allowed_uid` is closed at once
    // and -1 returned with the reason in `refused`, unless the socket's folder lets its group in
    // (mode 0750) and the peer is a member of that group. FAILED, with the reason in `refused`,
    // when the accept itself fails (too many open files): the connection is still waiting then.
    static constexpr int FAILED = -2;
    int accept(unsigned allowed_uid, std::string& refused);

  private:
    int fd_ = -1;
    int lock_ = -1;
    long shared_gid_ = -1; // the group let in besides the owner, or -1
    std::string path_;
    unsigned long long made_dev_ = 0, made_ino_ = 0; // the socket file made
};

// This process's user id.
unsigned own_uid();
// Sends `line` (with its line end) to the daemon at `path` and reads one answer line (without
// it) within `limit_ms`. False with the reason in `error`; `no_daemon` is set when nothing
// listens there. With `last`, each line read is handed to it as it comes, and the answer is the
// first for which it says true (the ones before are the daemon's news on the way: progress).
using LastLine = std::function<bool(const std::string& line)>;
bool call_daemon(const std::string& path, const std::string& line, std::string& answer,
                 int limit_ms, bool& no_daemon, std::string& error, const LastLine& last = {});

// The same, but the connection stays open: returns its descriptor, or -1 (a borrower's hold).
int ask_daemon(const std::string& path, const std::string& line, std::string& answer, int limit_ms,
               bool& no_daemon, std::string& error, const LastLine& last = {});

} // namespace halvo::posix
