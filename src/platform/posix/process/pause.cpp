/*
 * Sleeps until an absolute monotonic deadline, so going back to sleep after a signal adds no time.
 */
#include "platform/posix/process/pause.h"

#include <cerrno>
#include <ctime>

namespace halvo::posix {

void SleepPause::wait(double seconds) {
    // The negated test also returns at once for NaN.
    if (!(seconds > 0)) return;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long nanoseconds = static_cast<long long>(seconds * 1e9);
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    deadline.tv_nsec += static_cast<long>(nanoseconds % 1000000000);
    // 900000000 + 200000000 becomes 100000000 and a carried second; clock_nanosleep rejects a
    // larger tv_nsec.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_nsec -= 1000000000;
        ++deadline.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        if (console_ != nullptr) console_->flush();
    }
}

} // namespace halvo::posix
