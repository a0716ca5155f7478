// The daemon's signals as flags for its loop: SIGTERM and SIGINT ask it to stop (the flag
// process/tool_process.h's STOP_REQUESTED() reads), SIGHUP to read its files again. Each
// handler only sets its flag and writes a byte to one self-pipe, which the loop watches; the
// loop empties the pipe when it wakes and then takes the flags (Loop::on_signal_flag):
//
//     SignalFlags::catch_signals();
//     loop.watch(SignalFlags::wake_fd(), true, false, [](auto&) { SignalFlags::drain(); });
//     loop.on_signal_flag(SignalFlags::take_stop, [&] { stopped = true; });
//     loop.on_signal_flag(SignalFlags::take_reload, [&] { daemon.schedule_changed(); });
#pragma once

namespace halvo::posix {

struct SignalFlags {
    // Installs the three handlers (again: nothing more); from here on SIGHUP no longer ends the
    // process, and SIGPIPE is ignored.
    static void catch_signals();
    // Readable while a signal's byte waits in the pipe; -1 before catch_signals().
    static int wake_fd();
    static void drain();
    // True once after SIGTERM or SIGINT came (STOP_REQUESTED() stays true).
    static bool take_stop();
    // True once for the SIGHUPs that came since it was last asked.
    static bool take_reload();
    // SIGHUP as the reload flag, without the byte in the pipe: for a loop that never empties it
    // (file_watch.h's CATCH_RELOAD_SIGNAL).
    static void catch_reload_quietly();
};

} // namespace halvo::posix
