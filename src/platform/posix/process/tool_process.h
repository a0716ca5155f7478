// What the companion tools need of the process on Linux: the local time, a stop request from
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

// Installs the handlers (idempotent); STOP_REQUESTED() is true once either signal came. SIGPIPE
// is ignored from here on.
void CATCH_STOP_SIGNALS();
bool STOP_REQUESTED();
// Readable once a stop came (after CATCH_STOP_SIGNALS; -1 before): a loop that waits in poll
// watches it, so a signal just before the wait does not wait out the timeout.
int STOP_WAKE_FD();

bool STDERR_IS_TERMINAL();

} // namespace halvo::posix
