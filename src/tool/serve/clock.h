// The daemon's time, from outside: a monotonic clock for waits and the device's reckoning, the
// wall clock, and the host's offset from UTC. Tests give a manual one (virtual time).
#pragma once

#include <cstdint>

namespace halvo::serve {

struct Clock {
    virtual ~Clock() = default;
    virtual std::int64_t monotonic_ms() = 0;
    virtual std::int64_t unix_seconds() = 0;
    // The host's offset from UTC in minutes at an instant (its time zone, summer time included).
    virtual int utc_offset_minutes(std::int64_t unix_seconds) {
        (void)unix_seconds;
        return 0;
    }
};

} // namespace halvo::serve
