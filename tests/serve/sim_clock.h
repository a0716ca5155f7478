// The daemon's clock in a test: the in-process simulated CP-290's own time, so that the daemon's
// minutes and the device's run together and nothing waits on real time.
#pragma once

#include "support/simulated_aux.h"
#include "tool/serve/daemon.h"

#include <cstdint>

namespace halvo::test {

struct SimClock : serve::Clock {
    sim::SimulatedAux& aux;
    explicit SimClock(sim::SimulatedAux& a) : aux(a) {}
    std::int64_t monotonic_ms() override { return aux.now(); }
    std::int64_t unix_seconds() override { return 1'767'000'000 + aux.now() / 1000; }
};

} // namespace halvo::test
