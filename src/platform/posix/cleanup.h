// Leaving the serial line and the user's terminal as they were found, on every way out: the
// normal end, a fatal error, and SIGINT, SIGTERM or SIGHUP. What to restore is registered here;
// the restore itself is async-signal-safe (tcsetattr and write only).
#pragma once

#include <string_view>
#include <termios.h>

namespace halvo::posix {

// Remembers that `fd` must get `saved` back. Returns a slot for cleanup_forget, or -1 when every
// slot is taken.
int cleanup_remember_termios(int fd, const termios& saved);
// Bytes written to `fd` before the termios are restored (the terminal's reset: scrolling region,
// video, cursor). Replaces what was set before for that purpose. At most 256 bytes.
void cleanup_set_reset_bytes(int fd, std::string_view bytes);
// Drops a slot once its owner has restored it itself.
void cleanup_forget(int slot);
// Restores everything still registered, once. Safe inside a signal handler.
void cleanup_run();
// Installs handlers for SIGINT, SIGTERM and SIGHUP that run cleanup_run and end the process with
// 128 + the signal number.
void cleanup_install_signal_handlers();

} // namespace halvo::posix
