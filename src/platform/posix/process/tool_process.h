// What the companion tools need of the process on Linux: the local time (in the process's own
// time zone, or in one a client names), a stop request from
// SIGINT or SIGTERM, whether standard error is a terminal, and the writes of standard output
// and error that neither end the process (SIGPIPE ignored) nor lose bytes.
#pragma once

#include <string>

namespace halvo::posix {

struct LocalClock {
    int year, month, day_of_month; // month 1..12
    int weekday;                   // 0 Monday .. 6 Sunday
    int hour, minute, second;
};
LocalClock LOCAL_NOW();
// The wall clock: seconds since 1970-01-01 00:00 UTC.
long long UNIX_NOW();

// A time zone as the TZ variable gives one; `set` false: TZ unset, the system's zone
// (/etc/localtime).
struct TimeZone {
    bool set = false;
    std::string tz;
    friend bool operator==(const TimeZone&, const TimeZone&) = default;
};
// The process's own zone, as TZ is now.
TimeZone PROCESS_TIME_ZONE();
// The local time at the instant `unix_seconds` in `zone`, and how many minutes it is ahead of
// UTC then, as the C library reckons them. A zone other than the process's is put in TZ for that
// one computation only, under a lock, and the process's own is back before this returns. A zone
// that names a file other than a regular one (a FIFO would hold the process) is taken as UTC, as
// the C library takes any zone it cannot read.
struct ZonedTime {
    LocalClock clock;
    int utc_offset_minutes;
};
ZonedTime LOCAL_TIME_AT(long long unix_seconds, const TimeZone& zone);
// The same in the process's own zone, for another thread too: never in a zone another call has
// put in TZ for a moment. LOCAL_NOW() is it at UNIX_NOW().
ZonedTime OWN_LOCAL_TIME(long long unix_seconds);

// Installs the handlers (idempotent); STOP_REQUESTED() is true once either signal came. SIGPIPE
// is ignored from here on.
void CATCH_STOP_SIGNALS();
bool STOP_REQUESTED();
// Readable once a stop came (after CATCH_STOP_SIGNALS; -1 before): a loop that waits in poll
// watches it, so a signal just before the wait does not wait out the timeout.
int STOP_WAKE_FD();
// For another signal's handler (async-signal-safe): makes STOP_WAKE_FD readable too, for a
// loop that empties it (DRAIN_STOP_WAKE) and reads each signal's flag after every wake.
void WAKE_FROM_SIGNAL();
void DRAIN_STOP_WAKE();

bool STDERR_IS_TERMINAL();

} // namespace halvo::posix
