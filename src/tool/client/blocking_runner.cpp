/*
 * Runs one exchange over the device in a single blocking call. The exchange holds the state of the
 * command; the loops here only move bytes, pass on the clock's time and turn link faults into the
 * exchange's own outcomes, so a LINK_ERROR from the device does not leave run().
 */
#include "tool/client/blocking_runner.h"

#include <chrono>

namespace halvo::tool {

namespace {

struct SteadyClock : MonotonicClock {
    std::int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace

MonotonicClock& STEADY_CLOCK() {
    static SteadyClock clock;
    return clock;
}

exchange::Result BlockingRunner::run(exchange::Exchange& ex) {
    try {
        // Whatever waits on the line (a report nobody asked for, noise) is not this reply.
        while (device_.input_waiting()) device_.read(AuxWait::REPLY);
        ex.begin(clock_.now_ms());
        // done() is checked before each byte, so an exchange that ends early stops the writing.
        while (!ex.done() && !ex.to_write().empty()) {
            device_.write(ex.to_write().front());
            ex.wrote(1, clock_.now_ms());
        }
    } catch (const LINK_ERROR& fault) {
        ex.line_down(fault.what());
        return ex.result();
    }
    while (!ex.done()) {
        std::uint8_t byte = 0;
        try {
            // Asked anew for each byte, so the longer wait lapses once awaiting_self_test() turns
            // false.
            byte = device_.read(ex.awaiting_self_test() ? AuxWait::SELF_TEST : AuxWait::REPLY);
        } catch (const LINK_ERROR& fault) {
            ex.no_answer(fault.what());
            break;
        }
        ex.feed(std::span<const std::uint8_t>(&byte, 1), clock_.now_ms());
    }
    return ex.result();
}

} // namespace halvo::tool
