// What the daemon's loop needs of Linux besides its socket: one wait on several descriptors
// (the listening socket, its clients, the serial line, a bridge's connection), reads and writes
// on the clients' connections, the name a device is known by, the client's working folder
// entered for one command, and the clocks. Its files are read and replaced whole through
// files/text_file.h, and found through files/state_paths.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvo::posix {

struct Watched {
    int fd = -1;
    bool ready = false;    // set by wait_ready: input waits, or the peer closed
    bool write = false;    // also wait until `fd` takes output
    bool writable = false; // set by wait_ready when `write`: output can go (or the peer failed)
};
// Waits at most `timeout_ms` (-1: without end) for input on any of `watched` (or room for
// output where asked); an interrupting signal ends the wait early. Returns how many are ready.
int wait_ready(std::vector<Watched>& watched, int timeout_ms);

// Appends what waits on `fd` (a client's connection) to `into`. False once the peer closed or
// the connection failed.
bool read_waiting(int fd, std::string& into);
// What the connection takes of `bytes` now, without waiting and without SIGPIPE: the count
// sent (0 when it takes nothing yet), or -1 when the peer went away.
long send_some(int fd, std::string_view bytes);
void close_fd(int fd);

// What a device path is known by: the file it names at the end of its links (a
// /dev/serial/by-id/ link and its tty are one device). The path as given when it does not exist.
std::string device_identity(const std::string& path);
// What a file is known by to tell two names of it apart ("DEVICE:INODE"); empty when it does
// not exist.
std::string file_identity(const std::string& path);
// The process's working folder; empty when it cannot be named.
std::string working_folder();
// A relative path made absolute against the working folder.
std::string absolute_path(const std::string& path);

// Enters `folder` for the life of the object and goes back to where the process was.
class FolderVisit {
  public:
    FolderVisit() = default;
    ~FolderVisit();
    FolderVisit(const FolderVisit&) = delete;
    FolderVisit& operator=(const FolderVisit&) = delete;
    bool enter(const std::string& folder, std::string& error);

  private:
    int back_ = -1;
};

// The file a descriptor has open now (a serial line that came back under another name), as
// device_identity names it; empty when it cannot be told.
std::string open_file_identity(int fd);
} // namespace halvo::posix

namespace halvo::posix {
// The daemon's clock: the monotonic clock in ms, and the wall clock in Unix seconds.
long long monotonic_now_ms();
long long unix_now_seconds();
// The host's offset from UTC in minutes at an instant, from its time zone (TZ, /etc/localtime).
int utc_offset_minutes(long long unix_seconds);
} // namespace halvo::posix
