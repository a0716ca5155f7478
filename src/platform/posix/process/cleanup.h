// The one registry of what must be put back on every way out of a program: the serial line's
// and the terminal's settings, the terminal's reset bytes, temporary files. The normal end runs
// it, and so do a fatal error and SIGINT, SIGTERM or SIGHUP, after which the signal is raised
// again with its default action, so that a calling shell sees how the program ended.
//
// The same registry gives the terminal back for a stop (Ctrl-Z) and takes it again on the
// resume, and counts the time the program spent stopped, so that time limits can leave it out.
// Everything a handler runs is async-signal-safe (write, tcsetattr, unlink, clock_gettime).
#pragma once

#include <string_view>
#include <termios.h>

namespace halvo::posix {

// Remembers that `fd` must get `saved` back (a serial line). Returns a slot for cleanup_forget,
// or -1 when every slot is taken.
int cleanup_remember_termios(int fd, const termios& saved);
// The same for the user's terminal, which is also given `saved` back while the program is
// stopped and `taken` again when it resumes.
int cleanup_remember_terminal(int fd, const termios& saved, const termios& taken);
// Bytes written to `fd` before the termios are restored, and before a stop (the terminal's
// reset: scrolling region, video, cursor). Replaces what was set before for that purpose; empty
// bytes drop it. At most 256 bytes.
void cleanup_set_reset_bytes(int fd, std::string_view bytes);
// Drops a termios slot once its owner has restored it itself.
void cleanup_forget(int slot);

// Remembers a file that must not outlive the program (a temporary file before its rename).
// Returns a slot for cleanup_forget_file, or -1 when every slot is taken or the path is longer
// than 4095 bytes.
int cleanup_remember_file(std::string_view path);
// Drops a file's slot once it has been renamed or removed by its owner.
void cleanup_forget_file(int slot);

// Restores everything still registered, once, and removes the registered files. Safe inside a
// signal handler.
void cleanup_run();

// Installs, once per process, the handlers that run the registry: SIGINT, SIGTERM and SIGHUP
// restore and then end the process by the same signal; SIGTSTP gives the terminal back and
// stops; SIGCONT takes the terminal again. SIGPIPE is ignored: a reader that goes away makes a
// write fail instead of ending the program with the line left raw. A thread that must not run
// the handlers (a device's serving thread) blocks these signals itself.
void cleanup_install_signal_handlers();
// Installs the stop and resume handlers alone (a terminal opened without the others).
void cleanup_install_stop_handlers();
// Makes an uncaught exception restore the registry, write `report` to standard error and end
// the process with `code`. At most 255 bytes of report are kept.
void cleanup_on_terminate(std::string_view report, int code);

// Holds SIGINT, SIGTERM and SIGHUP off in the calling thread while `hold` is true, for steps
// that must not be cut in two (an erase that goes through another base housecode): one that
// comes meanwhile takes effect, with its usual handler, as soon as the last hold is released.
// Holds nest.
void cleanup_hold_end_signals(bool hold);

// For a program that waits for its end instead of handling it (a device server): blocks SIGINT,
// SIGTERM and SIGHUP in the calling thread and every thread it starts after, and later waits for
// one of them, returning its number.
void block_end_signals();
int wait_for_end_signal();

// A byte is written to `fd` after every resume, to wake a reader that waits in poll; -1: none.
void cleanup_set_resume_wake(int fd);
// How many times the program has resumed after a stop.
unsigned cleanup_resume_count();
// Milliseconds on the monotonic clock less the time spent stopped by SIGTSTP: a time limit
// measured on this clock counts only time the program was running.
long long running_ms();

} // namespace halvo::posix
