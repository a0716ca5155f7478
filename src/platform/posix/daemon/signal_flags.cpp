/*
 * Keeps signal handlers down to setting a flag and, where asked, waking the loop; the loop's own
 * calls then take each flag once. The stop flag lives with STOP_REQUESTED(), the reload flag here.
 */
#include "platform/posix/daemon/signal_flags.h"

#include "platform/posix/process/tool_process.h"

#include <csignal>

namespace halvo::posix {

namespace {

volatile std::sig_atomic_t reload_flag = 0;
volatile std::sig_atomic_t reload_wakes = 0;
bool stop_taken = false; // the loop's thread only

void on_reload(int) {
    reload_flag = 1;
    if (reload_wakes != 0) WAKE_FROM_SIGNAL();
}

void catch_reload(bool wakes) {
    // Set before the handler is installed, so that the first SIGHUP already wakes the loop.
    if (wakes) reload_wakes = 1;
    struct sigaction action {};
    action.sa_handler = on_reload;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in poll returns at once, and the flag is read.
    ::sigaction(SIGHUP, &action, nullptr);
}

} // namespace

void SignalFlags::catch_signals() {
    CATCH_STOP_SIGNALS();
    catch_reload(true);
}

void SignalFlags::catch_reload_quietly() {
    catch_reload(false);
}

int SignalFlags::wake_fd() {
    return STOP_WAKE_FD();
}

void SignalFlags::drain() {
    DRAIN_STOP_WAKE();
}

bool SignalFlags::take_stop() {
    // STOP_REQUESTED() stays true, so stop_taken is what makes this true only once.
    if (stop_taken || !STOP_REQUESTED()) return false;
    stop_taken = true;
    return true;
}

bool SignalFlags::take_reload() {
    if (reload_flag == 0) return false;
    // Several SIGHUPs before this point count as one; a later one sets the flag again.
    reload_flag = 0;
    return true;
}

} // namespace halvo::posix
