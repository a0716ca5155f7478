// The simulator's control channel: a FIFO whose lines are the keys of the simulated CP-290's front
// panel ("press A3 on", "press B1-4 off") and what happens around it ("power off", "power on",
// "clock +10m", "noise 5s": sim::parse_control). `cp290-sim --control PATH` reads it; anyone who
// may write the FIFO may act on the device, so a FIFO this program makes is private to its user
// (0600).
#pragma once

#include "platform/ports.h"
#include "platform/posix/sim_host/sim_host.h"

#include <memory>
#include <string>

namespace halvo::posix {

class SimControl {
  public:
    SimControl();
    ~SimControl(); // stops reading; removes the FIFO when this program made it
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    // Reads `path` (an existing FIFO, or one made here) in a thread of its own and does each
    // line's action on `host`. A line that is none is answered on `log` with what is wrong.
    // False with the reason in `error`.
    bool start(const std::string& path, SimHost& host, TextOutput* log, std::string& error);
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace halvo::posix
