// The one way a file is replaced on Linux (event files, the simulator's memory): the new bytes
// go to a temporary file beside the target, which takes the target's place in one rename once it
// is whole and on the disk. A crash leaves the old file or the new one, never half of each, and
// no way out leaves the temporary file behind (it is in the cleanup registry until the rename).
#pragma once

#include <cstddef>
#include <string>

namespace halvo::posix {

// True when `path` exists and this user may not write it (its permissions, a read-only file
// system). A rename would go around that permission; a save must respect it as an open would.
bool write_protected(const std::string& path);

class FileReplacement {
  public:
    FileReplacement() = default;
    ~FileReplacement(); // an uncommitted replacement removes its temporary file
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Starts to replace `target`, taken as it is (a symbolic link is replaced, not followed). A
    // new file gets `mode` less the umask; one that replaces an old file gets the old one's
    // owner (where the user may give it) and permissions. Returns 0, or the errno of the
    // failure: EACCES also for a write-protected target.
    int begin(const std::string& target, unsigned mode);
    // Appends bytes. False on a failed write, which commit reports.
    bool write(const void* bytes, std::size_t count);

    enum class Step { NONE, WRITE, RENAME };
    // Puts the written bytes on the disk and in the target's place. Returns 0, or the errno of
    // the failure with the step that failed in `failed`; the old file is kept then.
    int commit(Step& failed);

  private:
    void abandon();

    int fd_ = -1;
    int cleanup_slot_ = -1;
    std::string target_;
    std::string temporary_;
    bool replaces_ = false;
    unsigned old_uid_ = 0;
    unsigned old_gid_ = 0;
    unsigned old_mode_ = 0;
    int write_errno_ = 0;
};

} // namespace halvo::posix
