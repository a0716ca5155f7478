#include "platform/posix/process/tool_process.h"

#include "platform/posix/process/time_zones.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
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

std::mutex zone_lock; // the C library's one zone, the process's own

LocalClock clock_of_local(long long local_seconds) {
    using namespace std::chrono;
    const long long day = local_seconds / 86'400 - (local_seconds % 86'400 < 0 ? 1 : 0);
    const long long in_day = local_seconds - day * 86'400;
    const sys_days date{days(day)};
    const year_month_day ymd(date);
    return {static_cast<int>(ymd.year()),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())),
            static_cast<int>((weekday(date).c_encoding() + 6) % 7),
            static_cast<int>(in_day / 3600),
            static_cast<int>(in_day / 60 % 60),
            static_cast<int>(in_day % 60)};
}

} // namespace

LocalClock LOCAL_NOW() {
    return OWN_LOCAL_TIME(UNIX_NOW()).clock;
}

ZonedTime OWN_LOCAL_TIME(long long unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    const std::lock_guard held(zone_lock);
    // With TZ unset the C library looks at /etc/localtime again and reads it once it changed.
    ::tzset();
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
    if (zone == PROCESS_TIME_ZONE()) return OWN_LOCAL_TIME(unix_seconds);
    // Another zone is worked out from its rules, never by putting it in TZ.
    const ZoneInstant at =
        zone.set ? ZONE_TIME(zone.tz, unix_seconds) : SYSTEM_ZONE_TIME(unix_seconds);
    return {clock_of_local(at.local_seconds), at.utc_offset_seconds / 60};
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
