#include "platform/posix/process/tool_process.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace halvo::posix {

namespace {

volatile std::sig_atomic_t stop_flag = 0;
int wake[2] = {-1, -1}; // the stop's self-pipe: a byte in it ends a wait in poll

void on_stop(int) {
    stop_flag = 1;
    const int saved = errno;
    if (wake[1] >= 0) (void)!::write(wake[1], "s", 1);
    errno = saved;
}

} // namespace

LocalClock LOCAL_NOW() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, (local.tm_wday + 6) % 7,
            local.tm_hour,        local.tm_min,     local.tm_sec};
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

bool STDERR_IS_TERMINAL() {
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace halvo::posix
