/*
 * Carries the program's reads and writes to a simulated device by moving a manual clock instead of
 * sleeping. Each transfer first checks that the line is open and not hung up, then brings the
 * device up to the current time before asking it for output. Waiting jumps from one device wakeup
 * to the next, and never past the deadline.
 */
#include "support/simulated_aux.h"

#include <algorithm>

#include <string>

namespace halvo::sim {

SimulatedAux::SimulatedAux(Cp290Options options) : device_(options) {}

void SimulatedAux::let_time_pass(Millis ms) {
    if (ms <= 0) return;
    now_ += ms;
    device_.advance(now_);
}

bool SimulatedAux::open(std::string_view name, std::string& error) {
    if (device_.faults().refuse_open) {
        error = "cannot open " + std::string(name) + ": the simulated CP-290 is not there";
        return false;
    }
    open_ = true;
    return true;
}

void SimulatedAux::close() {
    open_ = false;
}

void SimulatedAux::check_line(const char* doing) const {
    if (!open_) throw LINK_ERROR(std::string("cannot ") + doing + ": AUX is not open");
    if (device_.faults().hung_up)
        throw LINK_ERROR(std::string("cannot ") + doing + ": the line to the CP-290 hung up");
}

std::uint8_t SimulatedAux::read(AuxWait wait) {
    check_line("read");
    const Millis limit = wait == AuxWait::SELF_TEST ? SELF_TEST_LIMIT_MS : REPLY_LIMIT_MS;
    const Millis deadline = now_ + limit;
    for (;;) {
        device_.advance(now_);
        if (device_.output_ready()) return device_.take_output();
        const Millis next = device_.next_wakeup();
        if (next > deadline) {
            now_ = deadline;
            device_.advance(now_);
            if (device_.output_ready()) return device_.take_output();
            throw LINK_ERROR("the CP-290 did not answer within " + std::to_string(limit / 1000) +
                             " seconds");
        }
        now_ = next;
    }
}

void SimulatedAux::write(std::uint8_t byte) {
    check_line("write");
    written_.push_back(byte);
    // The device hears the byte begin; the program is free again once it has crossed the line.
    device_.advance(now_);
    device_.receive(byte);
    if (device_.options().paced) {
        // A byte lasts 50/3 ms, so the remainder is carried over: three bytes in a row take 16, 17
        // and 17 ms, exactly 50 together.
        thirds_ += 50;
        now_ += thirds_ / 3;
        thirds_ %= 3;
    }
    device_.advance(now_);
}

bool SimulatedAux::input_waiting() {
    if (!open_ || device_.faults().hung_up) return false;
    device_.advance(now_);
    return device_.output_ready();
}

bool SimulatedAux::wait_input(int ms) {
    check_line("wait for");
    const Millis deadline = now_ + ms;
    for (;;) {
        device_.advance(now_);
        if (device_.output_ready()) return true;
        if (now_ >= deadline) return false;
        // Adding at least 1 ms keeps the loop moving even if the next wakeup is already due, and
        // the deadline caps the jump. From 100 with ms 20 and a wakeup at 500, the clock stops at
        // 120, looks once more and returns false.
        now_ = std::min(deadline, std::max(now_ + 1, device_.next_wakeup()));
    }
}

} // namespace halvo::sim
