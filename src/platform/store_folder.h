// The daemon's state folder as its parts see it: whole files by name, each replaced at once (a
// crash leaves the old file or the new one). A name is one file in the folder: the parts never
// hand on a name with '/' in it. Tests give a folder in memory; on Linux it is
// platform/posix/files/store_folder.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

struct StoreFolder {
    virtual ~StoreFolder() = default;
    // The names of the regular files in the folder (any order).
    virtual std::vector<std::string> names() = 0;
    // The file's bytes; false with the reason (`missing` set when there is no such file).
    virtual bool read(const std::string& name, std::string& bytes, bool& missing,
                      std::string& error) = 0;
    // Replaces (or makes) the file whole; false with the reason, the old file kept.
    virtual bool replace(const std::string& name, std::string_view bytes, std::string& error) = 0;
    // Removes the file; false with the reason.
    virtual bool remove(const std::string& name, std::string& error) = 0;
    // The file's size in bytes; none when it is not there.
    virtual std::optional<std::uint64_t> size(const std::string& name) = 0;
};

} // namespace halvo
