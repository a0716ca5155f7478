// The timer events the benchmarks start from: a fixed, varied set of NORMAL events, all on
// Sundays, so that none of them runs while a benchmark's device clock stands on a Monday (a run
// event would put a report on the line that the measured exchange did not ask for).
#pragma once

#include "sim/memory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::bench {

// The device's memory with `count` (0 to 128) events spread evenly over the 128 places, set up
// and with its clock on Monday 12:00.
sim::DeviceMemory bench_memory(int count);
// The same events as an event file (".X10"): one element per vacant slot, eight per defined one,
// each 16-bit element low byte first.
std::vector<std::uint8_t> bench_event_file(int count);

} // namespace halvo::bench
