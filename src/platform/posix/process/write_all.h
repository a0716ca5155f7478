// The one loop that writes a whole byte string to a descriptor, for every writer on Linux: the
// terminal, standard error, the printer, event files, the simulator's state and the restores
// run inside a signal handler.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvo::posix {

// Writes all `count` bytes to `fd`, going on after an interruption and waiting in poll while a
// non-blocking descriptor is full. True once every byte is out; false with errno set when a write
// fails (a reader that went away, a full disk). Async-signal-safe: write and poll only.
bool write_all(int fd, const void* bytes, std::size_t count);
inline bool write_all(int fd, std::string_view bytes) {
    return write_all(fd, bytes.data(), bytes.size());
}

// Its reading twin: appends everything `fd` holds up to its end to `text`, going on after an
// interruption. False with errno set when a read fails; `text` then holds what was read.
bool read_all(int fd, std::string& text);

// Reports of a front end to standard error and its `--help` text to standard output; a stream
// that cannot be written is nothing a report could be given about.
void write_standard_error(std::string_view text);
void write_standard_output(std::string_view text);

} // namespace halvo::posix
