// The simulated CP-290 behind the program's own device seam, in the same process, on a manual
// clock: the device the session tests, the fuzzers and the fault matrix talk to.
//
// How to use it:
//
//     sim::SimulatedAux aux({.self_test_delay_ms = 500});
//     ports.aux = &aux;                       // the program opens it as "AUX"
//     aux.device().faults().bad_ack_byte = 2; // any fault of sim::Faults, at any time
//     aux.let_time_pass(5 * sim::MINUTE_MS);  // between program steps: timer events run
//     aux.device().event(5), aux.device().module('A', 1), aux.written() ... to check
//
// Time is the device's alone and moves only here: a write takes one byte time (1/60 s, or none
// when unpaced), a read moves the clock on to the moment its byte has crossed the line, and
// `let_time_pass` moves it on by hand. Nothing sleeps. A read gives up, with LINK_ERROR, once no
// byte has come within the limit a real line would allow: 10 s of device time for a reply byte,
// 30 s for the first byte of the self-test's reply. With the fault `hung_up` every read and write
// throws LINK_ERROR and nothing is waiting; the line is back when the fault is cleared.
#pragma once

#include "platform/ports.h"
#include "sim/simulated_cp290.h"

#include <cstdint>
#include <vector>

namespace halvo::sim {

inline constexpr Millis REPLY_LIMIT_MS = 10'000;
inline constexpr Millis SELF_TEST_LIMIT_MS = 30'000;

class SimulatedAux : public AuxDevice {
  public:
    explicit SimulatedAux(Cp290Options options = {});

    Cp290& device() { return device_; }
    Faults& faults() { return device_.faults(); }
    Millis now() const { return now_; }
    // The program is busy elsewhere (at the keyboard): the device's time moves on by `ms`.
    void let_time_pass(Millis ms);
    bool is_open() const { return open_; }
    // Every byte the program has written, in order.
    const std::vector<std::uint8_t>& written() const { return written_; }

    bool open(std::string_view name, std::string& error) override;
    void close() override;
    std::uint8_t read(AuxWait wait) override;
    void write(std::uint8_t byte) override;
    bool input_waiting() override;
    // Moves the device's time on, to at most `ms` later, until a byte is waiting.
    bool wait_input(int ms) override;

  private:
    void check_line(const char* doing) const;

    Cp290 device_;
    Millis now_ = 0;
    int thirds_ = 0; // the part of a millisecond that byte times have left over
    bool open_ = false;
    std::vector<std::uint8_t> written_;
};

} // namespace halvo::sim
