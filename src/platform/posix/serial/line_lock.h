// The lock every HALVO program takes on a serial line before it opens it: a small file, flocked,
// that holds the holder's PID and program name, so a program that finds the line taken can say
// who has it. Kept in $HALVO_LOCK_DIR when set, else $XDG_RUNTIME_DIR/halvo/, else /run/lock/,
// one file per device, named after the device's real path (a /dev/serial/by-id/ link and the tty
// it names share one lock). The file exists while the lock is held: its holder removes it.
//
// The kernel's own locks on the line (flock, TIOCEXCL) stay as they are; this one only adds the
// name. A program that does not take it is still kept out by those.
#pragma once

#include <string>

namespace halvo::posix {

// How a try at a lock file ended.
enum class LockTry {
    TAKEN,       // held, and this process named in it
    BUSY,        // another holds it
    CANNOT_OPEN, // the file could not be made or opened (errno says why)
    CANNOT_LOCK, // it could not be locked for another reason (errno says why)
};

// A flocked lock file that names its holder. The simulated CP-290's lock on its state file is
// one too (take_file()).
class LineLock {
  public:
    LineLock() = default;
    ~LineLock(); // releases
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;

    // The lock file's directory when none is given: see above. Empty when neither exists.
    static std::string default_dir();

    // Takes the lock for `device` without waiting. False when another holds it: `holder` then
    // says who ("PID 1234 (halvo)", or "another program" when the file names none) and `busy`
    // is true; or when the lock file cannot be made: `busy` false and the reason in `holder`.
    // An empty `dir` means default_dir(); no directory at all means no lock (true).
    bool take(const std::string& device, const std::string& program, const std::string& dir,
              std::string& holder, bool& busy);
    // Takes the lock file at `path` (made with `mode`; a link there is not followed) without
    // waiting. BUSY sets `holder` to whom the file names ("PID 1234 (halvo)", or "another
    // program"); on TAKEN the file names this process and `program`.
    LockTry take_file(const std::string& path, const std::string& program, int mode,
                      std::string& holder);
    // Removes the file (while still holding it, so a taker that opened it meanwhile sees that
    // the path no longer names what it locked, and tries again) and lets it go.
    void release();
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    int owner_ = 0; // the process that took it (a forked child does not remove it)
    std::string path_;
};

} // namespace halvo::posix
