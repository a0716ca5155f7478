// The timed wait of the invalid-input report, on the monotonic clock.
#pragma once

#include "platform/ports.h"

namespace halvo::posix {

class SleepPause : public Pause {
  public:
    // Waits the whole time: a signal that interrupts the sleep (a resized window) does not
    // shorten it.
    void wait(double seconds) override;
};

} // namespace halvo::posix
