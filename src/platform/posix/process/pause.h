// The timed wait of the invalid-input report, on the monotonic clock.
#pragma once

#include "platform/ports.h"

namespace halvo::posix {

class SleepPause : public Pause {
  public:
    // `console`, when given, is flushed whenever a signal interrupts the wait, so that a resized
    // window or a resume from Ctrl-Z is redrawn at once, not when the report ends.
    explicit SleepPause(TextOutput* console = nullptr) : console_(console) {}
    // Waits the whole time: a signal that interrupts the sleep does not shorten it.
    void wait(double seconds) override;

  private:
    TextOutput* console_;
};

} // namespace halvo::posix
