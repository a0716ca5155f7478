#include "platform/posix/process/tool_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::posix {

namespace {

volatile std::sig_atomic_t stop_flag = 0;
int wake[2] = {-1, -1}; // the stop's self-pipe: a byte in it ends a wait in poll

void on_stop(int) {
    stop_flag = 1;
    WAKE_FROM_SIGNAL();
}

LocalClock clock_of(const std::tm& local) {
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, (local.tm_wday + 6) % 7,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::mutex zone_lock; // one zone switch at a time

void put_zone(const TimeZone& zone) {
    if (zone.set)
        ::setenv("TZ", zone.tz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The file the C library would read for `tz` (a leading ':' dropped; a relative name under
// $TZDIR, else /usr/share/zoneinfo), and whether it may be read: a missing file is fine (the
// C library then reads the value as rules such as "CET-1CEST"), anything but a regular file is
// not.
bool zone_file_readable(const std::string& tz) {
    std::string name = tz.starts_with(':') ? tz.substr(1) : tz;
    if (name.empty()) return true;
    if (name.front() != '/') {
        const char* dir = std::getenv("TZDIR");
        name = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/usr/share/zoneinfo") + "/" +
               name;
    }
    struct stat info {};
    return ::stat(name.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

} // namespace

LocalClock LOCAL_NOW() {
    return OWN_LOCAL_TIME(UNIX_NOW()).clock;
}

ZonedTime OWN_LOCAL_TIME(long long unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    const std::lock_guard held(zone_lock); // never in another's zone halfway through a switch
    ::localtime_r(&t, &local);
    return {clock_of(local), static_cast<int>(local.tm_gmtoff / 60)};
}

long long UNIX_NOW() {
    return static_cast<long long>(std::time(nullptr));
}

TimeZone PROCESS_TIME_ZONE() {
    const char* tz = std::getenv("TZ");
    return tz != nullptr ? TimeZone{true, tz} : TimeZone{};
}

ZonedTime LOCAL_TIME_AT(long long unix_seconds, const TimeZone& zone) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    const std::lock_guard held(zone_lock);
    const TimeZone own = PROCESS_TIME_ZONE();
    if (zone == own) {
        ::localtime_r(&t, &local);
    } else {
        put_zone(zone.set && !zone_file_readable(zone.tz) ? TimeZone{true, "UTC0"} : zone);
        ::localtime_r(&t, &local);
        put_zone(own);
    }
    return {clock_of(local), static_cast<int>(local.tm_gmtoff / 60)};
}

void CATCH_STOP_SIGNALS() {
    if (wake[0] < 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in poll returns at once, and the loop sees the request.
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool STOP_REQUESTED() {
    return stop_flag != 0;
}

int STOP_WAKE_FD() {
    return wake[0];
}

void WAKE_FROM_SIGNAL() {
    const int saved = errno;
    if (wake[1] >= 0) (void)!::write(wake[1], "s", 1); // a full pipe wakes the loop already
    errno = saved;
}

void DRAIN_STOP_WAKE() {
    if (wake[0] < 0) return;
    char bytes[64];
    while (::read(wake[0], bytes, sizeof bytes) > 0) {
    }
}

bool STDERR_IS_TERMINAL() {
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace halvo::posix
