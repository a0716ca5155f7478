// Whole small files on Linux, each way once: the private folders a program keeps its files in,
// a text read whole, and a text that replaces a file whole (through replace_file.h, so a crash
// leaves the old file or the new one).
#pragma once

#include <string>
#include <string_view>

namespace halvo::posix {

// Makes `folder` (0700) when it is missing; one that exists is kept as it is. False with
// "cannot make FOLDER: reason".
bool make_private_folder(const std::string& folder, std::string& error);
// The same for `folder` and every missing folder above it; the reason names the one that
// failed.
bool make_private_folders(const std::string& folder, std::string& error);
// Makes the folders above `path` that are missing, private to the user (0700).
bool make_parent_folders(const std::string& path, std::string& error);

// The whole file, which must be a regular file (a FIFO is refused, not waited on); false with
// the reason (`missing` set when there is no such file).
bool read_text_file(const std::string& path, std::string& text, bool& missing, std::string& error);
// The whole of what `path` holds, read to its end: a regular file, or (unless `regular_only`) a
// pipe or device that ends (/dev/stdin). 0, or the errno of what failed: EISDIR for a folder,
// ENODEV for what is no regular file where only one is taken.
int read_whole_file(const std::string& path, std::string& text, bool regular_only);
// Replaces the file whole (mode 0600, or the old file's) in a folder that exists. False with
// "cannot write PATH: reason", or "cannot replace PATH: reason" when only the last rename
// failed; the old file is kept then.
bool replace_whole_file(const std::string& path, std::string_view text, std::string& error);
// The same, making the folders above it (0700) when they are missing.
bool replace_text_file(const std::string& path, std::string_view text, std::string& error);

} // namespace halvo::posix
