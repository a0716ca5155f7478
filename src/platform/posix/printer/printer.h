// The printer "LST:" on Linux: the `--printer` destination, opened afresh for each print run.
//
// A destination is a file path, appended to (a log of print runs, or a printer device such as
// /dev/usb/lp0), or "|command": each run is piped to the command through /bin/sh, as `lp` takes
// a job. A run ends with its close, which reports a write that did not go through and a command
// that failed, with the last line the command wrote about it.
#pragma once

#include "platform/ports.h"

#include <memory>
#include <string>

namespace halvo::posix {

class PrintDestination : public Printer {
  public:
    explicit PrintDestination(std::string destination);
    ~PrintDestination() override; // ends a run still open
    PrintDestination(const PrintDestination&) = delete;
    PrintDestination& operator=(const PrintDestination&) = delete;

    TextOutput* open(std::string& error) override;
    bool close(std::string& error) override;

  private:
    struct Run;
    std::string destination_;
    std::unique_ptr<Run> run_;
};

} // namespace halvo::posix
