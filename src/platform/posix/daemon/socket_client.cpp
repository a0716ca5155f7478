// A client of the daemon: one request line out, its answer line (after any progress) back.
#include "platform/posix/daemon/socket_address.h"
#include "platform/posix/daemon/unix_socket.h"
#include "platform/posix/process/errno_text.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvo::posix {

// On success the connection is returned still open and the caller must close it; on -1 it is
// already closed and `error` holds the reason. `line` is sent as it stands, with no newline added.
int ask_daemon(const std::string& path, const std::string& line, std::string& answer, int limit_ms,
               bool& no_daemon, std::string& error, const LastLine& last) {
    no_daemon = false;
    sockaddr_un a{};
    if (!socket_address(path, a, error)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno_text("cannot make a socket");
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // ENOENT means there is no socket file, ECONNREFUSED that nobody listens on the one there.
        // Other failures, such as a denied permission, leave no_daemon false.
        no_daemon = errno == ENOENT || errno == ECONNREFUSED;
        error = errno_text("cannot reach the daemon on " + path);
        ::close(fd);
        return -1;
    }
    std::size_t sent = 0;
    std::string send_failed;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A daemon that turns the client away (busy) answers and closes before it has read
            // the request: its answer is still there to read.
            send_failed = errno_text("cannot send to the daemon");
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    answer.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The limit holds for each wait, not for the whole call, so every piece of progress that
        // arrives starts it afresh.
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
            // If the request could not be sent and no answer was waiting either, the send's
            // failure is the more useful reason.
            error = send_failed.empty() ? "the daemon closed the connection without an answer"
                                        : send_failed;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        // One read may bring several lines, or part of one. With "a\nb\nc\n" and a `last` that
        // accepts only "c", the first two are erased and `answer` becomes "c"; an unfinished line
        // stays in `answer` until the next read completes it. Without `last` the first line is the
        // answer.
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
    // For callers that need only the answer: the connection is closed as soon as it has come.
    const int fd = ask_daemon(path, line, answer, limit_ms, no_daemon, error, last);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace halvo::posix
