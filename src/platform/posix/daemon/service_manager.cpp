/*
 * Talks to systemd through libsystemd and the environment variables it sets; nothing is cached, so
 * each call reads them anew.
 */
#include "platform/posix/daemon/service_manager.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace halvo::posix {

bool ServiceManager::present() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && socket[0] != '\0';
}

void ServiceManager::notify(const std::string& fields) {
    if (present()) (void)::sd_notify(0, fields.c_str());
}

std::int64_t ServiceManager::watchdog_ms() {
    std::uint64_t usec = 0;
    // Zero means no watchdog for this process and negative an error; both come back as 0.
    if (::sd_watchdog_enabled(0, &usec) <= 0) return 0;
    return static_cast<std::int64_t>(usec / 1000);
}

bool stderr_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    std::uintmax_t device = 0, inode = 0;
    if (std::sscanf(stream, "%ju:%ju", &device, &inode) != 2) return false;
    struct stat st {};
    // Both numbers must match, since a redirected standard error keeps the inherited variable.
    return ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

} // namespace halvo::posix
