// A client's side of the files its command names when a daemon runs the command: the client
// reads each file the command reads (and its config file) with its own rights and sends the
// bytes, or its own reason it could not; it makes each file the command writes before it asks
// (a place that refuses one is told at once, as alone) and writes the bytes the daemon sends
// back in place of the file, as alone, once whole. The daemon never opens them (client_place.h).
#pragma once

#include "tool/cli/tool.h"
#include "tool/serve/wire.h"

#include <map>
#include <memory>
#include <string>

namespace halvo::tool {

class ClientSideFiles {
  public:
    // Reads and makes the files `tool.named_files` names, in the working folder `folder`.
    // Throws ToolError as the command alone would (a file that cannot be made). Files past what
    // a daemon takes (MOST_SENT_BYTES) are sent without their bytes, with the reason.
    ClientSideFiles(Tool& tool, const std::string& folder);
    const serve::SentFiles& sent() const { return sent_; }
    // Writes what the command wrote in the daemon; throws ToolError as alone when a file
    // cannot be written, and for a file the client did not name.
    void write(const serve::Outcome& outcome);

  private:
    struct Output {
        std::string name; // as typed
        std::unique_ptr<EventFileOut> file;
    };
    serve::SentFiles sent_;
    std::map<std::string, Output> outputs_; // by the path sent
};

} // namespace halvo::tool
