// Event files on the Linux file system.
//
// A save never leaves a half-written file under the name: the bytes go to a new file beside the
// target (a symbolic link is followed to the file it names), which replaces the target in one
// rename once it is whole and on disk, with the old file's permissions. A file the user may not
// write is refused, as an open for writing would refuse it. Where no new file can be
// made beside it (a directory the user may not write, a file that may be), the target is written
// in place, as late as possible: its old contents are kept until the commit.
#pragma once

#include "platform/ports.h"

namespace halvo::posix {

class DiskFiles : public EventFiles {
  public:
    std::unique_ptr<EventFileOut> create(const std::string& name, std::string& error) override;
    // Only a regular file is opened: a FIFO or a device would hang the program or never end.
    std::unique_ptr<EventFileIn> open(const std::string& name, std::string& error) override;
    bool same_file(const std::string& a, const std::string& b) override;
};

} // namespace halvo::posix
