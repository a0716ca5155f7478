// The line as the daemon's work sees it (a command, the keeper): the same bytes as the line
// itself, but a wait never holds the loop. Work that runs on a strand (strand.h) hands control
// back to the loop while it waits for a byte of a line the loop polls (a tty): the loop goes on
// serving everyone else and resumes the work once the line has input (ready()) or the wait's
// limit passed, when the read fails as the line's own would. A device that waits on virtual
// time (the in-process simulated CP-290) is read as it is, and the work hands control back
// every WAIT_SERVICE_MS of its clock all the same, so a long exchange holds no one up.
//
// What waits on the line is read within a budget: after `budget` bytes since budget() the line
// looks silent to input_waiting() and wait_input(), so a chattering line ends a purge, a drain
// or a listen, and the exchange that follows it ends damaged or not responding, never open.
#pragma once

#include "platform/ports.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace halvo::serve {

struct Clock;

// How the line's waits are kept. `polled`: the loop watches the line (its descriptor), so a
// wait suspends the work; `no_answer`: the words of the line's failure when a reply's byte did
// not come within its limit.
struct LineWaits {
    bool polled = false;
    std::function<std::string(AuxWait)> no_answer;
    int reply_limit_ms = 10'000;
    int self_test_limit_ms = 30'000;
};

// How often, at least, work on the line hands control back to the loop.
inline constexpr int WAIT_SERVICE_MS = 20;

class JobLine : public AuxDevice {
  public:
    JobLine(AuxDevice& line, Clock& clock) : line_(line), clock_(clock) {}
    void waits(LineWaits waits) { waits_ = std::move(waits); }
    bool polled() const { return waits_.polled; }

    bool open(std::string_view name, std::string& error) override {
        return line_.open(name, error);
    }
    void close() override { line_.close(); }
    std::uint8_t read(AuxWait wait) override;
    void write(std::uint8_t byte) override;
    bool input_waiting() override;
    bool wait_input(int ms) override;

    // What waits on the line is read, from now on, up to `bytes` bytes.
    void budget(std::size_t bytes) {
        budget_ = bytes;
        taken_ = 0;
    }

    // For the loop: whether the work suspended here may go on at `now_ms`, and the time it is
    // due at the latest (-1: only when the line has input).
    bool ready(std::int64_t now_ms);
    std::int64_t due_ms() const { return due_ms_; }
    // The owner hands control to work on the line at `now_ms`: its WAIT_SERVICE_MS count from
    // here.
    void resumed(std::int64_t now_ms) { paced_at_ = now_ms; }
    // The loop saw the line's descriptor ready (input, a hang-up).
    void line_ready() { input_seen_ = true; }

  private:
    // Hands control back to the loop until `due_ms` (or input, with `on_input`).
    void await(std::int64_t due_ms, bool on_input);
    void pace();
    bool spent() const { return budget_ > 0 && taken_ >= budget_; }

    AuxDevice& line_;
    Clock& clock_;
    LineWaits waits_;
    std::size_t budget_ = 0;
    std::size_t taken_ = 0;
    std::int64_t due_ms_ = -1;
    bool on_input_ = false;
    bool input_seen_ = false;
    std::int64_t paced_at_ = 0;
};

} // namespace halvo::serve
