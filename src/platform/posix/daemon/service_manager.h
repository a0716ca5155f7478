// The daemon under systemd: its notifications to the service manager (sd_notify: READY=1,
// STATUS=, STOPPING=1, WATCHDOG=1, to the datagram socket $NOTIFY_SOCKET names), the watchdog
// interval the unit asks for ($WATCHDOG_USEC, for this process), whether standard error is the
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
    // `fields` as sd_notify takes them: "READY=1\nSTATUS=..." (each on its own line).
    static void notify(const std::string& fields);
    // The interval within which WATCHDOG=1 is due, in ms; 0 when the unit sets no WatchdogSec=.
    static std::int64_t watchdog_ms();
};

// Whether standard error goes to the journal: then each line may start with an sd-daemon
// priority ("<3>", "<4>", "<6>").
bool stderr_is_journal();

} // namespace halvo::posix
