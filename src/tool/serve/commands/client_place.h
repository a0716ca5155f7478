// Where a command the daemon runs for a client finds its files, its environment and its time
// zone: the client's. A relative path is taken in the client's folder (the daemon's own working
// folder is never changed), and a message about a file names it as the client typed it.
#pragma once

#include "platform/ports.h"
#include "tool/serve/wire.h"

#include <memory>
#include <optional>
#include <string>

namespace halvo::tool {

// `path` as the client at `folder` means it: a relative one under the folder (none: as it is).
std::string IN_CLIENT_FOLDER(const std::string& folder, const std::string& path);
// `message` with the path the daemon used (`used`) told as the client gave it (`given`).
std::string TOLD_AS_GIVEN(std::string message, const std::string& used, const std::string& given);

// The host's files, each name taken in the client's folder.
class ClientFiles : public EventFiles {
  public:
    ClientFiles(EventFiles& files, std::string folder)
        : files_(files), folder_(std::move(folder)) {}
    std::unique_ptr<EventFileOut> create(const std::string& name, std::string& error) override;
    std::unique_ptr<EventFileIn> open(const std::string& name, std::string& error) override;
    bool same_file(const std::string& a, const std::string& b) override;

  private:
    EventFiles& files_;
    std::string folder_;
};

// The value of the client's variable `name` in `env` (null when unset there).
const char* CLIENT_VARIABLE(const serve::Environment& env, const char* name);

} // namespace halvo::tool
