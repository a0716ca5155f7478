// The daemon's word to systemd (a Type=notify unit), as one more participant in its loop:
// READY=1 at the loop's first turn (the socket listens by then, and the line is open or has
// failed once), a STATUS= line whenever what it says changes (the line, the timer events, and
// each other participant's own status, such as the broker's; a refused schedule file and states
// not saved, from the daemon's status), and STOPPING=1 as the loop ends.
// `notify` takes sd_notify's fields. WATCHDOG=1 is not said here: the loop itself feeds the
// watchdog (serve_loop.h's watchdog_ms), so only a loop that goes round is kept alive.
#pragma once

#include "tool/serve/commands/serve_loop.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvo::serve {

class ServiceNotice : public ServeParticipant {
  public:
    using Notify = std::function<void(const std::string& fields)>;

    // `line` names the daemon's line in the status.
    ServiceNotice(Daemon& daemon, std::string line, std::vector<ServeParticipant*> others,
                  Notify notify);

    int wait_ms(std::int64_t now_ms) override;
    void service(std::int64_t now_ms) override;
    void stopping() override;
    // What STATUS= says now.
    std::string status() override;

  private:
    Daemon& daemon_;
    std::string line_;
    std::vector<ServeParticipant*> others_;
    Notify notify_;
    bool ready_ = false;
    std::string said_;
};

} // namespace halvo::serve
