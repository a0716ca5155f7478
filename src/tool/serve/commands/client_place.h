// Where a command the daemon runs for a client finds its files, its environment and its time
// zone: the client's. A relative path is taken in the client's folder (the daemon's own working
// folder is never changed), and a message about a file names it as the client typed it.
//
// The daemon never opens a file the client names: the client sent the bytes of each file its
// command reads (or why it could not read it) and of its config file, and writes itself what
// the command writes (wire.h). A file it did not send cannot be read here.
#pragma once

#include "platform/ports.h"
#include "tool/cli/tool.h"
#include "tool/serve/wire.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace halvo::tool {

// `path` as the client at `folder` means it: a relative one under the folder (none: as it is).
std::string IN_CLIENT_FOLDER(const std::string& folder, const std::string& path);
// `message` with the path the daemon used (`used`) told as the client gave it (`given`).
std::string TOLD_AS_GIVEN(std::string message, const std::string& used, const std::string& given);

// The client's files as it sent them, each name taken in the client's folder.
class ClientFiles : public EventFiles {
  public:
    explicit ClientFiles(const serve::ClientPlace& place) : place_(place) {}
    // A file the client named to be written: its bytes are kept for the answer once committed.
    std::unique_ptr<EventFileOut> create(const std::string& name, std::string& error) override;
    std::unique_ptr<EventFileIn> open(const std::string& name, std::string& error) override;
    bool same_file(const std::string& a, const std::string& b) override;

    // Host::read_file on what the client sent: its bytes, or its own reason.
    bool read(const std::string& name, std::string& text, std::string& reason) const;
    // Host::read_config: the client's config file as it read it; the daemon's own (`outer`'s,
    // the system service's /etc/halvo) when that is the one the command reads.
    ConfigFile config(const std::string& path, Host& outer) const;
    // What the command wrote, by the client's path, for the answer.
    const std::map<std::string, std::string>& written() const { return *written_; }

  private:
    const serve::SentFile* find(const std::string& name) const;

    const serve::ClientPlace& place_;
    std::shared_ptr<std::map<std::string, std::string>> written_ =
        std::make_shared<std::map<std::string, std::string>>();
};

// The value of the client's variable `name` in `env` (null when unset there).
const char* CLIENT_VARIABLE(const serve::Environment& env, const char* name);

} // namespace halvo::tool
