// The daemon's state folder on Linux (platform/store_folder.h): whole files by name in one
// folder, each replaced through replace_file.h (a crash leaves the old file or the new one). A
// name with '/' in it, "." or "..", is refused: nothing outside the folder is ever opened.
#pragma once

#include "platform/store_folder.h"

#include <string>

namespace halvo::posix {

class FolderStore : public StoreFolder {
  public:
    // `folder` is made (0700, with the folders above it) at the first write when it is missing.
    explicit FolderStore(std::string folder) : folder_(std::move(folder)) {}

    std::vector<std::string> names() override;
    bool read(const std::string& name, std::string& bytes, bool& missing,
              std::string& error) override;
    bool replace(const std::string& name, std::string_view bytes, std::string& error) override;
    bool remove(const std::string& name, std::string& error) override;
    std::optional<std::uint64_t> size(const std::string& name) override;

  private:
    // The path of `name`, or empty with the reason for a name that is no file of the folder.
    std::string path_of(const std::string& name, std::string& error) const;

    std::string folder_;
};

} // namespace halvo::posix
