// An exchange run in the foreground over the device seam: what waits on the line first is
// drained (it is not this command's reply), the command is written byte by byte, and the reply
// read byte by byte, each read waiting the seam's limit (the self-test's longer limit for its
// first byte) and fed to the exchange with the clock's time. A LINK_ERROR keeps its words: on a
// read it is NOT_RESPONDING (the seam's wait ran out, or the line hung up under the read), on the
// drain or a write LINE_DOWN. Nothing is read past the exchange's end.
#pragma once

#include "platform/ports.h"
#include "tool/client/client.h"

namespace halvo::tool {

class BlockingRunner : public ExchangeRunner {
  public:
    BlockingRunner(AuxDevice& device, MonotonicClock& clock) : device_(device), clock_(clock) {}
    exchange::Result run(exchange::Exchange& ex) override;

  private:
    AuxDevice& device_;
    MonotonicClock& clock_;
};

} // namespace halvo::tool
