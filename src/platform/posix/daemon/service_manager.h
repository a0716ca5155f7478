// The daemon under systemd: its notifications to the service manager (the protocol of
// sd_notify(3), spoken here without libsystemd: one datagram of "READY=1", "STATUS=...",
// "WATCHDOG=1", "STOPPING=1" lines to the AF_UNIX datagram socket $NOTIFY_SOCKET names, a
// leading '@' naming one in the abstract namespace), the watchdog interval the unit asks for
// ($WATCHDOG_USEC, when $WATCHDOG_PID is unset or this process), whether standard error is the
// journal ($JOURNAL_STREAM names its device and inode). The folders the unit made for it are
// read in files/state_paths.h. Outside systemd every notification does nothing.
#pragma once

#include <cstdint>
#include <string>

namespace halvo::posix {

class ServiceManager {
  public:
    // Whether a service manager listens ($NOTIFY_SOCKET is set).
    static bool present();
    // `fields` as sd_notify takes them: "READY=1\nSTATUS=..." (each on its own line), sent as
    // they are in one datagram that never waits. False when none listens or it did not go.
    static bool notify(const std::string& fields);
    // The interval within which WATCHDOG=1 is due, in ms; 0 when the unit sets no WatchdogSec=.
    static std::int64_t watchdog_ms();

    // The same on values given rather than read from the environment. `socket` is
    // $NOTIFY_SOCKET's value: an absolute path, or '@' and an abstract name; anything else
    // (another transport, a relative path, a name too long) is refused with the reason in
    // `error`.
    static bool notify_to(const std::string& socket, const std::string& fields, std::string& error);
    // $WATCHDOG_USEC and $WATCHDOG_PID (null: unset) as sd_watchdog_enabled reads them: a
    // decimal count of microseconds other than 0 and infinity, for the process `own_pid` or
    // any when the pid is unset. Rounded down to whole ms, but never to 0.
    static std::int64_t watchdog_ms_of(const char* usec, const char* pid, long own_pid);
};

// Whether standard error goes to the journal: then each line may start with an sd-daemon
// priority ("<3>", "<4>", "<6>").
bool stderr_is_journal();

} // namespace halvo::posix
