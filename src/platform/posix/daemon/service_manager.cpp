/*
 * Speaks to the service manager through the environment it sets and one datagram per notification.
 * The functions that read the environment pass its values on to notify_to and watchdog_ms_of,
 * which depend on their arguments alone. No socket is kept between calls: each notification opens
 * one, sends and closes it.
 */
#include "platform/posix/daemon/service_manager.h"

#include "platform/posix/process/errno_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvo::posix {

namespace {

// A whole decimal number, nothing before or after it.
template <typename Number> bool whole_number(const char* text, Number& value) {
    const char* end = text + std::strlen(text);
    // The digit test refuses a minus sign, which from_chars would take for a signed type. An empty
    // text, "30x" and a number too large for the type are refused as well.
    if (text == end || *text < '0' || *text > '9') return false;
    const auto [stop, failed] = std::from_chars(text, end, value);
    return failed == std::errc() && stop == end;
}

} // namespace

bool ServiceManager::present() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && socket[0] != '\0';
}

bool ServiceManager::notify(const std::string& fields) {
    // Checked first because a std::string must not be made from the null that getenv returns for
    // an unset variable.
    if (!present()) return false;
    std::string ignored; // a manager that cannot be told is no reason to stop serving
    return notify_to(std::getenv("NOTIFY_SOCKET"), fields, ignored);
}

bool ServiceManager::notify_to(const std::string& socket, const std::string& fields,
                               std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length = 0;
    const bool abstract = socket.starts_with('@');
    if (socket.empty() || (socket[0] != '/' && !abstract)) {
        error = "the service manager's socket is neither a path nor an abstract name: " + socket;
        return false;
    }
    // A path with its terminating NUL; an abstract name is its bytes after a leading NUL.
    if (socket.size() + (abstract ? 0 : 1) > sizeof address.sun_path) {
        error = "the service manager's socket name is too long: " + socket;
        return false;
    }
    // For an abstract name this copies the '@' too, and the next line turns it into the leading
    // NUL.
    std::memcpy(address.sun_path, socket.data(), socket.size());
    if (abstract) address.sun_path[0] = '\0';
    // The length must be exact, since in an abstract name every byte counts, trailing NULs
    // included. "/run/x" adds 6 + 1 bytes to the offset of sun_path, "@x" adds 2.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.size() +
                                    (abstract ? 0 : 1));

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno_text("cannot open a socket to the service manager");
        return false;
    }
    ssize_t sent = -1;
    do {
        // With MSG_DONTWAIT a full queue at the manager fails with EAGAIN instead of stalling the
        // daemon.
        sent = ::sendto(fd, fields.data(), fields.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&address), length);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) error = errno_text("cannot notify the service manager at " + socket);
    ::close(fd);
    return sent == static_cast<ssize_t>(fields.size());
}

std::int64_t ServiceManager::watchdog_ms() {
    return watchdog_ms_of(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"),
                          static_cast<long>(::getpid()));
}

std::int64_t ServiceManager::watchdog_ms_of(const char* usec, const char* pid, long own_pid) {
    std::uint64_t us = 0;
    if (usec == nullptr || !whole_number(usec, us)) return 0;
    if (us == 0 || us == UINT64_MAX) return 0; // unset, infinity
    // The variables are inherited by child processes, so a pid that names another process means
    // the watchdog isn't this one's duty.
    if (pid != nullptr) {
        long for_pid = 0;
        if (!whole_number(pid, for_pid) || for_pid <= 0 || for_pid != own_pid) return 0;
    }
    const std::uint64_t ms = us / 1000;
    // 0 is kept for "no watchdog", so 500 us becomes 1 ms; 30,000,000 us becomes 30,000 ms.
    return ms == 0 ? 1 : static_cast<std::int64_t>(std::min<std::uint64_t>(ms, INT64_MAX));
}

bool stderr_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    std::uintmax_t device = 0, inode = 0;
    if (std::sscanf(stream, "%ju:%ju", &device, &inode) != 2) return false;
    struct stat st {};
    // The variable alone proves nothing: a process can inherit it and have its standard error
    // redirected. Only a match of both device and inode shows that descriptor 2 is still that
    // stream.
    return ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

} // namespace halvo::posix
